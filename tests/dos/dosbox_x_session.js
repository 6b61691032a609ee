// One run of a DOS program in DOSBox-X, the WebAssembly build of the npm
// package `emulators`, under Node, with no display: the PC's processor and
// coprocessor chosen by the run, keys typed into it, the speaker's sound and
// the files the program leaves on its drive written out.
//
//   node dosbox_x_session.js RUN.json
//
// RUN.json: {"modules": node_modules folder, "cputype": "386", "fpu": false,
//   "cycles": 3000, "files": {"TONES.COM": path, ...}, "command": "RUNNER.COM",
//   "steps": [...], "wait_for": "DONE.FLG", "timeout_s": 60,
//   "emulated_limit_s": 60, "capture_memsize_mb": 16 (or none: no capture),
//   "out": folder}
// A step is {"keys": [["alt", "c"], ["Escape"], ...]} (each entry one chord of
// the names in KEY_CODES), or {"sounds_started": n} / {"sounds_ended": n},
// which waits until the speaker's n-th sound (a form's tones follow each
// other without a gap: they are one) has started or ended.
// The run writes into "out": every file of the drive that is not an input,
// SOUND.F32 (the mixer's mono samples as the emulator handed them out, 32-bit
// floats) and RUN.TXT ("rate N").
//
// The mixer's samples reach this script at the host's pace: about every 11 ms of
// the host's clock the emulator hands out as many as that time is worth (2048
// at most), from what its emulated clock has made; a host that held the
// emulator back gets silence put in their place, one that let it run ahead
// has some dropped. (With the mixer's own block and buffer, 512 samples and
// 25 ms, that happened at every stall of a few milliseconds; the large ones
// below make it rarer, not exact.) So the waits below, counted in those
// samples, only order the keys after the sound; what the program sounded is
// measured from the mixer's capture in the emulated PC's own time, which
// RUNNER.COM writes (SOUND.CAP) when the run asks for it.
"use strict";

const fs = require("fs");
const path = require("path");

const run = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
require(path.join(run.modules, "emulators"));
const emulators = globalThis.emulators;
emulators.pathPrefix = path.join(run.modules, "emulators", "dist") + "/";

// The emulator's key codes (those of GLFW).
const KEY_CODES = {
  Escape: 256, Return: 257, Tab: 258, BackSpace: 259, Insert: 260, Delete: 261,
  Right: 262, Left: 263, Down: 264, Up: 265, Prior: 266, Next: 267, Home: 268,
  End: 269, alt: 342, ctrl: 341, shift: 340, space: 32, minus: 45, period: 46,
};
for (let c = 0; c < 10; c++) KEY_CODES[String(c)] = 48 + c;
for (let c = 0; c < 26; c++) KEY_CODES[String.fromCharCode(97 + c)] = 65 + c;

// A key is held and then left up for this long: the keyboard controller and
// the BIOS see every change.
const KEY_HOLD_S = 0.03;
// A sound has ended after this much silence; the program's tones of one form
// follow each other without a gap, and its next form comes far later.
const TONE_GAP_S = 0.05;
const SILENCE = 1e-4;

function config() {
  // A capture of the mixer (RUNNER.COM's C) is written through DOSBox-X's
  // integration device into extended memory.
  const capture = run.capture_memsize_mb ?
      `memsize=${run.capture_memsize_mb}\n[cpu]\nintegration device=true\n` : "[cpu]\n";
  return `[dosbox]
${capture}cputype=${run.cputype}
core=normal
cycles=fixed ${run.cycles}
fpu=${run.fpu}
[speaker]
pcspeaker=true
[mixer]
blocksize=4096
prebuffer=1000
[autoexec]
mount c .
c:
${run.command}
`;
}

class Sound {
  constructor(rate) {
    this.rate = rate;
    this.chunks = [];
    this.samples = 0;
    this.started = 0;
    this.ended = 0;
    this.sounding = false;
    this.quietSamples = 0;
  }

