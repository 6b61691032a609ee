// End-to-end tests of the tones page in a headless browser (Chromium or
// Firefox, as TONES_ENGINE says, the same cases in both): the form's cells
// and cursor in the terminal widget, the editing keys as browser key events,
// the pass rules and the quit prompt seen in the port writes and the status
// the page shows, type-ahead during a tone, pastes, tones of one duration
// lasting alike from the first on, and a recorded tone's pitch and length
// against its port writes, sound from the first key the browser counts as a
// gesture, and the status with no sound device.
//
//     node page_e2e.mjs CASE
//     node page_e2e.mjs --list       the case names
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { check, ENGINE, ignoredText, launchBrowser, openPage, runCase } from './page_harness.mjs';
import { assemble, gatePairs, pastedToneLengthsMs, pitchHz, soundingSpan, SAMPLE_RATE_HZ,
  TIMER_CLOCK_HZ } from './recording.mjs';

const FORM_ROWS = {
  1: '          Enter frequency           0',
  2: '                duration            0',
  4: '          Enter frequency           0',
  5: '                duration            0',
  7: '          Enter frequency           0',
  8: '                duration            0',
};
const FIELD_COLUMN = 27;
const FIELD_WIDTH = 10;
const PROMPT = ' '.repeat(60) + 'QUIT? (Q/A/I)';

// A form row with `value` right-aligned in its field, as shown once stored.
function fieldRow(row, value) {
  return FORM_ROWS[row].slice(0, FIELD_COLUMN) + value.padStart(FIELD_WIDTH);
}

// A form row while its field is being typed into: the text at the left.
function editedRow(row, text) {
  return FORM_ROWS[row].slice(0, FIELD_COLUMN) + text.padEnd(FIELD_WIDTH);
}

async function withPage(body) {
  const tones = await openPage();
  try {
    await body(tones);
  } finally {
    await tones.close();
  }
}

async function checkFreshForm(tones) {
  await tones.waitForRow(1, FORM_ROWS[1]);
  const cells = await tones.cells();
  for (let row = 0; row < 25; ++row) {
    const expected = (FORM_ROWS[row] ?? '').padEnd(80);
    check(cells.text[row] === expected, `row ${row} reads ${JSON.stringify(cells.text[row])}`);
    for (let column = 0; column < 80; ++column) {
      const inField = row in FORM_ROWS && column >= FIELD_COLUMN &&
                      column < FIELD_COLUMN + FIELD_WIDTH;
      const attribute = cells.attributes[row][column];
      check(attribute === (inField ? 0x70 : 0x07),
            `row ${row} column ${column} has attribute ${attribute.toString(16)}`);
    }
  }
  check(cells.cursorRow === 1 && cells.cursorColumn === FIELD_COLUMN,
        `cursor at ${cells.cursorRow}, ${cells.cursorColumn}, expected 1, ${FIELD_COLUMN}`);
}

// The program has ended with `status`: the last form stays (`rows`, row 0
// showing `row0`) without its cursor, and the page says how it ended.
async function checkEnded(tones, status, row0 = '', rows = FORM_ROWS) {
  const state = await tones.waitForEnd();
  check(state.endStatus === status, `status ${state.endStatus}, expected ${status}`);
  check(state.ended.includes(`status ${status}`), `the page says ${JSON.stringify(state.ended)}`);
  const cells = await tones.cells();
  check(cells.text[0] === row0.padEnd(80), `row 0 reads ${JSON.stringify(cells.text[0])}`);
  for (const [row, text] of Object.entries(rows)) {
    check(cells.text[row] === text.padEnd(80), `row ${row} after the end reads ${cells.text[row]}`);
  }
  check(!state.cursorShown, 'the cursor still shows after the end');
}

// A long tone: 440 Hz for `passes`; resolves once the form has gone to row 23.
// A tone saturates at 2^31 - 1 passes: a fifth of a second on the fastest core there is,
// many seconds on a slow one. So a case that needs a tone of some length measures the pass
// rate in its own page first: a tone of CALIBRATION_PASSES timed by its gate writes.
const MOST_PASSES = 2147483647;
const CALIBRATION_PASSES = 100000000;

