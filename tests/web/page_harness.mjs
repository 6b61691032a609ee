// The tones page in headless Chromium, for the page's tests and benchmarks:
// the site served by platform/web/serve.py on a free port of 127.0.0.1, the
// system's Chromium driven by playwright-core (no browser of its own), and
// helpers that read what the page shows.
//
// Environment: TONES_SITE (the built site folder), TONES_NPM_DIR (where
// node_modules is), TONES_CHROMIUM (optional: the browser, else `chromium`
// on PATH).
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const serveScript = path.join(here, '..', '..', 'platform', 'web', 'serve.py');
const { chromium } = await import(
  path.join(process.env.TONES_NPM_DIR, 'node_modules', 'playwright-core', 'index.mjs'));

export const TIMEOUT_MS = 15000;

// Without the background-networking flags Chromium keeps trying hosts a closed
// network refuses. The sandbox cannot start as root: only then is it off.
const CHROMIUM_FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export class Failure extends Error {}

export function check(condition, message) {
  if (!condition) throw new Failure(message);
}

function chromiumPath() {
  return process.env.TONES_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'])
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

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: CHROMIUM_FLAGS,
    chromiumSandbox: process.getuid?.() !== 0,
  });
}

// The page, opened and showing its first form. Call close() when done.
export async function openPage() {
  const { server, url } = await serve(process.env.TONES_SITE);
  const browser = await launchBrowser();
  // The clipboard, for pastes by keyboard.
  const context = await browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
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

  // Presses each key in turn (playwright's names: 'Home', 'Control+End', 'Alt+c').
  async press(...keys) {
    for (const key of keys) await this.page.keyboard.press(key);
  }

  async type(text) { await this.page.keyboard.type(text); }

  // Pastes `text` as a person would: by a key of the browser's (playwright's
  // names: 'Control+v', 'Shift+Insert'), or 'context menu', whose Paste hands
  // the page the same event, on the element under the pointer.
  async paste(text, way) {
    if (way === 'context menu') {
      await this.page.evaluate((pasted) => {
        const clipboardData = new DataTransfer();
        clipboardData.setData('text/plain', pasted);
        document.querySelector('#terminal textarea').dispatchEvent(
          new ClipboardEvent('paste', { clipboardData, bubbles: true, cancelable: true }));
      }, text);
      return;
    }
    await this.page.evaluate((pasted) => navigator.clipboard.writeText(pasted), text);
    await this.page.keyboard.press(way);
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
    await this.page.mouse.click(5, 5);
    await this.waitFor('the sound to start', async () => (await this.state()).delayMs !== null);
  }

  record(on) { return this.page.evaluate((flag) => window.tonesPage.record(flag), on); }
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
