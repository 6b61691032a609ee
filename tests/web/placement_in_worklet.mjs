// The worklet's blocks through speaker-renderer.wasm, fed by the worker's
// instance over the port-write queue in their shared memory, with the page's
// clock anchor as the device time reading: a write is placed at the frame it
// is heard, to a fraction of a frame; one that came after its moment plays at
// once, marked late; and a queue filled while the worklet takes nothing (the
// page calibrating its delay) ends as the program left the ports: silent.
// The output itself is unit-tested in C++ (tests/speaker); this checks what
// the page's two instances hand it.
//
//     TONES_SITE=... node placement_in_worklet.mjs
import { startedSpeaker } from './speaker_renderer_module.mjs';

const RATE = 48000;
const BLOCK = 128;
// Frame 1000.5 of the context is heard at 5000 ms; writes 480 frames (10 ms) after their stamps.
const ANCHOR = { frame: 1000.5, ms: 5000, delayFrames: 480 };
const failures = [];
const check = (condition, message) => { if (!condition) failures.push(message); };

const { worker, worklet, memory } = startedSpeaker();
const block = new Float32Array(memory.buffer, worklet.speaker_block(), BLOCK);
let frame = 1536;

// Renders the next block; returns the writes it took.
function render(anchor = ANCHOR) {
  if (anchor === null) worklet.speaker_render_block(frame, NaN, NaN, NaN);
  else worklet.speaker_render_block(frame, anchor.frame, anchor.ms, anchor.delayFrames);
  frame += BLOCK;
  const placed = new Float64Array(memory.buffer, worklet.speaker_placed(), 5 * worklet.speaker_placed_count());
  const writes = [];
  for (let i = 0; i < placed.length; i += 5) {
    writes.push({ ms: placed[i], frame: placed[i + 1], port: placed[i + 2], value: placed[i + 3],
                  late: placed[i + 4] === 1 });
  }
  return writes;
}

const heardFrame = (stampMs) => ANCHOR.frame + ((stampMs - ANCHOR.ms) * RATE) / 1000 + ANCHOR.delayFrames;
const msOfFrame = (f) => ANCHOR.ms + ((f - ANCHOR.frame) * 1000) / RATE;

render();  // the start: nothing waits, the delay is the page's
// On time: heard 40.25 frames into the next block.
const onTime = msOfFrame(frame + 40.25) - (ANCHOR.delayFrames * 1000) / RATE;
worker.speaker_queue_write(onTime, 0x61, 0);
let taken = render();
check(taken.length === 1 && Math.abs(taken[0].frame - heardFrame(onTime)) < 1e-3 && !taken[0].late,
      `on time: ${JSON.stringify(taken)}, wanted frame ${heardFrame(onTime)}`);
// After its moment: at the block's first frame, late.
const firstFrame = frame;
worker.speaker_queue_write(msOfFrame(frame - 200) - 10, 0x61, 0);
taken = render();
check(taken.length === 1 && taken[0].frame === firstFrame && taken[0].late,
      `late: ${JSON.stringify(taken)}, wanted frame ${firstFrame}`);

// The worklet takes nothing while the page has no anchor: 600 tones, far more
// than the queue holds, then the speaker left off. The last block is silent.
const start = msOfFrame(frame);
for (let tone = 0; tone < 600; ++tone) {
  for (const [port, value] of [[0x43, 0xb6], [0x42, 0x97], [0x42, 0x0a], [0x61, 3], [0x61, 0]]) {
    worker.speaker_queue_write(start + tone * 0.01, port, value);
  }
}
for (let i = 0; i < 4; ++i) render(null);
check(worklet.speaker_queue_overflows() >= 1, 'the queue never filled');
let loudest = 0;
for (let i = 0; i < 400; ++i) {
  render();
  if (i >= 300) loudest = Math.max(loudest, ...block.map(Math.abs));
}
check(loudest < 0.01, `still sounding after the queue was drained: ${loudest}`);

for (const failure of failures) console.log(failure);
console.log(`placement_in_worklet: ${failures.length === 0 ? 'passed' : 'FAILED'}`);
if (failures.length > 0) process.exitCode = 1;
