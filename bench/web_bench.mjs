// Figures of the tones page in headless Chromium, one JSON row a line
// ([what, figure, peer, target, met]) for run_benchmarks.py to print:
// port write to sound, the download size, load to the first frame.
//
//     TONES_SITE=... TONES_NPM_DIR=... node bench/web_bench.mjs
import fs from 'node:fs';
import path from 'node:path';
import { openPage } from '../tests/web/page_harness.mjs';
import { assemble, gatePairs, soundingSpan, SAMPLE_RATE_HZ } from '../tests/web/recording.mjs';

const TONES = 10;                  // tones measured for the delay
const LOADS = 5;                   // page loads timed to the first frame
const LATENCY_TARGET_MS = 30;
const DOWNLOAD_TARGET_BYTES = 300 * 1024;

function row(what, figure, target = '', met = '') {
  console.log(JSON.stringify([what, figure, '', target, met === '' ? '' : met ? 'yes' : 'NO']));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Each tone: from the write that switched the speaker on to the moment its
// first sample is heard, by the audio thread's own timestamp of which frame
// plays when.
async function portWriteToSound() {
  const tones = await openPage();
  try {
    await tones.startSound();
    await tones.record(true);
    for (let i = 0; i < TONES; ++i) {
      await tones.type('1000\n20000000');
      await tones.press('PageDown');
      await tones.waitForRow(1, '          Enter frequency           0');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const { delayMs, outputLatencyMs } = await tones.state();
    await new Promise((resolve) => setTimeout(resolve, delayMs + 200));
    const moment = await tones.page.evaluate(() => window.tonesPage.outputMoment());
    const { samples, firstFrame, writes } = assemble(await tones.record(false));
    const latencies = gatePairs(writes).map(({ on, off }) => {
      const from = Math.max(0, Math.floor(on.frame - firstFrame) - 64);
      const to = Math.ceil(off.frame - firstFrame) + 64;
      const heardFrame = firstFrame + soundingSpan(samples, from, to).first;
      const heardMs = moment.ms + ((heardFrame - moment.frame) * 1000) / SAMPLE_RATE_HZ;
      return heardMs - on.ms;
    });
    const late = writes.filter((w) => w.late).length;
    const med = median(latencies);
    const spread = Math.max(...latencies) - Math.min(...latencies);
    row(`page: port write to sound heard (ms, median of ${latencies.length} tones; the ` +
        `browser's output path reports ${outputLatencyMs.toFixed(1)} of it)`,
        med.toFixed(1), `<= ${LATENCY_TARGET_MS}`, med <= LATENCY_TARGET_MS);
    row('page: that delay, peak to peak over the tones (ms); writes that came late',
        `${spread.toFixed(2)}; ${late}`);
  } finally {
    await tones.close();
  }
}

// What a browser fetches: the WebAssembly and the scripts, as the server
// sends them (gzip) and as they are.
function downloadSize() {
  const site = process.env.TONES_SITE;
  const code = fs.readdirSync(site).filter((name) => /\.(js|mjs|wasm)$/.test(name));
  const bytes = (names, suffix) =>
    names.reduce((sum, name) => sum + fs.statSync(path.join(site, name + suffix)).size, 0);
  const sent = bytes(code, '.gz');
  const rest = fs.readdirSync(site).filter((name) => /\.(html|css)$/.test(name));
  row(`page: download, WebAssembly and scripts, gzipped as served (KB; ${(bytes(code, '') / 1024).toFixed(0)} ` +
      `unpacked; HTML and CSS ${(bytes(rest, '.gz') / 1024).toFixed(1)} more)`,
      (sent / 1024).toFixed(1), '< 300', sent < DOWNLOAD_TARGET_BYTES);
}

// From the start of navigation to the form on screen in the terminal widget.
async function loadToFirstFrame() {
  const times = [];
  for (let i = 0; i < LOADS; ++i) {
    const tones = await openPage();
    times.push((await tones.state()).firstFrameMs);
    await tones.close();
  }
  row(`page: load to the first frame (ms, median of ${LOADS}, fresh browser each)`,
      median(times).toFixed(0));
}

await portWriteToSound();
downloadSize();
await loadToFirstFrame();
