// Figures of the tones page in headless Chromium (or Firefox, with
// TONES_ENGINE=firefox), one JSON row a line ([what, figure, peer, target,
// met]) for run_benchmarks.py to print: port write to sound, the busy-wait's
// pass time in the first tone of a run and in the later ones, a long paste,
// what an idle form costs beside a blank tab, the download size, load to the
// first frame.
//
//     TONES_SITE=... TONES_NPM_DIR=... node bench/web_bench.mjs
import fs from 'node:fs';
import path from 'node:path';
import { ENGINE, ignoredText, launchBrowser, openPage } from '../tests/web/page_harness.mjs';
import { assemble, gatePairs, pastedToneLengthsMs, soundingSpan, SAMPLE_RATE_HZ }
  from '../tests/web/recording.mjs';

const TONES = 10;                  // tones measured for the delay
const LOADS = 5;                   // page loads timed to the first frame
const LATENCY_TARGET_MS = 30;
const PASS_TIME_PASSES = 400000000; // a tone of 0.3 s here
const PASS_TIME_TONES = 4;
const PASTE_CHARACTERS = 100 * 1024;
const GAP_PROBE_MS = 10;            // the timer that shows how long the page went unanswering
const DOWNLOAD_TARGET_BYTES = 300 * 1024;
const PASTE_TARGET_MS = 2000;       // the Linux program's pace
// An idle form is measured once the cursor has stopped blinking (10 s after
// the last key, page.js), over a while of its own.
const IDLE_SETTLE_MS = 13000;
const IDLE_MEASURE_MS = 10000;
const CLOCK_TICKS_PER_S = 100;      // /proc's unit of process time on Linux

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
    const { delayMs } = await tones.state();
    // Firefox's main thread waits on its audio thread for this, for seconds.
    const outputLatencyMs = ENGINE === 'firefox' ? NaN
      : await tones.page.evaluate(() => window.tonesPage.outputLatencyMs());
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
    const reported = Number.isNaN(outputLatencyMs) ? 'not asked what its output path adds'
      : `the browser's output path reports ${outputLatencyMs.toFixed(1)} of it`;
    row(`page (${ENGINE}): port write to sound heard (ms, median of ${latencies.length} tones; ${reported})`,
        med.toFixed(1), `<= ${LATENCY_TARGET_MS}`, med <= LATENCY_TARGET_MS);
    row('page: that delay, peak to peak over the tones (ms); writes that came late',
        `${spread.toFixed(2)}; ${late}`);
  } finally {
    await tones.close();
  }
}

// The busy-wait's time a pass, from the stamps of each tone's gate writes:
// the first tone of a run against the later ones, on a fresh page and again
// after "Start again" (each run is a fresh worker and WebAssembly instance).
async function passTime() {
  const tones = await openPage();
  try {
    await tones.startSound();
    const runs = [];
    for (const run of ['fresh page', 'after Start again']) {
      if (run !== 'fresh page') {
        await tones.page.click('#again');
        await tones.waitForRow(1, '          Enter frequency           0');
      }
      const lengthsMs = await pastedToneLengthsMs(tones, PASS_TIME_PASSES, PASS_TIME_TONES);
      runs.push(lengthsMs.map((ms) => (ms * 1e6) / PASS_TIME_PASSES));
    }
    const shown = runs.map(([first, ...later]) =>
      `${first.toFixed(3)} / ${Math.min(...later).toFixed(3)}-${Math.max(...later).toFixed(3)}`);
    const steady = runs.every(([first, ...later]) =>
      first <= 1.1 * Math.min(...later) && first >= Math.max(...later) / 1.1);
    row(`page: busy-wait pass, first tone / later tones (ns; ${PASS_TIME_TONES} tones of ` +
        `${PASS_TIME_PASSES} passes pasted at once; a fresh page, then after Start again)`,
        shown.join('; '), 'first within 10 %', steady);
  } finally {
    await tones.close();
  }
}