// Passes for a tone of about `seconds` in this page, at most the most a tone holds. The
// sound must be on: the gate writes are timed as the worklet takes them.
async function passesLasting(tones, seconds) {
  await tones.record(true);
  await tones.type(`440\n${CALIBRATION_PASSES}`);
  await tones.press('PageDown');
  await checkFreshForm(tones);
  const { delayMs } = await tones.state();
  await new Promise((resolve) => setTimeout(resolve, delayMs + 100));
  const [tone] = gatePairs((await tones.record(false)).filter((m) => m.type === 'write'));
  check(tone !== undefined, 'no tone in the calibration');
  const passesPerMs = CALIBRATION_PASSES / (tone.off.ms - tone.on.ms);
  console.log(`the busy-wait here: ${(passesPerMs / 1e6).toFixed(2)} billion passes a second`);
  return Math.min(MOST_PASSES, Math.ceil(passesPerMs * seconds * 1000));
}

// A pass of three tones of a second each, or of the most passes where that is less: time
// for the keys a case types during a tone. Ten digits fill a field, which leaves it as
// Enter does; leaving the last one ends the form input.
const LONG_PASS_HZ = [440, 880, 660];
const LONG_PASS_TONE_S = 1;

async function startLongPass(tones, passes) {
  const leave = String(passes).length < FIELD_WIDTH ? '\n' : '';
  await tones.type(LONG_PASS_HZ.map((hz) => `${hz}\n${passes}${leave}`).join(''));
  await tones.waitForCursor(23, 0);
}

async function formShownExactly() {
  await withPage(async (tones) => {
    await checkFreshForm(tones);
    const before = await tones.state();
    check(before.status.includes('first key or click'), `the page says ${before.status}`);
    check(before.ended === null, 'the page shows an end before any');
    await tones.press('Escape');
    await checkEnded(tones, 0);
    // Start again, from the keyboard (the button has the focus): a fresh form,
    // and the sound on (no browser counts Esc as a gesture; Enter it does).
    // Headless Firefox's window never has the system's focus, and there a key
    // reaches the button but does not press it: a click instead.
    check((await tones.evaluate(() => document.activeElement.id)) === 'again',
          'the Start again button has no focus');
    if (ENGINE === 'firefox') await tones.page.click('#again');
    else await tones.press('Enter');
    await checkFreshForm(tones);
    await tones.waitForSound('on');
    check((await tones.state()).ended === null, 'the end still shows after starting again');
    await tones.press('Escape');
    await checkEnded(tones, 0);
  });
}

async function editingKeys() {
  await withPage(async (tones) => {
    await tones.type('12345');
    await tones.waitForRow(1, editedRow(1, '12345'));
    await tones.press('Home', 'Delete', 'End', 'Backspace', 'Home', 'ArrowRight', 'Backspace',
                      'Home', 'End', 'Backspace');
    await tones.type('99');
    await tones.waitForRow(1, editedRow(1, '399'));
    await tones.press('Enter');
    await tones.waitForRow(1, fieldRow(1, '399'));
    await tones.waitForCursor(2, FIELD_COLUMN);
    await tones.press('7', 'ArrowUp');
    await tones.waitForRow(2, fieldRow(2, '7'));
    await tones.waitForCursor(1, FIELD_COLUMN);
    await tones.press('ArrowDown');
    await tones.waitForCursor(2, FIELD_COLUMN);
    await tones.press('Control+End');
    await tones.waitForCursor(8, FIELD_COLUMN);
    await tones.press('Control+Home');
    await tones.waitForCursor(1, FIELD_COLUMN);
    await tones.press('Tab');
    await tones.waitForCursor(2, FIELD_COLUMN);
    await tones.press('Shift+Tab');
    await tones.waitForCursor(1, FIELD_COLUMN);
    await tones.press('ArrowRight', 'ArrowLeft');
    await tones.press('Insert');
    await tones.waitForRow(0, ' '.repeat(60) + '<insert>');
    await tones.press('Insert');
    await tones.waitForRow(0, '');
    await tones.press('Alt+c');
    await tones.waitForRow(0, PROMPT);
    await tones.press('x', 'i'); // x answers nothing, I carries on
    await tones.waitForRow(0, '');
    await tones.press('Alt+Shift+C');
    await tones.waitForRow(0, PROMPT);
    await tones.press('Shift+I');
    await tones.waitForRow(0, '');
    await tones.waitForCursor(1, FIELD_COLUMN);
    await tones.press('5', 'Home', 'Control+y'); // the field deleted from the cursor on
    await tones.waitForRow(1, editedRow(1, ''));
    await tones.press('Control+u'); // the field as it was
    await tones.waitForRow(1, fieldRow(1, '399'));
    // Ctrl-S pauses until a key; that key is the pause's, not the field's.
    await tones.press('Control+s', '8', 'Insert');
    await tones.waitForRow(0, ' '.repeat(60) + '<insert>');
    check((await tones.row(1)) === fieldRow(1, '399').padEnd(80), 'the key after Ctrl-S was typed');
    await tones.press('Insert');
    await tones.press('Control+c'); // ends the form: 399 Hz for 7 passes, then a fresh one
    await checkFreshForm(tones);
    await tones.type('1');
    await tones.press('Control+w'); // ends it too, where the browser lets it through
    await checkFreshForm(tones);
    await tones.press('PageUp');
    await checkEnded(tones, 0);
  });
}

