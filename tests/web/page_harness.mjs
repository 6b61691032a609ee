// The tones page in a headless browser, for the page's tests and benchmarks:
// the site served by platform/web/serve.py on a free port of 127.0.0.1, a
// private PulseAudio server with a null sink as the sound device, the
// system's browser driven with no browser of its own fetched: Chromium by
// playwright-core, Firefox over WebDriver BiDi by puppeteer-core. The same
// helpers read what the page shows in either.
//
// Environment: TONES_SITE (the built site folder), TONES_NPM_DIR (where
// node_modules is), TONES_ENGINE (chromium, the default, or firefox),
// TONES_CHROMIUM and TONES_FIREFOX (optional: the browsers, else `chromium`
// and `firefox-esr` on PATH), TONES_DUMPIO (optional: the browser's own
// output passed through).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const serveScript = path.join(here, '..', '..', 'platform', 'web', 'serve.py');
const nodeModules = path.join(process.env.TONES_NPM_DIR, 'node_modules');

export const TIMEOUT_MS = 15000;
export const ENGINE = process.env.TONES_ENGINE || 'chromium';

// Without the background-networking flags Chromium keeps trying hosts a closed
// network refuses. The sandbox cannot start as root: only then is it off.
const CHROMIUM_FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The test profile's clipboard takes writes from the test's own scripts,
// which no key or click came before.
const FIREFOX_PREFERENCES = { 'dom.events.testing.asyncClipboard': true };

export class Failure extends Error {}

export function check(condition, message) {
  if (!condition) throw new Failure(message);
}

function browserPath(variable, command) {
  return process.env[variable] || execFileSync('sh', ['-c', `command -v ${command}`])
    .toString().trim();
}

// Starts the server; resolves to its address once it has printed it.
function serve(site) {
  const server = spawn('python3', [serveScript, site, '--port', '0'],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    server.once('exit', (code) => reject(new Failure(`serve.py exited with ${code}`)));
    server.stdout.once('data', (line) => resolve({ server, url: line.toString().split(' ')[1].trim() }));
  });
}

// ALSA's configuration on a machine without a sound card: its default device
// names a card that is not there. (An empty one is no such thing: Firefox
// then hangs.)
const ALSA_WITH_NO_DEVICE = 'pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n';

