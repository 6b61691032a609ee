#!/usr/bin/env python3
"""TONES.COM on PCs that DOSBox cannot be: a 386 and a 486 with no coprocessor,
an 8086 and a 286, and a memory block too short for the program. DOSBox-X,
the WebAssembly build of the npm package `emulators`, runs under Node with no
display (dosbox_x_session.js); RUNNER.COM runs the program as in DOSBox.

    test_dosbox_x.py --com TONES.COM --runner RUNNER.COM --modules DIR MACHINE.CASE
    test_dosbox_x.py --list                      the names, MACHINE.CASE

MACHINE is one of MACHINES: 386 and 486 have no coprocessor, 386-387 is the
control with one. DIR holds node_modules (tests/dos/package-lock.json locks
it). Exit status 0 when the case passes, 1 when it fails, 77 when Node or
the npm package is missing (CTest reports the case as skipped).

Nothing here assumes how long a busy-wait pass takes: every case that looks
at lengths measures a pass in the same run, from a tone of known passes, and
takes its bounds from that.

The sound measured is the mixer's own capture in the emulated PC's time
(RUNNER.COM's C: DOSBox-X's integration device writes each mixed sample into
the PC's extended memory as the emulated clock makes it), not the stream the
emulator hands out while it runs: that one is taken at the host's pace, about
every 11 ms of the host's clock as much as that time is worth, so an emulator
the host held back has silence put into its tones (a 440 Hz tone heard as
four pieces with gaps of 30-55 ms, two cores busy with the whole suite),
and one that ran ahead has stretches dropped. The session waits on that
stream only to know when to type the next keys.
"""

import argparse
import array
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as harness  # noqa: E402
import test_dos  # noqa: E402

SKIPPED = 77
SESSION_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dosbox_x_session.js")
SESSION_TIMEOUT_S = 240
# The emulator's WebAssembly compiled whole before it starts. Node's default compiles it
# quickly first and again, optimised, while it runs: on a loaded machine that second
# compile held the emulator back early in a session, and its sound of that time came out
# sharp by up to 0.6 % or broken (13 cases run 3 and 4 times side by side, 2027-01-04).
NODE_FLAGS = ["--no-liftoff"]
# What a session may last in the emulated PC's time, many times what any case needs.
EMULATED_LIMIT_S = 60

# cputype and fpu of DOSBox-X's [cpu] section.
MACHINES = {
    "386": ("386", False),
    "486": ("486", False),
    "386-387": ("386", True),
    "8086": ("8086", False),
    "286": ("286", False),
}
CONTROL = "386-387"
WITHOUT_COPROCESSOR = ("386", "486")
# The PCs whose sound RUNNER.COM records from the mixer, into extended memory
# (XMS): 16 MB of memory holds a minute of it. Before the 386 the cases only
# check that the program refused and stayed silent, which the stream shows as
# well (and an 8086 has no extended memory: DOSBox-X stopped on one given 16 MB).
CAPTURED = ("386", "486")
CAPTURE_MEMSIZE_MB = 16
CYCLES = 3000
# The capture's control register when RUNNER.COM stopped it: bit 0 still on
# (cleared when the block ran full), bit 3 an error.
CAPTURE_ON = 1
CAPTURE_ERROR = 8

NO_386 = "TONES needs an 80386 or later processor."
NO_MEMORY = "TONES needs 64 KB of free memory."