// Each way to end, and what row 0 shows at the end.
const ENDINGS = [
  { keys: ['Escape'], status: 0, row0: '' },
  { keys: ['Enter', 'Enter', 'Enter', 'Enter', 'Enter', 'Enter'], status: 0, row0: '' },
  { keys: ['Alt+c', 'q'], status: 0, row0: PROMPT },
  { keys: ['Alt+c', 'Shift+Q'], status: 0, row0: PROMPT },
  { keys: ['Alt+c', 'Shift+A'], status: 1, row0: PROMPT },
  { keys: ['Alt+c', 'a'], status: 1, row0: PROMPT },
];

async function quitPrompt() {
  await withPage(async (tones) => {
    for (const [index, ending] of ENDINGS.entries()) {
      if (index > 0) {
        await tones.page.click('#again');
        await checkFreshForm(tones);
      }
      await tones.press(...ending.keys);
      await checkEnded(tones, ending.status, ending.row0);
    }
  });
}

// The port writes of one tone of `frequencyHz`: command, the count's low and
// high byte (the high one by truncating division, so negative counts keep
// their odd bytes), speaker on, speaker off.
function toneBytes(frequencyHz) {
  const count = Math.trunc(1193182 / frequencyHz);
  return [[0x43, 0xb6], [0x42, count & 0xff], [0x42, Math.trunc(count / 256) & 0xff],
          [0x61, 3], [0x61, 0]];
}

// Which pairs play: the first unless its sum is zero (then the program ends),
// the others when their sum is more than zero. Seen in the port writes.
async function passRules() {
  await withPage(async (tones) => {
    await tones.startSound();
    await tones.record(true);
    // Pass 1: 440/100, 0/0 (not played), 1000/5 (played).
    await tones.type('440\n100\n0\n0\n1000\n5\n');
    await checkFreshForm(tones);
    // Pass 2: -1/0 (a negative sum still plays), 5/-10 (sum -5: not), 37/-36 (sum 1: played).
    await tones.type('-1\n0\n5\n-10\n37\n-36\n');
    await checkFreshForm(tones);
    // Pass 3: 7/-7 sums to zero: the end, whatever follows.
    await tones.type('7\n-7\n440\n1000000');
    await tones.press('PageDown');
    await checkEnded(tones, 0, '', { 1: fieldRow(1, '7'), 2: fieldRow(2, '-7'), 4: fieldRow(4, '440'),
                                    5: fieldRow(5, '1000000'), 7: FORM_ROWS[7], 8: FORM_ROWS[8] });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const writes = (await tones.record(false)).filter((m) => m.type === 'write');
    const expected = [440, 1000, -1, 37].flatMap(toneBytes);
    const got = writes.map((w) => [w.port, w.value]);
    check(JSON.stringify(got) === JSON.stringify(expected),
          `port writes ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`);
  });
}

// Keys typed while a tone plays fill the next form; Alt-C among them opens
// the quit prompt before it.
async function typeAheadDuringATone() {
  await withPage(async (tones) => {
    await tones.startSound();
    const passes = await passesLasting(tones, LONG_PASS_TONE_S);
    await startLongPass(tones, passes);
    await tones.type('12');
    await tones.press('Enter');
    await tones.type('34');
    await tones.waitForRow(2, editedRow(2, '34'));
    await tones.waitForRow(1, fieldRow(1, '12'));
    await tones.press('Escape'); // Esc gives the duration back its 0, and ends the form
    await checkFreshForm(tones); // after 12 Hz for 0 passes
    await startLongPass(tones, passes);
    await tones.type('12');
    await tones.press('Alt+c');
    await tones.waitForRow(0, PROMPT);
    await tones.press('i');
    await checkFreshForm(tones); // the digits given up for the prompt
    await tones.press('Escape');
    await checkEnded(tones, 0);
  });
}

