// The page's speaker-renderer.wasm as the audio worklet instantiates it, for the
// tests that drive it from node: every import a no-op, started and ready.
import fs from 'node:fs';
import path from 'node:path';

export function startedSpeakerRenderer() {
  const module = new WebAssembly.Module(
    fs.readFileSync(path.join(process.env.TONES_SITE, 'speaker-renderer.wasm')));
  const imports = {};
  for (const { module: name, name: field } of WebAssembly.Module.imports(module)) {
    imports[name] ??= {};
    imports[name][field] = () => 0;
  }
  const speaker = new WebAssembly.Instance(module, imports).exports;
  speaker._initialize?.();
  speaker.speaker_start();
  return speaker;
}