class Run:
    """What one session left: the runner's files and the speaker's sound."""

    def __init__(self, folder):
        self.folder = folder
        words = open(os.path.join(folder, "STATUS.TXT")).read().split()
        if words[0] == "exec-error":
            raise harness.HarnessError(f"DOS could not start TONES.COM, error {words[1]}")
        self.status, self.termination, row, column = (int(w) for w in words)
        self.cursor = (row, column)
        self.video = open(os.path.join(folder, "SCREEN.BIN"), "rb").read()
        guard = os.path.join(folder, "GUARD.TXT")
        self.guard = open(guard).read().strip() if os.path.exists(guard) else None
        stream_rate = int(open(os.path.join(folder, "RUN.TXT")).read().split()[1])
        stream = array.array("f")
        stream.frombytes(open(os.path.join(folder, "SOUND.F32"), "rb").read())
        self.stream_rate, self.stream_peak, self.stream_samples = centred(stream, stream_rate)
        self.captured = os.path.exists(os.path.join(folder, "CAPINFO.BIN"))
        if self.captured:
            mixer_format, control = struct.unpack(
                "<II", open(os.path.join(folder, "CAPINFO.BIN"), "rb").read())
            if control & CAPTURE_ERROR or not control & CAPTURE_ON:
                raise harness.HarnessError(f"the mixer's capture stopped before the run ended "
                                           f"(control register {control:#x})")
            stereo = array.array("h")
            stereo.frombytes(open(os.path.join(folder, "SOUND.CAP"), "rb").read())
            self.rate, self.peak, self.samples = centred(stereo[0::2], mixer_format & 0xFFFFF)
        else:
            self.rate, self.peak, self.samples = (self.stream_rate, self.stream_peak,
                                                  self.stream_samples)

    def cell(self, row, column):
        offset = (row * harness.SCREEN_COLUMNS + column) * 2
        return chr(self.video[offset]), self.video[offset + 1]

    def row_text(self, row):
        return "".join(self.cell(row, c)[0] for c in range(harness.SCREEN_COLUMNS))

    def tones(self):
        tones = harness.find_tones(self.samples, self.rate) if self.peak > 0 else []
        if self.captured and self.stream_peak > 0:
            streamed = harness.find_tones(self.stream_samples, self.stream_rate)
            if len(streamed) != len(tones):
                print(f"NOTE: the emulator's stream, taken at the host's pace, had "
                      f"{len(streamed)} tones for the capture's {len(tones)}: the host held "
                      f"the emulator back (measured from the capture)")
        return tones


def centred(levels, rate):
    """The rate, the peak and the samples of a speaker's levels, which swing between
    0 and the peak: centred and scaled as the DOSBox capture's, for the harness's
    edge finder."""
    peak = max(levels, default=0)
    middle = peak / 2
    return rate, peak, array.array("h", (round((s - middle) / middle * 16000) if middle else 0
                                         for s in levels))


def chords(text):
    """Key chords for typed text: one key each, Enter as Return."""
    names = {"\n": "Return", "-": "minus", ".": "period", " ": "space"}
    return [[names.get(c, c)] for c in text]