// 440 Hz recorded from the worklet: the pitch of timer count 2711, and the
// tone as long as the time between its two gate writes.
async function sound440() {
  await withPage(async (tones) => {
    await tones.startSound();
    const passes = await passesLasting(tones, 0.3);
    await tones.record(true);
    await tones.type(`440\n${passes}`);
    await tones.press('PageDown');
    await checkFreshForm(tones);
    const { delayMs } = await tones.state();
    await new Promise((resolve) => setTimeout(resolve, delayMs + 200));
    const { samples, firstFrame, writes } = assemble(await tones.record(false));
    const [tone] = gatePairs(writes);
    check(tone !== undefined, 'no tone in the port writes');
    const span = soundingSpan(samples);
    const measuredMs = ((span.last - span.first) * 1000) / SAMPLE_RATE_HZ;
    const writtenMs = tone.off.ms - tone.on.ms;
    const startSkew = ((span.first + firstFrame - tone.on.frame) * 1000) / SAMPLE_RATE_HZ;
    const margin = Math.round(0.01 * SAMPLE_RATE_HZ); // away from the edges of the tone
    const { hz, periods } = pitchHz(samples, span.first + margin, span.last - margin);
    const expectedHz = TIMER_CLOCK_HZ / 2711;
    console.log(`440 Hz: ${hz.toFixed(4)} Hz over ${periods} periods (expected ${expectedHz.toFixed(4)}); ` +
                `${measuredMs.toFixed(2)} ms sounding for ${writtenMs.toFixed(2)} ms between the ` +
                `gate writes; sound from ${startSkew.toFixed(2)} ms after the gate's frame; ` +
                `${writes.filter((w) => w.late).length} writes came late`);
    check(Math.abs(hz - expectedHz) / expectedHz < 0.001, `pitch ${hz} Hz, expected ${expectedHz}`);
    check(writtenMs > 100, `the tone lasted only ${writtenMs} ms`);
    check(Math.abs(measuredMs - writtenMs) <= 2, `${measuredMs} ms sounding, ${writtenMs} ms written`);
    check(Math.abs(startSkew) <= 1, `sound starts ${startSkew} ms from its write's frame`);
  });
}

// Three passes of one long tone, typed at once: each lasts within 10 % of the
// others by the stamps of its gate writes, the first included (the busy-wait
// is optimised before the first tone, not during it), and again in the run
// after "Start again". A busy machine can stretch any tone, never shorten
// one, so a page whose runs fail that way is tried afresh, up to three
// times; a first tone slowed by the page itself fails every time.
const STEADY_PASSES = 900000000; // 0.65 s a tone here, diluting the page's own start-up work
const STEADY_TONES = 3;
const STEADY_ATTEMPTS = 3;

// Why the tones of a run do not last alike, or null when they do. The fault looked for
// is a first tone slowed by the page's own work; a busy machine may stretch any tone, and
// one of the later ones stretched says nothing about the first.
function unsteadiness(lengthsMs) {
  if (lengthsMs.length !== STEADY_TONES) return `${lengthsMs.length} tones`;
  if (lengthsMs[0] > 1.1 * Math.min(...lengthsMs.slice(1))) {
    return 'the first more than 10 % longer than another';
  }
  return null;
}

// The cores this process (and so the browser it starts) may run on.
function allowedCores() {
  const list = /^Cpus_allowed_list:\s*(\S+)$/m.exec(readFileSync('/proc/self/status', 'utf8'))[1];
  const cores = new Set();
  for (const part of list.split(',')) {
    const [first, last] = part.split('-').map(Number);
    for (let core = first; core <= (last ?? first); ++core) cores.add(core);
  }
  return cores;
}

