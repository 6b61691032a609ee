// The page: the terminal widget that shows the program's 80 x 25 cells, the
// keys it takes from the browser, the program's worker, and the audio
// worklet that plays the emulated speaker. window.tonesPage lets a test read
// what the page shows and record what it plays.
import { Terminal } from './xterm.mjs';
import { OutputClockEstimate } from './clock-anchor.js';
import { biosKey, KEYS_THE_BROWSER_KEEPS, pastedKeys } from './keys.js';

const SAMPLE_RATE_HZ = 48000;            // the renderer's rate
// The smallest output buffer the browser will grant: it never goes below
// what its own audio path can feed. 'interactive' gave 10 ms of buffer and
// 32 ms of output latency in Chromium; this, 2.7 ms and 8 ms.
const LATENCY_HINT_S = 0.001;
const CALIBRATION_MS = 500;              // time spent measuring how far the audio thread renders ahead
const DELAY_MARGIN_MS = 3;               // beyond the most it was seen ahead
const ANCHOR_PERIOD_MS = 25;             // how often an output timestamp is read and the anchor renewed
// How long a context may stay suspended after a gesture the browser counted
// before the page says no device answers.
const NO_DEVICE_WAIT_MS = 3000;
const OUTPUT_POLL_MS = 10;               // how often a context that runs is asked whether it plays
// The cursor blinks for this long after the last key, then stays lit, as a
// desktop's text cursor does: while it blinks the widget redraws twice a
// second, which at an idle form cost ten times what a blank tab costs.
const CURSOR_BLINK_MS = 10000;
const ATTRIBUTE_SGR = { 0x07: '\x1b[0m', 0x70: '\x1b[7m' }; // the two looks of a cell

if (!crossOriginIsolated) throw new Error('no cross-origin isolation: no shared memory');

const shared = tonesShared.create();
const keyRing = tonesShared.keyWriter(shared.keys);
const clock = tonesShared.clockWriter(shared.clock);

const terminal = new Terminal({
  cols: 80,
  rows: 25,
  scrollback: 0,
  disableStdin: true, // keys are taken from the page's key events below
  cursorBlink: true,
  fontFamily: 'DejaVu Sans Mono, Consolas, Menlo, monospace',
  // The PC's text colours: 0x07 is light grey on a black that is black.
  theme: { background: '#000000', foreground: '#aaaaaa', black: '#000000', cursor: '#aaaaaa' },
});
terminal.open(document.getElementById('terminal'));
// The widget acts on no key: the page takes the program's keys (below) and
// leaves the others to the browser, pastes among them.
terminal.attachCustomKeyEventHandler(() => false);

// A key or a paste (or a new run) starts the cursor blinking again.
const cursorBlink = {
  timer: null,
  restart() {
    terminal.options.cursorBlink = true;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => { terminal.options.cursorBlink = false; }, CURSOR_BLINK_MS);
  },
};

const status = document.getElementById('status');
const ended = document.getElementById('ended');

const state = {
  worker: null,
  running: false,
  firstFrameMs: null,   // performance.now() when the first form was on screen
  sound: null,          // the audio context and worklet, from the first gesture the browser counts
  delayMs: null,        // port write to sound
  endStatus: null,
  cursorShown: true,
  recording: null,      // what the worklet sent since record(true)
  framesReceived: 0,    // frames the worker has sent, for the tests
};

// One frame: every cell, its look, then the cursor. 25 rows of 80 cells cost
// the widget nothing, and a whole frame can never leave a stale cell behind.
function frameText(cells, cursorRow, cursorColumn) {
  let text = '\x1b[H';
  let attribute = -1;
  for (let row = 0; row < 25; ++row) {
    text += `\x1b[${row + 1};1H`;
    for (let column = 0; column < 80; ++column) {
      const at = 2 * (row * 80 + column);
      if (cells[at + 1] !== attribute) {
        attribute = cells[at + 1];
        text += ATTRIBUTE_SGR[attribute] ?? ATTRIBUTE_SGR[0x07];
      }
      const character = cells[at];
      text += character >= 0x20 && character < 0x7f ? String.fromCharCode(character) : ' ';
    }
  }
  return text + `\x1b[0m\x1b[${cursorRow + 1};${cursorColumn + 1}H`;
}