def session(machine, files, command, steps, modules):
    cputype, fpu = MACHINES[machine]
    if cputype in CAPTURED:
        command += " C"
    folder = tempfile.mkdtemp(prefix="tones-dosbox-x-")
    try:
        settings = {
            "modules": modules, "cputype": cputype, "fpu": "true" if fpu else "false",
            "cycles": CYCLES, "files": files, "command": command,
            "wait_for_start": "START.FLG", "steps": steps, "wait_for": "DONE.FLG",
            "timeout_s": SESSION_TIMEOUT_S - 20, "emulated_limit_s": EMULATED_LIMIT_S,
            "capture_memsize_mb": CAPTURE_MEMSIZE_MB if cputype in CAPTURED else None,
            "out": folder}
        settings_path = os.path.join(folder, "run.json")
        with open(settings_path, "w") as f:
            json.dump(settings, f)
        ran = subprocess.run(["node", *NODE_FLAGS, SESSION_SCRIPT, settings_path],
                             capture_output=True, text=True, timeout=SESSION_TIMEOUT_S)
        if ran.returncode != 0:
            raise harness.HarnessError(f"the DOSBox-X session failed: {ran.stderr[-2000:]}")
        run = Run(folder)
        if cputype in CAPTURED and not run.captured:
            raise harness.HarnessError("RUNNER.COM left no capture of the mixer (no XMS "
                                       "block, no integration device, or no memory to save it)")
        return run
    finally:
        if os.environ.get("TONES_KEEP_DOSBOX_FOLDER"):
            print(f"kept {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


# ------------------------------------------------------------------ the cases
#
# Each case is a function of (machine, a function that runs a session on a
# machine with keys) returning its problems; CASES says on which machines.

# Passes typed for the tones whose lengths are compared: long enough, at any
# pass cost above a microsecond, that a period of the square wave is a small
# part of a tone.
PASSES = 15000
# What a tone lasts beyond its passes' cost, in passes, at most: the few instructions
# between opening the speaker's gate and the busy-wait, and after it.
TONE_SETUP_PASSES = 5
COST_RATIO = 10


def check_exit(run, status, screen=None, cursor=None):
    problems = []
    if run.status != status:
        problems.append(f"exit status {run.status}, expected {status}")
    if run.termination != 0:
        problems.append(f"ended by DOS termination type {run.termination}, not normally")
    if cursor and run.cursor != cursor:
        problems.append(f"cursor at {run.cursor}, expected {cursor}")
    if screen:
        problems += test_dos.check_screen(run, screen)
    return problems


def check_pitches(tones, expected_hz):
    print(f"heard: {tones}")
    if len(tones) != len(expected_hz):
        return [f"expected {len(expected_hz)} tones, heard {tones}"]
    problems = []
    for tone, want in zip(tones, expected_hz):
        if abs(tone.frequency_hz - want) > want * test_dos.PITCH_TOLERANCE:
            problems.append(f"{tone} is not {want:.3f} Hz within 0.1 %")
    return problems


def check_silence(run):
    return [] if run.peak == 0 else [f"expected silence, the speaker reached {run.peak}"]


def form_case(machine, play):
    """Esc at once: status 0, no sound, the blank form to the cell, cursor on row 23."""
    run = play("RUNNER.COM", [[["Escape"]]])
    return check_exit(run, 0, test_dos.form_screen(), (23, 0)) + check_silence(run)


TONES_TYPED = f"440\n{PASSES}\n1000\n{2 * PASSES}\n1500\n{PASSES // 2}"
TONES_HZ = [test_dos.played_hz(440), test_dos.played_hz(1000), test_dos.played_hz(1500)]


def play_tones(play):
    """The three pairs: PASSES, twice and half as many; Esc on the next form. (Unlike
    DOSBox, DOSBox-X keeps a session's first sound whole.)"""
    run = play("RUNNER.COM", [chords(TONES_TYPED) + [["Next"]], "sound_ended",
                              [["Escape"]]])
    tones = run.tones()
    problems = check_exit(run, 0, cursor=(23, 0)) + check_pitches(tones, TONES_HZ)
    return tones, problems


def pass_cost_s(tones):
    """One pass's cost, from the tone of PASSES passes, and its error bound:
    edge to edge misses up to a period at each end, plus the tone's setup."""
    tone = tones[0]
    period_s = 1 / tone.frequency_hz
    cost_s = tone.duration_s / PASSES
    return cost_s, (2 * period_s) / PASSES + TONE_SETUP_PASSES * cost_s / PASSES


def tones_case(machine, play):
    """Pitches, and the tone of twice the passes twice as long as the other."""
    tones, problems = play_tones(play)
    if problems:
        return problems
    cost_s, cost_error_s = pass_cost_s(tones)
    print(f"{machine}: a pass costs {cost_s * 1e6:.3f} us (+/- {cost_error_s * 1e6:.3f}) "
          f"at cycles=fixed {CYCLES}")
    one, two = tones[0], tones[1]
    ratio = two.duration_s / one.duration_s
    # Edge to edge, a length is short of the tone's by up to two of its periods.
    slack_s = 4 / one.frequency_hz + 2 / two.frequency_hz + TONE_SETUP_PASSES * cost_s
    tolerance = slack_s / one.duration_s
    print(f"lengths {one.duration_s:.4f} s and {two.duration_s:.4f} s: ratio {ratio:.5f}, "
          f"2 within {tolerance / 2 * 100:.3f} %")
    if abs(ratio - 2) > tolerance:
        problems.append(f"{two} does not last twice {one} (ratio {ratio:.5f})")
    return problems


def software_chosen_case(machine, play):
    """No coprocessor: the doubles in software, a pass far dearer than with one."""
    tones, problems = play_tones(play)
    control_tones, control_problems = play_tones(
        lambda command, steps: play(command, steps, machine=CONTROL))
    problems += [f"{CONTROL}: {p}" for p in control_problems]
    if problems:
        return problems
    cost_s, cost_error_s = pass_cost_s(tones)
    control_s, control_error_s = pass_cost_s(control_tones)
    least_ratio = (cost_s - cost_error_s) / (control_s + control_error_s)
    print(f"a pass: {cost_s * 1e6:.3f} us on {machine} without a coprocessor, "
          f"{control_s * 1e6:.3f} us on {CONTROL}: at least {least_ratio:.1f} times")
    if least_ratio <= COST_RATIO:
        problems.append(f"a pass on {machine} is not {COST_RATIO} times dearer than on {CONTROL}"
                        ": the two did not choose different arithmetic")
    return problems


def quit_during_tone_case(machine, play):
    """Alt-C typed while a tone plays opens the prompt after it; Q ends with 0."""
    run = play("RUNNER.COM", [chords(f"440\n{PASSES}") + [["Next"]], "sound_started",
                              [["alt", "c"]], "sound_ended", [["q"]]])
    problems = check_exit(run, 0) + check_pitches(run.tones(), [test_dos.played_hz(440)])
    prompt = run.row_text(0)[60:74]
    if prompt != "QUIT? (Q/A/I) ":
        problems.append(f"row 0 from column 60 shows {prompt!r}, not the quit prompt")
    return problems


def screen_line(run, text):
    return any(run.row_text(row).rstrip() == text for row in range(harness.SCREEN_ROWS))


# Typed after the start: Esc ends a program that runs where it should have refused.
ESCAPE_SHOULD_IT_RUN = [[["Escape"]]]


def refusal_case(machine, play):
    """Before a 386, the one-line refusal and status 1."""
    run = play("RUNNER.COM", ESCAPE_SHOULD_IT_RUN)
    problems = check_exit(run, 1) + check_silence(run)
    if not screen_line(run, NO_386):
        problems.append(f"no line {NO_386!r} on the screen")
    return problems


def short_memory_case(machine, play):
    """A memory block too short for the program: refused, and nothing past it written."""
    run = play("RUNNER.COM S", ESCAPE_SHOULD_IT_RUN)
    problems = check_exit(run, 1) + check_silence(run)
    if not screen_line(run, NO_MEMORY):
        problems.append(f"no line {NO_MEMORY!r} on the screen")
    if run.guard != "untouched":
        problems.append(f"the memory past the program's block was {run.guard}")
    return problems


CASES = {
    "form": (form_case, WITHOUT_COPROCESSOR + (CONTROL,)),
    "tones": (tones_case, WITHOUT_COPROCESSOR),
    "software_doubles_chosen": (software_chosen_case, WITHOUT_COPROCESSOR),
    "quit_during_tone": (quit_during_tone_case, WITHOUT_COPROCESSOR),
    "refusal_before_386": (refusal_case, ("8086", "286")),
    "short_memory_block": (short_memory_case, ("386", CONTROL)),
}


def case_names():
    return [f"{machine}.{name}" for name, (_, machines) in CASES.items() for machine in machines]


def session_steps(steps):
    """The session's steps from a case's: chords, or waits for the speaker's next sound
    (a form's tones are one) to start or to end."""
    counted = {"sound_started": 0, "sound_ended": 0}
    out = []
    for step in steps:
        if isinstance(step, str):
            counted[step] += 1
            out.append({step.replace("sound", "sounds"): counted[step]})
        else:
            out.append({"keys": step})
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--com")
    parser.add_argument("--runner")
    parser.add_argument("--modules", help="the folder holding node_modules")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(case_names()))
        return 0
    modules = os.path.join(os.path.abspath(args.modules), "node_modules")
    if shutil.which("node") is None or not os.path.isdir(os.path.join(modules, "emulators")):
        print(f"skipped: node or the npm package emulators is missing ({modules}); "
              "make test fetches it")
        return SKIPPED
    machine, name = args.case.split(".", 1)
    function, _ = CASES[name]
    print(f"{args.case}: {function.__doc__ or name}")
    files = {"TONES.COM": args.com, "RUNNER.COM": args.runner}

    def play(command, steps, machine=machine):
        return session(machine, files, command, session_steps(steps), modules)

    try:
        problems = function(machine, play)
    except harness.HarnessError as error:
        problems = [str(error)]
    for problem in problems:
        print(problem)
    print("passed" if not problems else "FAILED")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