// Idle time so far of those cores, in ms (/proc/stat counts in hundredths of a second).
function idleMs(cores) {
  let ticks = 0;
  for (const line of readFileSync('/proc/stat', 'utf8').split('\n')) {
    const fields = /^cpu(\d+) (.*)$/.exec(line);
    if (fields === null || !cores.has(Number(fields[1]))) continue;
    const counts = fields[2].trim().split(/\s+/).map(Number);
    ticks += counts[3] + counts[4]; // idle and waiting for I/O
  }
  return ticks * 10;
}

// Lengths say something of the page only where the machine had room for it: while the
// tones played, its cores stood idle for at least half of one on average. Where they had
// none (on two cores that the rest of `make test` keeps busy, say), any tone may have
// waited for a core, the first most of all while the browser starts.
const ROOM_CORES = 0.5;

async function steadyToneLengths() {
  const cores = allowedCores();
  const failures = [];
  let judged = 0;
  for (let attempt = 1; attempt <= STEADY_ATTEMPTS; ++attempt) {
    const faults = [];
    let crowded = false;
    await withPage(async (tones) => {
      await tones.startSound();
      for (const run of ['the first run', 'the run after Start again']) {
        if (run !== 'the first run') {
          await tones.page.click('#again');
          await checkFreshForm(tones);
        }
        const [idleBefore, startedMs] = [idleMs(cores), Date.now()];
        const lengthsMs = await pastedToneLengthsMs(tones, STEADY_PASSES, STEADY_TONES);
        const roomCores = (idleMs(cores) - idleBefore) / (Date.now() - startedMs);
        await checkEnded(tones, 0);
        const shown = `${run}: ${lengthsMs.map((ms) => ms.toFixed(1)).join(', ')} ms (` +
          `${lengthsMs.map((ms) => ((ms * 1e6) / STEADY_PASSES).toFixed(3)).join(', ')} ns a pass; ` +
          `${roomCores.toFixed(2)} of ${cores.size} cores idle)`;
        console.log(`attempt ${attempt}, ${shown}`);
        const fault = unsteadiness(lengthsMs);
        if (fault === null) continue;
        if (roomCores < ROOM_CORES) crowded = true;
        else faults.push(`${shown}: ${fault}`);
      }
    });
    if (faults.length === 0 && !crowded) return;
    if (faults.length > 0) ++judged;
    failures.push(...faults);
  }
  if (judged === 0) {
    console.log(`NOTE the cores had no room in any of ${STEADY_ATTEMPTS} pages: not judged`);
    return;
  }
  check(failures.length === 0, `tones of one duration did not last alike in ${STEADY_ATTEMPTS} ` +
        `fresh pages: ${failures.join('; ')}`);
}

// Every way to paste types the text as keys: a line end is Enter (CR LF
// once), a tab Tab; what the form does not take (letters, Esc, characters
// beyond ASCII) it ignores.
const PASTES = [
  { way: 'Control+v', text: '12\r\n34\r\n' },
  { way: 'Shift+Insert', text: '56\n78\n' },
  { way: 'Control+Shift+v', text: 'x9y\tz' },
  { way: 'context menu', text: '\x1b\u00e9\u{1F600}+7\u0007' },
];

async function pasteWays() {
  await withPage(async (tones) => {
    for (const { way, text } of PASTES) await tones.paste(text, way);
    await tones.waitForRow(8, editedRow(8, '+7'));
    const cells = await tones.cells();
    const expected = { 1: fieldRow(1, '12'), 2: fieldRow(2, '34'), 4: fieldRow(4, '56'),
                       5: fieldRow(5, '78'), 7: fieldRow(7, '9'), 0: '' };
    for (const [row, text] of Object.entries(expected)) {
      check(cells.text[row] === text.padEnd(80), `row ${row} reads ${JSON.stringify(cells.text[row])}`);
    }
    check(cells.cursorRow === 8 && cells.cursorColumn === FIELD_COLUMN + 2,
          `cursor at ${cells.cursorRow}, ${cells.cursorColumn}`);
    await tones.press('PageDown');
    await checkFreshForm(tones);
    await tones.press('Escape');
    await checkEnded(tones, 0);
  });
}

// A tune of 30 passes pasted during a long tone, more keys than the key ring
// holds: it waits as type-ahead, then every pass plays in order; its last
// pass, all zeros, ends the program.
const TUNE_HZ = Array.from({ length: 30 }, (_, pass) => 200 + 20 * pass);
// A busy machine may still paste the tune only after the long pass, and the ring then
// rightly takes it; that can only make the paste late, never the ring larger, so a page
// where it happened is tried afresh.
const TUNE_ATTEMPTS = 3;