// What the widget is still to draw. Each frame is the whole screen, so of
// the frames that come while one is being drawn only the latest is kept: a
// long paste sends one a key, faster than any screen shows them.
const display = { drawing: false, frame: null, endStatus: null };

function show(cells, cursorRow, cursorColumn) {
  display.frame = { cells, cursorRow, cursorColumn };
  drawNext();
}

function drawNext() {
  if (display.drawing) return;
  if (display.frame !== null) {
    const { cells, cursorRow, cursorColumn } = display.frame;
    display.frame = null;
    display.drawing = true;
    terminal.write(frameText(cells, cursorRow, cursorColumn), () => {
      display.drawing = false;
      state.firstFrameMs ??= performance.now();
      drawNext();
    });
  } else if (display.endStatus !== null) {
    const exitStatus = display.endStatus;
    display.endStatus = null;
    display.drawing = true;
    terminal.write('\x1b[?25l', () => {
      display.drawing = false;
      showEnded(exitStatus);
    });
  }
}

// The last form stays; its cursor goes, as nothing reads keys any more. The
// end shows once the widget has drawn the last frame.
function showEnd(exitStatus) {
  state.running = false;
  state.worker.terminate();
  display.endStatus = exitStatus;
  drawNext();
}

function showEnded(exitStatus) {
  state.cursorShown = false;
  state.endStatus = exitStatus;
  document.getElementById('ended-text').textContent =
    `The program ended with status ${exitStatus}${exitStatus === 0 ? '' : ' (quit prompt: A)'}.`;
  ended.hidden = false;
  document.getElementById('again').focus();
}

async function startProgram() {
  keyFeed.clear();
  keyRing.clear();
  state.endStatus = null;
  state.running = true;
  ended.hidden = true;
  terminal.reset();
  state.cursorShown = true;
  cursorBlink.restart();
  state.worker = new Worker('worker.js');
  state.worker.onmessage = ({ data }) => {
    if (data.type === 'screen') {
      ++state.framesReceived;
      show(data.cells, data.cursorRow, data.cursorColumn);
    }
    if (data.type === 'end') showEnd(data.status);
  };
  state.worker.postMessage({ keys: shared.keys, speaker: shared.speaker,
                            renderer: await rendererBytes });
  terminal.focus();
}

// --- sound ---------------------------------------------------------------

const rendererBytes = fetch('speaker-renderer.wasm').then((response) => response.arrayBuffer());

// What the status says of the sound, by its stage.
const SOUND_STATUS = {
  starting: 'Starting the sound... Tones until it starts are silent.',
  noDevice: 'No sound: no sound device answers. The program runs silently.',
  failed: (error) => `No sound: ${error.message}. The program runs silently.`,
  on: (delayMs) => `Sound on: each tone is heard ${delayMs.toFixed(0)} ms after the program ` +
                   'switches the speaker on.',
};

// The sound's stage: null before a gesture the browser counts, then
// 'starting', 'on', 'noDevice' (it may still start later) or 'failed'.
const sound = { stage: null, noDeviceTimer: null };

// One output timestamp of the context into the estimate; false when the
// context gives none yet.
function readOutputClock(context, estimate) {
  const { contextTime, performanceTime } = context.getOutputTimestamp();
  if (!(contextTime > 0 && performanceTime > 0)) return false;
  estimate.add(performance.timeOrigin + performanceTime, contextTime * context.sampleRate);
  return true;
}

// A context says it runs before its device plays (Chromium's, through a sound
// server, for most of a second): its output timestamps tell when it does.
// Firefox's timestamp asks its audio thread for the output latency, and
// its main thread then waits for that thread; asked while the device's
// stream is still starting, it stopped answering for up to a minute. So the
// first is asked for once the worklet has rendered a while.
const RENDERED_BEFORE_TIMESTAMPS_S = 0.2;

async function firstOutputTimestamp(context, estimate) {
  const renderedFrames = RENDERED_BEFORE_TIMESTAMPS_S * context.sampleRate;
  while (clock.renderedFrame() < renderedFrames || !readOutputClock(context, estimate)) {
    await new Promise((resolve) => setTimeout(resolve, OUTPUT_POLL_MS));
  }
}