// 100 KB of pasted text the form ignores: how long until the page holds none
// of its keys back (the program has taken all but the last ring's worth), and
// the longest the page went without running a 10 ms timer from the paste
// event on (the test's own clipboard write before it is left out).
async function longPaste() {
  const tones = await openPage();
  try {
    await tones.page.evaluate((periodMs) => {
      const probe = { last: performance.now(), longestMs: 0 };
      window.gapProbe = probe;
      window.addEventListener('paste', () => {
        probe.last = performance.now();
        probe.longestMs = 0;
      }, { capture: true });
      setInterval(() => {
        const now = performance.now();
        probe.longestMs = Math.max(probe.longestMs, now - probe.last);
        probe.last = now;
      }, periodMs);
    }, GAP_PROBE_MS);
    const startMs = Date.now();
    await tones.paste(ignoredText(PASTE_CHARACTERS), 'Control+v');
    await tones.waitFor('every key taken', async () => (await tones.state()).heldKeys === 0, 120000);
    const takenS = (Date.now() - startMs) / 1000;
    const longestMs = await tones.page.evaluate(() => window.gapProbe.longestMs);
    row(`page: ${PASTE_CHARACTERS / 1024} KB pasted, the form ignoring it: until every key is in ` +
        `the ring (s); the page's longest pause meanwhile (ms, a ${GAP_PROBE_MS} ms timer's longest gap)`,
        `${takenS.toFixed(2)}; ${longestMs.toFixed(0)}`);
  } finally {
    await tones.close();
  }
}

// A long paste, then a key: from the paste to that key on screen.
async function pasteThenAKey() {
  const tones = await openPage();
  try {
    const startMs = Date.now();
    await tones.paste(ignoredText(PASTE_CHARACTERS) + '1', 'Control+v');
    await tones.type('7');
    await tones.waitFor('the key after the paste', async () => (await tones.row(1)).includes('17'),
                        120000);
    const ms = Date.now() - startMs;
    row(`page (${ENGINE}): ${PASTE_CHARACTERS / 1024} KB pasted, then a key: until that key shows (ms)`,
        ms.toFixed(0), `<= ${PASTE_TARGET_MS}`, ms <= PASTE_TARGET_MS);
  } finally {
    await tones.close();
  }
}

// The processor time of every process this one started (the browser's
// among them, the site's server and the sound server left out), in ticks.
function browserTicks() {
  const children = {};
  const ticks = {};
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      (children[fields[1]] ??= []).push(pid);
      ticks[pid] = Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const pending = [String(process.pid)];
  while (pending.length > 0) {
    for (const child of children[pending.pop()] ?? []) {
      const command = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8');
      if (!/python3|pulseaudio/.test(command)) total += ticks[child];
      pending.push(child);
    }
  }
  return total;
}

async function idleCorePercent() {
  await new Promise((resolve) => setTimeout(resolve, IDLE_SETTLE_MS));
  const ticks = browserTicks();
  const startMs = Date.now();
  await new Promise((resolve) => setTimeout(resolve, IDLE_MEASURE_MS));
  return ((browserTicks() - ticks) / CLOCK_TICKS_PER_S) * 100000 / (Date.now() - startMs);
}

// The browser at a form nobody types into, before any sound and with the
// sound on, beside the same browser with a blank tab.
async function idleForm() {
  const blank = await launchBrowser();
  await blank.page.goto('about:blank');
  const blankPercent = await idleCorePercent();
  await blank.close();
  const figures = [];
  for (const sound of [false, true]) {
    const tones = await openPage();
    if (sound) await tones.startSound();
    figures.push(await idleCorePercent());
    await tones.close();
  }
  row(`page (${ENGINE}): an idle form, before any sound; with the sound on; a blank tab ` +
      '(% of a core, the whole browser)',
      `${figures[0].toFixed(1)}; ${figures[1].toFixed(1)}; ${blankPercent.toFixed(1)}`);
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
await passTime();
await longPaste();
await pasteThenAKey();
await idleForm();
downloadSize();
await loadToFirstFrame();
