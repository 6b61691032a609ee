// The page's speaker-renderer.wasm as the page instantiates it, for the tests
// that drive it from node: the site's own shared.js makes its shared memory and
// the instances, the worker's (producer of port writes, on its own stack) and
// the worklet's (started and ready), on that one memory.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const site = process.env.TONES_SITE;
const scope = { WebAssembly, SharedArrayBuffer, performance, Atomics };
vm.runInNewContext(fs.readFileSync(path.join(site, 'shared.js'), 'utf8'), scope);
export const { tonesShared } = scope;

export function speakerModule() {
  return new WebAssembly.Module(fs.readFileSync(path.join(site, 'speaker-renderer.wasm')));
}

// { worker, worklet, memory }: both instances, as the page starts them.
export function startedSpeaker() {
  const module = speakerModule();
  const { speaker: memory } = tonesShared.create();
  const worker = tonesShared.speakerInstance(module, memory);
  worker.stackRestore(worker.speaker_worker_stack());
  worker._initialize?.();
  const worklet = tonesShared.speakerInstance(module, memory);
  worklet._initialize?.();
  worklet.speaker_start();
  return { worker, worklet, memory };
}