async function pastedTune() {
  for (let attempt = 1; attempt <= TUNE_ATTEMPTS; ++attempt) {
    let heldKeys = 0;
    await withPage(async (tones) => {
      await tones.startSound();
      const passes = await passesLasting(tones, LONG_PASS_TONE_S);
      await tones.record(true);
      await startLongPass(tones, passes);
      const tune = TUNE_HZ.map((hz) => `${hz}\n3000000\n\n\n\n\n`).join('') + '\n'.repeat(6);
      await tones.paste(tune, 'Control+v');
      ({ heldKeys } = await tones.state());
      await checkEnded(tones, 0);
      // The worklet takes each write as it is heard, a delay behind, and later
      // still where the machine is busy: every write the program made, first.
      const expected = [...LONG_PASS_HZ, ...TUNE_HZ].flatMap(toneBytes);
      await tones.waitFor('the worklet to take every write',
                          async () => (await tones.recordedWrites()) >= expected.length);
      const got = (await tones.record(false)).filter((m) => m.type === 'write')
        .map((w) => [w.port, w.value]);
      check(JSON.stringify(got) === JSON.stringify(expected),
            `port writes ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`);
    });
    if (heldKeys > 0) return;
    console.log(`attempt ${attempt}: no key held back after the paste`);
  }
  check(false, `the ring took the whole tune during a tone in ${TUNE_ATTEMPTS} fresh pages`);
}

// 100 KB of random text the form does not take (letters, signs but + - .,
// spaces, control characters, characters beyond ASCII) and a 1, pasted at
// once: every key goes through, the 1 alone typed; the page answers while the
// program works through them, and a digit typed after the paste lands after
// the 1.
// The worker sends a frame only once the program has taken every key given,
// so how many keys a frame covers is how many the page put in the ring
// meanwhile: 3 to 23 frames for the whole paste on an idle machine, one for
// 9 to 10 keys with every core overloaded (three suites and a spinner a core,
// 2027-01-04). A frame a key, what made a paste slow, sent 94,356.
const PASTED_KEYS_PER_FRAME_AT_LEAST = 4;

async function longRandomPaste() {
  await withPage(async (tones) => {
    const framesBefore = (await tones.state()).framesReceived;
    await tones.paste(ignoredText(100 * 1024) + '1', 'Control+v');
    const during = await tones.state(); // an answer while the keys are still being worked through
    await tones.type('7');
    await tones.waitFor('every pasted key to be taken', async () => (await tones.state()).heldKeys === 0,
                        60000);
    await tones.waitForRow(1, editedRow(1, '17'));
    const frames = (await tones.state()).framesReceived - framesBefore;
    console.log(`frames sent for the paste and the key after it: ${frames}`);
    check(frames <= (100 * 1024 + 2) / PASTED_KEYS_PER_FRAME_AT_LEAST,
          `${frames} frames sent for ${100 * 1024 + 2} keys`);
    const cells = await tones.cells();
    for (let row = 2; row < 25; ++row) {
      const text = (FORM_ROWS[row] ?? '').padEnd(80);
      check(cells.text[row] === text, `row ${row} reads ${JSON.stringify(cells.text[row])}`);
    }
    console.log(`keys still held when the page answered after the paste: ${during.heldKeys}`);
    check(during.heldKeys > 0, 'the page answered only once the program had taken every key');
    // Esc gives the field back its 0, though it still shows 17: all zeros end the program.
    await tones.press('Escape');
    await checkEnded(tones, 0, '', { ...FORM_ROWS, 1: editedRow(1, '17') });
  });
}

// Many short tones pasted at the click that starts the sound: the worklet
// takes no write until the page's first clock anchor, after its calibration,
// so the writes fill the port-write queue; the queue keeps the ports' last
// state, and the speaker ends silent, as the program left it (a queue that
// dropped writes lost a gate-off there, and a tone sounded on for good).
const CALIBRATION_TONES = 600;  // 3000 port writes, three times what the queue holds