  push(samples) {
    this.chunks.push(Float32Array.from(samples));
    for (const sample of samples) {
      if (Math.abs(sample) > SILENCE) {
        if (!this.sounding) this.started++;
        this.sounding = true;
        this.quietSamples = 0;
      } else if (this.sounding && ++this.quietSamples >= TONE_GAP_S * this.rate) {
        this.sounding = false;
        this.ended++;
      }
    }
    this.samples += samples.length;
  }

  seconds() {
    return this.samples / this.rate;
  }

  write(file) {
    const all = new Float32Array(this.samples);
    let at = 0;
    for (const chunk of this.chunks) {
      all.set(chunk, at);
      at += chunk.length;
    }
    fs.writeFileSync(file, Buffer.from(all.buffer));
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const deadline = Date.now() + run.timeout_s * 1000;
  const inputs = Object.entries(run.files).map(([name, file]) => ({
    path: name,
    // A copy: the emulator takes the whole ArrayBuffer behind a view.
    contents: new Uint8Array(fs.readFileSync(file)),
  }));
  inputs.push({ dosboxConf: config(), jsdosConf: { version: "8" } });
  const ci = await emulators.dosboxXNode(inputs);
  const sound = new Sound(ci.soundFrequency());
  ci.events().onSoundPush((samples) => sound.push(samples));
  // The emulator stops on its own only when it fails (the DOS it runs gave up):
  // its backend then reports a panic.
  let ended = null;
  ci.events().onMessage((type, ...args) => {
    const text = args.join(" ");
    if (type === "error" && text.startsWith("[panic]")) {
      ended = `the emulator stopped ${sound.seconds().toFixed(3)} s into the run: ${text}`;
    }
  });

  function check(what) {
    if (ended) throw new Error(`${ended}, waiting for ${what}`);
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    // A program that hangs is seen as soon as the PC's own time is up.
    if (sound.seconds() > run.emulated_limit_s) {
      throw new Error(`${run.emulated_limit_s} s of the PC's time passed waiting for ${what}`);
    }
  }
  async function until(what, done) {
    while (!done()) {
      check(what);
      await sleep(5);
    }
  }
  async function emulated(seconds) {
    const end = sound.seconds() + seconds;
    await until("the emulated clock", () => sound.seconds() >= end);
  }
  async function hasFile(name) {
    const tree = await ci.fsTree();
    return tree.nodes.some((node) => node.name === name);
  }
  async function untilFile(name) {
    while (!(await hasFile(name))) {
      check(name);
      await sleep(20);
    }
  }

  try {
    if (run.wait_for_start) await untilFile(run.wait_for_start);
    for (const step of run.steps) {
      if (step.keys) {
        for (const chord of step.keys) {
          const codes = chord.map((name) => {
            if (!(name in KEY_CODES)) throw new Error(`no key code for ${name}`);
            return KEY_CODES[name];
          });
          codes.forEach((code) => ci.sendKeyEvent(code, true));
          await emulated(KEY_HOLD_S);
          codes.slice().reverse().forEach((code) => ci.sendKeyEvent(code, false));
          await emulated(KEY_HOLD_S);
        }
      } else if (step.sounds_started) {
        await until(`sound ${step.sounds_started}`, () => sound.started >= step.sounds_started);
      } else if (step.sounds_ended) {
        await until(`the end of sound ${step.sounds_ended}`,
                    () => sound.ended >= step.sounds_ended);
      } else {
        throw new Error(`no such step: ${JSON.stringify(step)}`);
      }
    }
    await untilFile(run.wait_for);
    await emulated(0.1); // the file's last bytes and its closing
    const tree = await ci.fsTree();
    for (const node of tree.nodes) {
      if (node.nodes === null && !(node.name in run.files)) {
        fs.writeFileSync(path.join(run.out, node.name), await ci.fsReadFile(node.name));
      }
    }
  } finally {
    sound.write(path.join(run.out, "SOUND.F32"));
    fs.writeFileSync(path.join(run.out, "RUN.TXT"), `rate ${sound.rate}\n`);
    if (!ended) await ci.exit();
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(`dosbox_x_session: ${error.message}`);
  process.exit(1);
});
