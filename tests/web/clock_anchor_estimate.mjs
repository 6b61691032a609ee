// The page's clock anchor (site/clock-anchor.js) from output timestamps as the
// engines give them: a frame renewed only every 18.6 ms while the moment is
// the time of asking (Firefox), a smooth one (Chromium), and a device clock
// 50 parts in 10^6 fast. Each must put the frames where they truly are heard
// within 1 ms, and the anchor must move less than that from one renewal to the
// next, so that no tone's edges follow the engine's 18.6 ms steps. (Readings
// 25.37 ms apart fall at few phases of the steps: the worst case, 0.8 ms off
// and 0.73 ms jumps, 0.99 and 0.92 with the drift.)
//
//     TONES_SITE=... node clock_anchor_estimate.mjs
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const { OutputClockEstimate } = await import(
  pathToFileURL(path.join(process.env.TONES_SITE, 'clock-anchor.js')).href);

const RATE_HZ = 48000;
const FRAME_MS = 1000 / RATE_HZ;
const TRUE_OFFSET_MS = 5000;   // frame 0 is heard then
const READING_PERIOD_MS = 25;  // the page's renewal
const RUN_MS = 20000;

const ENGINES = {
  stepped: { stepMs: 18.6, drift: 0 },
  smooth: { stepMs: 0, drift: 0 },
  drifting: { stepMs: 18.6, drift: 50e-6 },
};

// The frame truly heard at moment `ms` (the device's clock `drift` fast).
function heardFrame(ms, drift) {
  return ((ms - TRUE_OFFSET_MS) * (1 + drift)) / FRAME_MS;
}

const failures = [];
for (const [name, { stepMs, drift }] of Object.entries(ENGINES)) {
  const estimate = new OutputClockEstimate(RATE_HZ);
  let worstErrorMs = 0;
  let worstMoveMs = 0;
  let previousOffsetMs = null;
  // Readings a little off the renewal period, so that they fall at every phase of the steps.
  for (let ms = TRUE_OFFSET_MS + 100; ms < TRUE_OFFSET_MS + RUN_MS; ms += READING_PERIOD_MS + 0.37) {
    const renewedMs = stepMs > 0 ? TRUE_OFFSET_MS + Math.floor((ms - TRUE_OFFSET_MS) / stepMs) * stepMs : ms;
    estimate.add(ms, heardFrame(renewedMs, drift));
    if (ms < TRUE_OFFSET_MS + 1100) continue; // a second's readings first
    const errorMs = (estimate.frameAt(ms) - heardFrame(ms, drift)) * FRAME_MS;
    worstErrorMs = Math.max(worstErrorMs, Math.abs(errorMs));
    const offsetMs = estimate.offsetMs();
    if (previousOffsetMs !== null) worstMoveMs = Math.max(worstMoveMs, Math.abs(offsetMs - previousOffsetMs));
    previousOffsetMs = offsetMs;
  }
  console.log(`${name}: frames placed within ${worstErrorMs.toFixed(3)} ms; ` +
              `the anchor moved at most ${worstMoveMs.toFixed(3)} ms at a renewal`);
  if (worstErrorMs > 1) failures.push(`${name}: frames off by ${worstErrorMs} ms`);
  if (worstMoveMs > 1) failures.push(`${name}: the anchor jumped ${worstMoveMs} ms`);
}
for (const failure of failures) console.log(failure);
console.log(`clock_anchor_estimate: ${failures.length === 0 ? 'passed' : 'FAILED'}`);
if (failures.length > 0) process.exitCode = 1;