// The delay must cover the most the audio thread renders ahead of the frame
// heard (it renders in bursts of the device's buffer): the frame rendered is
// noted, with the time, every few milliseconds for a while, beside the
// output timestamps; then each note is set against the frame the estimate
// from all those timestamps says was heard then. Timers, not a busy loop:
// the page answers meanwhile.
async function calibrateDelay(context, estimate) {
  const notes = [];
  const until = performance.now() + CALIBRATION_MS;
  while (performance.now() < until) {
    if (readOutputClock(context, estimate)) {
      notes.push({ ms: tonesShared.nowMs(), frame: clock.renderedFrame() });
    }
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  let mostAhead = 0;
  for (const note of notes) mostAhead = Math.max(mostAhead, note.frame - estimate.frameAt(note.ms));
  return mostAhead + (DELAY_MARGIN_MS * context.sampleRate) / 1000;
}

function renewAnchor(context, estimate, delayFrames) {
  readOutputClock(context, estimate);
  const anchor = estimate.anchor();
  if (anchor !== null) clock.anchor(anchor.ms, anchor.frame, delayFrames);
}

// A browser that can send a context to a chosen output lists its outputs; one
// that lists none has no device (Chromium then runs the context on a sink of
// its own that plays nowhere).
async function listsNoOutput() {
  if (!('setSinkId' in AudioContext.prototype)) return false;
  const devices = await navigator.mediaDevices?.enumerateDevices?.() ?? [];
  return !devices.some((device) => device.kind === 'audiooutput');
}

// The context runs: the worklet plays from now on, once the delay is known.
async function soundRuns(context) {
  const node = new AudioWorkletNode(context, 'tones-speaker', {
    numberOfInputs: 0,
    outputChannelCount: [1],
    processorOptions: { speaker: shared.speaker, clock: shared.clock, renderer: await rendererBytes,
                        soundFromMs: tonesShared.nowMs() },
  });
  node.port.onmessage = ({ data }) => state.recording?.push(data);
  node.connect(context.destination);
  state.sound.node = node;
  const estimate = new OutputClockEstimate(context.sampleRate);
  state.sound.estimate = estimate;
  await firstOutputTimestamp(context, estimate);
  clearTimeout(sound.noDeviceTimer);
  const delayFrames = await calibrateDelay(context, estimate);
  renewAnchor(context, estimate, delayFrames);
  setInterval(() => renewAnchor(context, estimate, delayFrames), ANCHOR_PERIOD_MS);
  state.delayMs = (delayFrames * 1000) / context.sampleRate;
  setSoundStage(await listsNoOutput() ? 'noDevice' : 'on');
}

function setSoundStage(stage, error) {
  sound.stage = stage;
  const text = SOUND_STATUS[stage];
  status.textContent = stage === 'on' ? text(state.delayMs) : stage === 'failed' ? text(error) : text;
}

function soundFailed(error) {
  clearTimeout(sound.noDeviceTimer);
  setSoundStage('failed', error);
}

// The context, its worklet's code loaded, made once at the first gesture the
// browser counts. It may stay suspended (the browser did not count that one
// after all, or no device answers): every later gesture asks again.
function makeContext() {
  const context = new AudioContext({ sampleRate: SAMPLE_RATE_HZ, latencyHint: LATENCY_HINT_S });
  state.sound = { context, node: null, estimate: null };
  const loaded = context.audioWorklet.addModule('shared.js')
    .then(() => context.audioWorklet.addModule('speaker-worklet.js'));
  const running = new Promise((resolve) => {
    const check = () => {
      if (context.state === 'running') resolve();
      else context.addEventListener('statechange', check, { once: true });
    };
    check();
  });
  Promise.all([loaded, running]).then(() => soundRuns(context)).catch(soundFailed);
}

// A browser counts only some events as a person's gesture (Firefox not a lone
// Shift or Ctrl), and starts sound only in one: every key, click and paste
// tries again until the context runs. A context that has not run a while
// after a gesture that counted has no device to play on.
function trySound() {
  if (sound.stage === 'on' || sound.stage === 'failed' || state.delayMs !== null) return;
  if (navigator.userActivation?.hasBeenActive === false) return;
  try {
    if (state.sound === null) makeContext();
    state.sound.context.resume().catch(() => {}); // settles, if ever, as the state changes
  } catch (error) {
    soundFailed(error);
    return;
  }
  if (sound.stage === null) {
    setSoundStage('starting');
    sound.noDeviceTimer = setTimeout(() => setSoundStage('noDevice'), NO_DEVICE_WAIT_MS);
  }
}

// --- keys ----------------------------------------------------------------

// Keys on their way to the program, typed and pasted alike, oldest first.
// The ring takes what it has room for; the rest waits here, never dropped,
// and goes in as the program takes keys, as a terminal holds a long paste.
const keyFeed = {
  held: [],
  next: 0,           // the oldest key held
  waiting: false,    // for room in the ring
  give(keys) {
    for (const key of keys) this.held.push(key);
    this.feed();
  },
  feed() {
    while (this.next < this.held.length && keyRing.push(this.held[this.next])) ++this.next;
    if (this.next === this.held.length) {
      this.clear();
    } else if (!this.waiting) {
      this.waiting = true;
      keyRing.whenRoom().then(() => {
        this.waiting = false;
        this.feed();
      });
    }
  },
  clear() {
    this.held = [];
    this.next = 0;
  },
  heldCount() { return this.held.length - this.next; },
};

// While the program runs, every key it knows is its own; once it has ended,
// keys are the page's again (Enter or Space on "Start again").
document.addEventListener('keydown', (event) => {
  trySound();
  cursorBlink.restart();
  const key = biosKey(event);
  if (key === null || !state.running) return;
  event.preventDefault();
  event.stopPropagation();
  keyFeed.give([key]);
}, { capture: true });

// A paste (Ctrl-V, Shift-Insert, the context menu) types its text.
document.addEventListener('paste', (event) => {
  trySound();
  cursorBlink.restart();
  if (!state.running) return;
  event.preventDefault();
  event.stopPropagation();
  keyFeed.give(pastedKeys(event.clipboardData.getData('text/plain')));
}, { capture: true });
document.addEventListener('pointerdown', trySound);

document.getElementById('browser-keys').textContent = KEYS_THE_BROWSER_KEEPS.map(
  ({ key, why, instead }) => `${key} ${why} and never reaches the page: press ${instead}.`).join(' ');
document.getElementById('again').addEventListener('click', startProgram);

// --- what a test reads -----------------------------------------------------

window.tonesPage = {
  // The widget's 25 rows: the characters, and each cell's attribute as 7 or 70.
  cells() {
    const buffer = terminal.buffer.active;
    const text = [];
    const attributes = [];
    for (let row = 0; row < 25; ++row) {
      const line = buffer.getLine(row);
      let characters = '';
      const looks = [];
      for (let column = 0; column < 80; ++column) {
        const cell = line.getCell(column);
        characters += cell.getChars() || ' ';
        looks.push(cell.isInverse() ? 0x70 : 0x07);
      }
      text.push(characters);
      attributes.push(looks);
    }
    return { text, attributes, cursorRow: buffer.cursorY, cursorColumn: buffer.cursorX };
  },
  state: () => ({
    running: state.running, endStatus: state.endStatus, firstFrameMs: state.firstFrameMs,
    delayMs: state.delayMs, status: status.textContent, soundStage: sound.stage, cursorShown: state.cursorShown,
    ended: ended.hidden ? null : document.getElementById('ended-text').textContent,
    heldKeys: keyFeed.heldCount(),  // keys given that the ring has had no room for yet
    framesReceived: state.framesReceived,
    cursorBlinks: terminal.options.cursorBlink,
  }),
  // Starts (true) or stops (false) a copy of what the worklet plays; stop
  // returns the sample blocks and the writes taken, with their frames.
  record(on) {
    state.sound.node.port.postMessage({ type: 'record', on });
    if (on) {
      state.recording = [];
      return null;
    }
    const messages = state.recording;
    state.recording = null;
    return messages;
  },
  // How many port writes the worklet has taken since record(true), recording on.
  recordedWrites() {
    return state.recording?.filter((message) => message.type === 'write').length ?? 0;
  },
  // What the browser says its output path adds, from the worklet's samples to
  // the speaker. Apart from state(): Firefox's main thread waits for its audio
  // thread to answer this, which through a sound server can take seconds.
  outputLatencyMs: () => (state.sound === null ? null
    : (state.sound.context.baseLatency + state.sound.context.outputLatency) * 1000),
  // Which frame is heard when, by the anchor's estimate, for converting
  // frames to moments.
  outputMoment: () => state.sound.estimate.anchor(),
};

startProgram();