async function queueFilledDuringCalibration() {
  await withPage(async (tones) => {
    await tones.page.clickAt(5, 5);
    await tones.paste(`440\n1\n\n\n\n\n`.repeat(CALIBRATION_TONES) + '\n'.repeat(6), 'Control+v');
    await tones.waitFor('the sound to start', async () => (await tones.state()).delayMs !== null);
    await checkEnded(tones, 0);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await tones.record(true);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const messages = await tones.record(false);
    const { samples } = assemble(messages);
    const overflows = Math.max(...messages.filter((m) => m.type === 'samples').map((m) => m.queueOverflows));
    let loudest = 0;
    for (const sample of samples) loudest = Math.max(loudest, Math.abs(sample));
    console.log(`the queue filled ${overflows} times; the loudest sample after the end: ${loudest}`);
    check(overflows >= 1, 'the paste never filled the queue before the first anchor');
    check(loudest < 0.01, `a tone still sounds after the end: ${loudest}`);
  });
}

// Opened as a file, with no server to send the isolation headers, the page
// says what it needs instead of showing nothing.
async function needsIsolation() {
  const browser = await launchBrowser();
  try {
    await browser.page.goto('file://' + path.join(process.env.TONES_SITE, 'index.html'));
    const status = await browser.page.evaluate(() => document.getElementById('status').textContent);
    check(status.includes('Cross-Origin-Embedder-Policy: require-corp'), `the page says ${status}`);
  } finally {
    await browser.close();
  }
}

// First keys a browser may not count as a gesture (Firefox counts neither a
// lone Shift nor Ctrl, nor a paste): each ends with the sound on by the key
// after, and every key the form takes is typed meanwhile. `keys` presses the
// first ones; `typed` is what field 1 then reads.
const FIRST_KEYS = {
  shift_then_a_digit: { typed: '5', async keys(tones) {
    await tones.press('Shift');
    await new Promise((resolve) => setTimeout(resolve, 300));
    await tones.press('5');
  } },
  plus_with_shift_held: { typed: '+', async keys(tones) {
    await tones.down('Shift');
    await tones.press('+');
    await tones.up('Shift');
  } },
  paste_then_a_digit: { typed: '125', async keys(tones) {
    await tones.paste('12', 'Control+v');
    await tones.waitForRow(1, editedRow(1, '12'));
    await tones.press('5');
  } },
};

function firstKeysCase({ typed, keys }) {
  return () => withPage(async (tones) => {
    await keys(tones);
    await tones.waitForRow(1, editedRow(1, typed));
    await tones.waitForSound('on');
    const { status } = await tones.state();
    check(status.startsWith('Sound on'), `the page says ${status}`);
  });
}

// At an idle form the cursor stops blinking after a while (its blink kept
// the page's renderer awake); a key starts it blinking again.
async function cursorRestsAtAnIdleForm() {
  await withPage(async (tones) => {
    await tones.waitFor('the cursor to stop blinking', async () => !(await tones.state()).cursorBlinks,
                        60000);
    await tones.press('5');
    check((await tones.state()).cursorBlinks, 'a key left the cursor steady');
    await tones.waitForRow(1, editedRow(1, '5'));
  });
}

// No sound device at all: the page says so once it has waited a while, and
// the program runs on, silently.
async function noSoundDevice() {
  const tones = await openPage({ sound: false });
  try {
    await tones.type('5');
    await tones.waitForSound('noDevice');
    const { status } = await tones.state();
    check(status.startsWith('No sound'), `the page says ${status}`);
    await tones.waitForRow(1, editedRow(1, '5'));
    await tones.type('\n1000\n');
    await tones.press('PageDown');
    await checkFreshForm(tones);
    await tones.press('Escape');
    await checkEnded(tones, 0);
  } finally {
    await tones.close();
  }
}

await runCase({
  form_shown_exactly: formShownExactly,
  editing_keys: editingKeys,
  quit_prompt: quitPrompt,
  pass_rules: passRules,
  type_ahead_during_a_tone: typeAheadDuringATone,
  sound_440: sound440,
  steady_tone_lengths: steadyToneLengths,
  paste_ways: pasteWays,
  pasted_tune: pastedTune,
  long_random_paste: longRandomPaste,
  needs_isolation: needsIsolation,
  queue_filled_during_the_calibration_ends_silent: queueFilledDuringCalibration,
  no_sound_device: noSoundDevice,
  cursor_rests_at_an_idle_form: cursorRestsAtAnIdleForm,
  ...Object.fromEntries(Object.entries(FIRST_KEYS).map(([name, row]) => [name, firstKeysCase(row)])),
});