// The sound device a browser plays to: a PulseAudio server of the case's own
// with a null sink, or (`device` false) none at all: no server answers, and
// ALSA, the browsers' other way out, has no device defined. Resolves to the
// environment the browser runs in and how to stop the server.
async function soundDevice(device) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tones-page-sound-'));
  const socket = path.join(directory, 'pulse', 'native');
  const environment = { ...process.env, PULSE_SERVER: `unix:${socket}` };
  const stop = () => fs.rmSync(directory, { recursive: true, force: true });
  if (!device) {
    environment.ALSA_CONFIG_PATH = path.join(directory, 'alsa.conf');
    fs.writeFileSync(environment.ALSA_CONFIG_PATH, ALSA_WITH_NO_DEVICE);
    return { environment, stop };
  }
  const server = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1',
    '--use-pid-file=no', '--log-target=stderr', '-L', 'module-native-protocol-unix',
    '-L', 'module-null-sink sink_name=tones_page rate=48000 channels=1'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...environment, XDG_RUNTIME_DIR: directory, HOME: directory,
           PULSE_RUNTIME_PATH: path.join(directory, 'pulse') },
  });
  let log = '';
  server.stderr.on('data', (data) => { log += data; });
  const deadline = Date.now() + TIMEOUT_MS;
  while (!fs.existsSync(socket)) {
    check(server.exitCode === null, `pulseaudio exited: ${log.slice(-300)}`);
    check(Date.now() < deadline, `pulseaudio made no socket: ${log.slice(-300)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return { environment, stop() { server.kill(); stop(); } };
}

// A browser of the engine under test, with a page open and showing nothing
// yet: { browser, page, close() }. `sound` false: no sound device at all.
export async function launchBrowser({ sound = true } = {}) {
  const device = await soundDevice(sound);
  const launched = await LAUNCH[ENGINE](device.environment);
  return { ...launched, async close() {
    await launched.browser.close();
    device.stop();
  } };
}

const LAUNCH = {
  async chromium(env) {
    const { chromium } = await import(path.join(nodeModules, 'playwright-core', 'index.mjs'));
    const browser = await chromium.launch({
      executablePath: browserPath('TONES_CHROMIUM', 'chromium'),
      args: CHROMIUM_FLAGS,
      chromiumSandbox: process.getuid?.() !== 0,
      env,
    });
    // The clipboard, for pastes by keyboard.
    const context = await browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
    const page = await context.newPage();
    return { browser, page: new ChromiumPage(page) };
  },
  async firefox(env) {
    const puppeteer = createRequire(path.join(nodeModules, '..', 'package.json'))('puppeteer-core');
    const browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: browserPath('TONES_FIREFOX', 'firefox-esr'),
      headless: true,
      env,
      extraPrefsFirefox: FIREFOX_PREFERENCES,
      // TONES_DUMPIO set: the browser's own messages, to see why it failed.
      dumpio: Boolean(process.env.TONES_DUMPIO),
    });
    // The tab the browser opened with, brought to the front with the focus,
    // as a person's would be: only there may a page's sound start, and
    // only a focused page's button takes Enter.
    const [page] = await browser.pages();
    await page.bringToFront();
    return { browser, page: new FirefoxPage(page) };
  },
};

// What the tests ask of a browser's page, in one set of names: evaluate,
// keys by playwright's names ('Home', 'Control+End', 'Alt+c'), typing,
// clicks, the errors the page throws.
class ChromiumPage {
  constructor(page) { this.page = page; }
  goto(url) { return this.page.goto(url); }
  onError(listener) { this.page.on('pageerror', (error) => listener(error.message)); }
  evaluate(body, argument) { return this.page.evaluate(body, argument); }
  press(key) { return this.page.keyboard.press(key); }
  down(key) { return this.page.keyboard.down(key); }
  up(key) { return this.page.keyboard.up(key); }
  type(text) { return this.page.keyboard.type(text); }
  click(selector) { return this.page.click(selector); }
  clickAt(x, y) { return this.page.mouse.click(x, y); }
}

// Puppeteer gives every script it runs in the page a user activation, which
// would count as a gesture for the page's sound: the tests' own scripts run
// without one, through the page's realm, their results as JSON (typed arrays
// as plain arrays).
class FirefoxPage {
  constructor(page) { this.page = page; }
  goto(url) { return this.page.goto(url); }
  onError(listener) { this.page.on('pageerror', (error) => listener(error.message)); }

  async evaluate(body, argument) {
    const declaration = `async (argument) => JSON.stringify(await (${body})(JSON.parse(argument)),
      (key, value) => (ArrayBuffer.isView(value) ? Array.from(value) : value))`;
    const realm = this.page.mainFrame().browsingContext.defaultRealm;
    const result = await realm.callFunction(declaration, true, {
      arguments: [{ type: 'string', value: JSON.stringify(argument ?? null) }],
      userActivation: false,
    });
    if (result.type === 'exception') throw new Error(result.exceptionDetails.text);
    return result.result.type === 'string' ? JSON.parse(result.result.value) : undefined;
  }

  // 'Control+Shift+v': the modifiers held, in order, around the last key.
  async press(combination) {
    const keys = combination.split(/\+(?=.)/); // '+' alone is the key itself
    const key = keys.pop();
    for (const modifier of keys) await this.page.keyboard.down(modifier);
    await this.page.keyboard.press(key);
    for (const modifier of keys.reverse()) await this.page.keyboard.up(modifier);
  }

  down(key) { return this.page.keyboard.down(key); }
  up(key) { return this.page.keyboard.up(key); }
  type(text) { return this.page.keyboard.type(text); }
  click(selector) { return this.page.click(selector); }
  clickAt(x, y) { return this.page.mouse.click(x, y); }
}

// The page, opened and showing its first form. Call close() when done.
// `sound` false: a browser with no sound device.
export async function openPage({ sound = true } = {}) {
  const { server, url } = await serve(process.env.TONES_SITE);
  const browser = await launchBrowser({ sound });
  const { page } = browser;
  const errors = [];
  page.onError((message) => errors.push(message));
  const started = Date.now();
  await page.goto(url);
  const tones = new PageDriver(page, errors);
  await tones.waitFor('the first form', () => page.evaluate(
    () => window.tonesPage !== undefined && window.tonesPage.state().firstFrameMs !== null));
  tones.openedMs = Date.now() - started;
  tones.close = async () => {
    await browser.close();
    server.kill();
  };
  return tones;
}

export class PageDriver {
  constructor(page, errors) {
    this.page = page;
    this.errors = errors;
  }

  async waitFor(what, probe, timeoutMs = TIMEOUT_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      if (await probe()) return;
      check(this.errors.length === 0, `the page failed: ${this.errors.join('; ')}`);
      if (Date.now() > deadline) {
        const cells = await this.cells();
        const screen = cells.text.map((row, index) => `${String(index).padStart(2)}|${row.trimEnd()}`);
        throw new Failure(`timed out waiting for ${what}; the screen (cursor at ` +
                          `${cells.cursorRow}, ${cells.cursorColumn}):\n${screen.join('\n')}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  cells() { return this.page.evaluate(() => window.tonesPage.cells()); }
  state() { return this.page.evaluate(() => window.tonesPage.state()); }

  async row(index) { return (await this.cells()).text[index]; }

  async cursor() {
    const cells = await this.cells();
    return [cells.cursorRow, cells.cursorColumn];
  }

  evaluate(body, argument) { return this.page.evaluate(body, argument); }

  // Presses each key in turn (playwright's names: 'Home', 'Control+End', 'Alt+c').
  async press(...keys) {
    for (const key of keys) await this.page.press(key);
  }

  async type(text) { await this.page.type(text); }

  // A key held down or let go (playwright's names), for keys pressed together.
  async down(key) { await this.page.down(key); }
  async up(key) { await this.page.up(key); }

  // Pastes `text` as a person would: by a key of the browser's (playwright's
  // names: 'Control+v', 'Shift+Insert'), or 'context menu', whose Paste hands
  // the page the same event, on the element under the pointer.
  async paste(text, way) {
    if (way === 'context menu') {
      await this.page.evaluate((pasted) => {
        const clipboardData = new DataTransfer();
        clipboardData.setData('text/plain', pasted);
        // Firefox's event takes its text from `dataType` and `data` alone (its
        // `clipboardData` then holds them); Chromium's from `clipboardData`.
        document.querySelector('#terminal textarea').dispatchEvent(new ClipboardEvent('paste', {
          clipboardData, dataType: 'text/plain', data: pasted, bubbles: true, cancelable: true }));
      }, text);
      return;
    }
    await this.page.evaluate((pasted) => navigator.clipboard.writeText(pasted), text);
    await this.page.press(way);
  }

  waitForRow(index, text) {
    return this.waitFor(`row ${index} to read ${JSON.stringify(text)}`,
                        async () => (await this.row(index)) === text.padEnd(80));
  }

  waitForCursor(row, column) {
    return this.waitFor(`the cursor at ${row}, ${column}`, async () => {
      const [r, c] = await this.cursor();
      return r === row && c === column;
    });
  }

  // The program's end: the status the page shows.
  async waitForEnd() {
    await this.waitFor('the program to end', async () => (await this.state()).ended !== null);
    return this.state();
  }

  // Sound on, after a click on the page (what a person would do first).
  async startSound() {
    await this.page.clickAt(5, 5);
    await this.waitForSound('on');
  }

  // The sound's stage ('starting', 'on', 'noDevice'), as the status says it.
  waitForSound(stage, timeoutMs = TIMEOUT_MS) {
    return this.waitFor(`the sound's stage to be ${stage}`,
                        async () => (await this.state()).soundStage === stage, timeoutMs);
  }

  record(on) { return this.page.evaluate((flag) => window.tonesPage.record(flag), on); }

  recordedWrites() { return this.page.evaluate(() => window.tonesPage.recordedWrites()); }
}

// Characters the form takes no key from: letters, signs but + - and ., the
// space, control characters but line ends and tab, characters beyond ASCII.
const IGNORED_CHARACTERS = [
  ...'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ !"#$%&\'()*,/:;<=>?@[\\]^_`{|}~',
  '\x1b', '\x00', '\x7f', '\u00e9', '\u20ac', '\u{1F600}'];

// `length` characters of random text the form ignores, the same every run.
export function ignoredText(length) {
  let seed = 20;
  let text = '';
  while (text.length < length) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    text += IGNORED_CHARACTERS[(seed >>> 16) % IGNORED_CHARACTERS.length];
  }
  return text;
}

// Runs the case named on the command line from `cases`; prints the outcome.
// With --list, prints the case names for CMake instead.
export async function runCase(cases) {
  const name = process.argv[2];
  if (name === '--list') {
    console.log(Object.keys(cases).join(';'));
    return;
  }
  check(name in cases, `no case ${name}; the cases: ${Object.keys(cases).join(' ')}`);
  try {
    await cases[name]();
    console.log(`${name}: passed`);
  } catch (error) {
    console.log(`${name}: FAILED: ${error.message}`);
    if (!(error instanceof Failure)) console.log(error.stack);
    process.exitCode = 1;
  }
}
