// The worklet places each port write through speaker-renderer.wasm, with the
// page's clock anchor as its device time reading: the frame a write is heard
// at, to a fraction of a frame, a write that came after its moment played at
// once and the next ones as late, and on time again once the speaker rests.
// The placement itself is unit-tested in C++ (tests/speaker); this checks what
// the worklet hands it.
//
//     TONES_SITE=... node placement_in_worklet.mjs
import { startedSpeakerRenderer } from './speaker_renderer_module.mjs';

const FRAME_MS = 1000 / 48000;
// Frame 1000.5 of the context is heard at 5000 ms; writes 96 frames after their stamps.
const ANCHOR = { frame: 1000.5, ms: 5000, delayFrames: 96 };
const BLOCK_FRAME = 1536;  // the block about to be rendered: frames 1536 to 1663

function speakerModule() {
  const speaker = startedSpeakerRenderer();
  speaker.speaker_clock(ANCHOR.frame, ANCHOR.ms, ANCHOR.delayFrames, BLOCK_FRAME);
  return speaker;
}

// Each step: a write's stamp, and the frame it must be placed at (null: it
// belongs to a later block), whether it came late; or a rest.
const STEPS = [
  { stampMs: 4990, frame: BLOCK_FRAME, late: true },     // heard at 616.5: played at once
  { stampMs: 4991, frame: 1584, late: false },           // 664.5, as late as the one before
  { stampMs: 4993, frame: null },                        // 760.5 + 919.5: the next block's
  { rest: true },
  { stampMs: 5010, frame: 1576.5, late: false },         // 1000.5 + 480 + 96, on time again
  { stampMs: 5010 + 0.25 * FRAME_MS, frame: 1576.75, late: false },
  { stampMs: 5020.5, frame: null },                      // 2080.5
];

const speaker = speakerModule();
const failures = [];
for (const [i, step] of STEPS.entries()) {
  if (step.rest) {
    speaker.speaker_rest();
    continue;
  }
  const taken = speaker.speaker_take(step.stampMs, 0x61, 3) === 1;
  if (step.frame === null) {
    if (taken) failures.push(`step ${i}: taken at ${speaker.speaker_placed_frame()}, not left for later`);
    continue;
  }
  const frame = speaker.speaker_placed_frame();
  const late = speaker.speaker_last_late() === 1;
  if (!taken || Math.abs(frame - step.frame) > 1e-3 || late !== step.late) {
    failures.push(`step ${i}: taken ${taken} at ${frame} late ${late}; ` +
                  `wanted ${step.frame} late ${step.late}`);
  }
}
if (speaker.speaker_late_writes() !== 1) failures.push(`${speaker.speaker_late_writes()} late writes, not 1`);
for (const failure of failures) console.log(failure);
console.log(`placement_in_worklet: ${failures.length === 0 ? 'passed' : 'FAILED'}`);
if (failures.length > 0) process.exitCode = 1;
