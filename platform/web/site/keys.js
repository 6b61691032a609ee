// Browser key events as the PC BIOS's 16-bit key codes (scan code high,
// character low), the key values the form facility reads. One table of the
// keys that are no character, one rule each for Ctrl and Alt with a letter,
// and printable characters as themselves (as the Linux terminal decoder
// gives them).

// Keys that type no character, by KeyboardEvent.key: plain, with Shift, with Ctrl.
// Shift changes nothing but Tab; a Ctrl form the BIOS has no code for is left
// to the browser.
const NAMED_KEYS = {
  Enter: { plain: 0x1c0d },
  Escape: { plain: 0x011b },
  Backspace: { plain: 0x0e08 },
  Tab: { plain: 0x0f09, shift: 0x0f00 },
  ArrowUp: { plain: 0x4800 },
  ArrowDown: { plain: 0x5000 },
  ArrowLeft: { plain: 0x4b00, ctrl: 0x7300 },
  ArrowRight: { plain: 0x4d00, ctrl: 0x7400 },
  Home: { plain: 0x4700, ctrl: 0x7700 },
  End: { plain: 0x4f00, ctrl: 0x7500 },
  PageUp: { plain: 0x4900 },
  PageDown: { plain: 0x5100 },
  Insert: { plain: 0x5200 },
  Delete: { plain: 0x5300 },
};

// The BIOS scan code of each letter key, by KeyboardEvent.code: the key's
// place on the keyboard, whatever the layout prints on it.
const LETTER_SCAN_CODES = {
  KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16,
  KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, KeyA: 0x1e, KeyS: 0x1f, KeyD: 0x20, KeyF: 0x21,
  KeyG: 0x22, KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26, KeyZ: 0x2c, KeyX: 0x2d,
  KeyC: 0x2e, KeyV: 0x2f, KeyB: 0x30, KeyN: 0x31, KeyM: 0x32,
};

// Keys of the form that a browser keeps for itself, and what to press instead.
export const KEYS_THE_BROWSER_KEEPS = [
  { key: 'Ctrl-W', why: 'closes the tab', instead: 'PgDn, PgUp or Ctrl-C, which end the form the same way' },
];

function namedKey(event) {
  const row = NAMED_KEYS[event.key];
  if (row === undefined || event.altKey) return null;
  if (event.ctrlKey) return row.ctrl ?? null;
  if (event.shiftKey && row.shift !== undefined) return row.shift;
  return row.plain;
}

function letterKey(event) {
  const scanCode = LETTER_SCAN_CODES[event.code];
  if (scanCode === undefined || event.ctrlKey === event.altKey) return null;
  // Ctrl with a letter types its control character (Ctrl-A is 1); Alt types none.
  const character = event.ctrlKey ? event.code.charCodeAt(3) - 0x40 : 0;
  return (scanCode << 8) | character;
}

// A printable ASCII character; AltGr (Ctrl and Alt together) types one too.
function characterKey(event) {
  if (event.key.length !== 1 || event.ctrlKey !== event.altKey) return null;
  const character = event.key.charCodeAt(0);
  return character >= 0x20 && character < 0x7f ? character : null;
}

// The keys that paste, as in a terminal: Ctrl-V, Ctrl-Shift-V and Shift-Insert.
// The browser keeps them and hands the text over in a paste event.
function pastes(event) {
  if (event.altKey || event.metaKey) return false;
  if (event.ctrlKey) return event.code === 'KeyV';
  return event.shiftKey && event.key === 'Insert';
}

// The key code for a keydown event, or null for a key the form has no use
// for: the browser then does what it always does with it (F5, Ctrl-R, a
// paste ...).
export function biosKey(event) {
  if (event.metaKey || event.isComposing || pastes(event)) return null;
  return namedKey(event) ?? letterKey(event) ?? characterKey(event);
}

// The key a character of pasted text types: a line end is Enter, a tab is
// Tab, any other character the key typed with it alone.
const PASTED_CONTROLS = { '\n': 'Enter', '\r': 'Enter', '\t': 'Tab' };

// Pasted text as the keys typing it gives, in order, through the same table
// as typed keys: characters no key types here (other control characters,
// those beyond ASCII) give none, as the form would ignore them. A CR LF line
// end is one Enter.
export function pastedKeys(text) {
  const keys = [];
  let previous = '';
  for (const character of text) {
    const crlf = previous === '\r' && character === '\n';
    previous = character;
    if (crlf) continue;
    const key = biosKey({ key: PASTED_CONTROLS[character] ?? character, code: '',
                          ctrlKey: false, altKey: false, shiftKey: false, metaKey: false,
                          isComposing: false });
    if (key !== null) keys.push(key);
  }
  return keys;
}
