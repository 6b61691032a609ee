// The page plays the Linux build's own renderer: speaker-renderer.wasm, driven
// block by block as the audio worklet drives it, gives the samples the native
// renderer gives offline (tests/speaker/reference_render) for the same port
// writes at the same moments.
//
//     TONES_SITE=... TONES_REFERENCE_RENDER=... node renderer_matches_native.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { startedSpeaker } from './speaker_renderer_module.mjs';

const BLOCK_SAMPLES = 128; // the worklet's render quantum
const TOTAL_SAMPLES = 48000;
// 16-bit output cannot show a difference below half of one of its steps.
const TOLERANCE = 0.5 / 32768;

// One tone as the tone routine writes it: command, count low and high byte,
// speaker on, then off. Count 0 means 65536.
function tone(count, onSample, offSample) {
  return [[onSample, 0x43, 0xb6], [onSample, 0x42, count & 0xff], [onSample, 0x42, count >> 8],
          [onSample, 0x61, 3], [offSample, 0x61, 0]];
}

// Moments off the sample grid, counts low and high, a pulse shorter than a
// sample, and a count changed while its tone plays.
const WRITES = [
  ...tone(2711, 100.25, 9000.5),
  ...tone(239, 10000.125, 18000.875),
  ...tone(50, 19000.3, 19500.6),
  [20000.4, 0x61, 3], [20000.43, 0x61, 0],
  ...tone(1193, 21000.7, 30000.2).slice(0, 4), [25000.55, 0x42, 0x97], [25000.55, 0x42, 0x0a],
  [30000.2, 0x61, 0],
  ...tone(0, 31000.9, 47000.1),
];

function nativeSamples() {
  if (!fs.existsSync(process.env.TONES_REFERENCE_RENDER)) {
    throw new Error(`no ${process.env.TONES_REFERENCE_RENDER}: build the Linux program first (make build)`);
  }
  const script = [String(TOTAL_SAMPLES), ...WRITES.map((w) => w.join(' '))].join('\n') + '\n';
  const bytes = execFileSync(process.env.TONES_REFERENCE_RENDER, { input: script });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

function wasmSamples() {
  const { worklet: speaker, memory } = startedSpeaker();
  const block = new Float32Array(memory.buffer, speaker.speaker_block(), BLOCK_SAMPLES);
  const out = new Float32Array(TOTAL_SAMPLES);
  let next = 0;
  for (let start = 0; start < TOTAL_SAMPLES; start += BLOCK_SAMPLES) {
    for (; next < WRITES.length && WRITES[next][0] < start + BLOCK_SAMPLES; ++next) {
      speaker.speaker_bare_write(...WRITES[next]);
    }
    speaker.speaker_bare_render();
    out.set(block.subarray(0, Math.min(BLOCK_SAMPLES, TOTAL_SAMPLES - start)), start);
  }
  return out;
}

const native = nativeSamples();
const wasm = wasmSamples();
let worst = 0;
let worstAt = 0;
let identical = 0;
for (let i = 0; i < TOTAL_SAMPLES; ++i) {
  const difference = Math.abs(native[i] - wasm[i]);
  if (difference === 0) ++identical;
  if (difference > worst) {
    worst = difference;
    worstAt = i;
  }
}
const loud = native.reduce((count, sample) => count + (Math.abs(sample) > 0.05 ? 1 : 0), 0);
console.log(`${identical} of ${TOTAL_SAMPLES} samples identical; the largest difference ` +
            `${worst.toExponential(2)} at sample ${worstAt}; ${loud} samples sounding`);
if (native.length !== TOTAL_SAMPLES || loud < TOTAL_SAMPLES / 2 || worst > TOLERANCE) {
  console.log('renderer_matches_native: FAILED');
  process.exitCode = 1;
} else {
  console.log('renderer_matches_native: passed');
}
