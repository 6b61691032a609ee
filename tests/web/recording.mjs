// What the page's audio worklet played, as its copy came back: the samples
// from the first recorded frame on, and the port writes it took with the
// frame each was placed at. Measures of pitch and of sounding time, and the
// lengths of tones by the stamps of their gate writes.
import { check } from './page_harness.mjs';

export const SAMPLE_RATE_HZ = 48000;
export const TIMER_CLOCK_HZ = 105e6 / 88;
export const PORT_B = 0x61;
export const SPEAKER_ON = 0x03;
const WRITES_A_TONE = 5;

export function assemble(messages) {
  const blocks = messages.filter((m) => m.type === 'samples').sort((a, b) => a.frame - b.frame);
  check(blocks.length > 0, 'nothing was recorded');
  const firstFrame = blocks[0].frame;
  const last = blocks[blocks.length - 1];
  const samples = new Float32Array(last.frame + last.samples.length - firstFrame);
  for (const block of blocks) samples.set(block.samples, block.frame - firstFrame);
  const writes = messages.filter((m) => m.type === 'write');
  return { samples, firstFrame, writes };
}

// The writes that switched the speaker on and off again, in pairs.
export function gatePairs(writes) {
  const gates = writes.filter((w) => w.port === PORT_B);
  const pairs = [];
  for (let i = 0; i + 1 < gates.length; i += 2) {
    check(gates[i].value === SPEAKER_ON && gates[i + 1].value === 0,
          `port B written ${gates[i].value} then ${gates[i + 1].value}`);
    pairs.push({ on: gates[i], off: gates[i + 1] });
  }
  return pairs;
}

// The first and last sample louder than `threshold` within [from, to).
export function soundingSpan(samples, from = 0, to = samples.length, threshold = 0.05) {
  let first = -1;
  let last = -1;
  for (let i = from; i < to; ++i) {
    if (Math.abs(samples[i]) > threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  check(first >= 0, 'the recording is silent there');
  return { first, last };
}

// Rising crossings of the tone's middle level, interpolated between samples;
// a crossing counts once the wave has gone from below a band to above it.
export function pitchHz(samples, from, to) {
  let high = -Infinity;
  let low = Infinity;
  for (let i = from; i < to; ++i) {
    high = Math.max(high, samples[i]);
    low = Math.min(low, samples[i]);
  }
  const middle = (high + low) / 2;
  const band = (high - low) / 4;
  const crossings = [];
  let wasLow = false;
  let candidate = null;
  for (let i = from + 1; i < to; ++i) {
    if (samples[i - 1] < middle && middle <= samples[i]) {
      candidate = i - 1 + (middle - samples[i - 1]) / (samples[i] - samples[i - 1]);
    }
    if (samples[i] < middle - band) {
      wasLow = true;
    } else if (samples[i] > middle + band && wasLow && candidate !== null) {
      crossings.push(candidate);
      wasLow = false;
    }
  }
  check(crossings.length >= 3, `too few periods recorded: ${crossings.length}`);
  const periods = crossings.length - 1;
  return { hz: (periods * SAMPLE_RATE_HZ) / (crossings[periods] - crossings[0]), periods };
}

// Pastes `count` passes of 440 Hz for `passes` and the all-zero pass that
// ends the run, all at once, so that no typing goes on in the browser while
// the first tone plays (`passes` of nine digits at most: a tenth leaves the
// field by itself); resolves to each tone's length in ms, from the stamps
// of the writes that switched the speaker on and off. Sound must be on.
export async function pastedToneLengthsMs(tones, passes, count) {
  await tones.record(true);
  await tones.paste(`440\n${passes}\n\n\n\n\n`.repeat(count) + '\n'.repeat(6), 'Control+v');
  await tones.waitForEnd();
  // The worklet takes each write as it is heard, a delay behind, and later still where the
  // machine is busy: every write of the tones first (the timer's three, the gate's two).
  await tones.waitFor('the worklet to take every write',
                      async () => (await tones.recordedWrites()) >= count * WRITES_A_TONE);
  return gatePairs((await tones.record(false)).filter((m) => m.type === 'write'))
    .map(({ on, off }) => off.ms - on.ms);
}
