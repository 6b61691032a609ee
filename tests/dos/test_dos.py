#!/usr/bin/env python3
"""End-to-end cases of TONES.COM in DOSBox: keys in; screen, exit status,
cursor and the sound of the PC speaker out.

    test_dos.py --com TONES.COM --runner RUNNER.COM CASE   one case
    test_dos.py --com TONES-SW.COM --software-doubles ...  the same case on
                                                         the software doubles
    test_dos.py --list                                   the case names

Both builds get the same keys and must give the same screens, statuses and
pitches; only the numbers of busy-wait passes typed differ, so that each
tone lasts as long on either.

Exit status 0 when the case passes, 1 when it fails, 77 when DOSBox, Xvfb
or xdotool is not installed (CTest reports the case as skipped).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as harness  # noqa: E402

SKIPPED = 77

# The form as the program draws it: labels at column 10, fields of width 10
# at column 27 in reverse video, on rows 1-2, 4-5 and 7-8; all else blank.
LABEL_COLUMN = 10
FIELD_COLUMN = 27
FIELD_WIDTH = 10
STANDARD = 0x07
FIELD = 0x70
LABELS = {1: "Enter frequency ", 2: "      duration  ", 4: "Enter frequency ",
          5: "      duration  ", 7: "Enter frequency ", 8: "      duration  "}
FIELD_ROWS = sorted(LABELS)

# The PIT's input clock over the count 1193182 // f: the pitch the speaker
# really plays (440 -> count 2711 -> 440.126 Hz).
PIT_CLOCK_HZ = 1193181.8


def played_hz(frequency):
    return PIT_CLOCK_HZ / (1193182 // frequency)


def form_screen(fields=None, prompt=None):
    """Expected cells: {(row, column): (character, attribute)} for all 2000.
    `fields` maps a field row to the text it shows (default "0" right-aligned);
    `prompt` is text at row 0, column 60."""
    cells = {(r, c): (" ", STANDARD) for r in range(harness.SCREEN_ROWS)
             for c in range(harness.SCREEN_COLUMNS)}

    def put(row, column, text, attribute):
        for i, ch in enumerate(text):
            cells[(row, column + i)] = (ch, attribute)

    for row, label in LABELS.items():
        put(row, LABEL_COLUMN, label, STANDARD)
        put(row, FIELD_COLUMN, (fields or {}).get(row, "0".rjust(FIELD_WIDTH)), FIELD)
    if prompt:
        put(0, 60, prompt, STANDARD)
    return cells


class Case:
    """Keys to type, then what must be seen. `steps` is a list of key
    names (X keysyms, or text typed character by character) and pauses."""

    def __init__(self, summary, steps, status, screen=None, cursor=None, tones_hz=(),
                 tones_s=(), during_first_tone=None, until_exit=None, machine="svga_s3"):
        self.summary = summary
        self.machine = machine
        self.steps = steps
        self.status = status
        self.screen = screen
        self.cursor = cursor
        self.tones_hz = tones_hz
        self.tones_s = tones_s  # lengths of the tones heard, None for one not checked
        self.during_first_tone = during_first_tone  # steps typed while tone 1 plays
        self.until_exit = until_exit  # a key typed again and again, then, until the run ends


def text(s):
    return ("text", s)


def keys(*names):
    return ("keys", names)


def pause(seconds):
    return ("pause", seconds)


# One busy-wait pass at cycles=fixed 3000, where DOSBox charges a cycle an
# instruction: 7 instructions with the coprocessor, 196 in software
# (tests/dos/pass_time.py measures them).
PASS_S = {"coprocessor": 2.335e-6, "software": 65.35e-6}
# Durations typed into the form, in seconds, as passes of the build under test.
SHORT = "{short}"  # about 0.23 s
HALF = "{half}"  # about 0.47 s
LONG = "{long}"  # about 2.3 s: long enough to type behind it
DURATIONS_S = {"short": 0.23, "half": 0.47, "long": 2.3}


def durations_in_passes(arithmetic):
    return {name: str(round(seconds / PASS_S[arithmetic]))
            for name, seconds in DURATIONS_S.items()}


CASES = {
    "escape_at_once": Case(
        "Esc at once: status 0, no sound, the blank form to the cell, cursor on row 23",
        [keys("Escape")], status=0, screen=form_screen(), cursor=(23, 0)),
    "monochrome_adapter": Case(
        "on a monochrome adapter (mode 7, video memory at B000) the same form, to the cell",
        [keys("Escape")], status=0, screen=form_screen(), cursor=(23, 0), machine="hercules"),
    "zero_first_pair": Case(
        "440 and -440 sum to zero: status 0, no sound, the form stays with the cursor on row 23",
        [text("440\n-440"), keys("Next")], status=0, cursor=(23, 0),
        screen=form_screen({1: "       440", 2: "      -440"})),
    "field_extremes": Case(
        "the largest and smallest numbers a field holds, read and shown again to the digit",
        # Ten characters fill a field and leave it, as Enter does.
        [text("-999999999" "999999999\n" "9999999999" "1\n" "4294967295" "65536\n")],
        status=0, cursor=(23, 0),
        screen=form_screen({1: "-999999999", 2: " 999999999", 4: "9999999999",
                            5: "         1", 7: "4294967295", 8: "     65536"})),
    "tone_440": Case(
        "440 Hz for an audible duration plays 440.1 Hz; Esc on the next form ends with 0",
        [text("440\n" + HALF), keys("Next"), pause(0.8), keys("Escape")], status=0,
        tones_hz=[played_hz(440)], cursor=(23, 0)),
    "wrapped_count": Case(
        "18 Hz: the count 66287 wraps modulo 65536 to 751, a tone of 1588.8 Hz",
        [text("18\n" + SHORT), keys("Next"), pause(0.8), keys("Escape")], status=0,
        tones_hz=[PIT_CLOCK_HZ / (1193182 // 18 % 65536)]),
    "first_and_third_pairs": Case(
        "pairs 1 and 3 filled in, pair 2 left at zero: 440 Hz then 1000 Hz",
        [text("440\n" + SHORT + "\n\n\n1000\n" + SHORT + "\n"), pause(0.8),
         keys("Escape")], status=0, tones_hz=[played_hz(440), played_hz(1000)],
        # DOSBox leaves out the first ~28 ms of a session's speaker sound.
        tones_s=[None, DURATIONS_S["short"]]),
    "quit_prompt_abort": Case(
        "Alt-C then A: status 1, the prompt left on the screen",
        [keys("alt+c", "a")], status=1, screen=form_screen(prompt="QUIT? (Q/A/I) "),
        cursor=(0, 74)),
    "type_ahead_during_tone": Case(
        "keys typed while a tone plays fill the next form, and its Esc ends the run",
        [text("440\n" + LONG), keys("Next"), pause(0.2)], status=0,
        during_first_tone=[text("1000\n" + SHORT), keys("Next", "Escape")],
        tones_hz=[played_hz(440), played_hz(1000)], screen=form_screen(), cursor=(23, 0)),
    "bios_buffer_holds_15_keys": Case(
        "20 keys typed while a tone plays: the BIOS keeps the first 15, the room its buffer "
        "has, and the next form gets them in order; Esc, typed until one lands, ends the run",
        [text("440\n" + LONG), keys("Next"), pause(0.2)], status=0,
        during_first_tone=[text("\n\n" + "1234567890" + "12345678")], until_exit="Escape",
        tones_hz=[played_hz(440)], cursor=(23, 0),
        screen=form_screen({4: "1234567890", 5: "123       "})),
}

PITCH_TOLERANCE = 0.001  # 0.1 %
# The passes typed take their time only on the arithmetic they were counted for: on the
# other a tone lasts 28 times as long or as short. DOSBox's wave capture runs on its own
# clock, so the host's load does not change what it records.
LENGTH_TOLERANCE = 0.15


def run_steps(box, steps, durations):
    for kind, value in steps:
        if kind == "text":
            box.type_text(value.format(**durations))
        elif kind == "keys":
            box.keys(*value)
        else:
            box.pause(value)


def check_screen(result, expected):
    wrong = []
    for (row, column), want in sorted(expected.items()):
        got = result.cell(row, column)
        if got != want:
            wrong.append(f"  row {row} column {column}: {got!r}, expected {want!r}")
    if wrong:
        shown = "\n".join(f"  {r:2} |{result.row_text(r)}|" for r in range(10))
        return [f"{len(wrong)} cells differ:"] + wrong[:20] + ["screen rows 0-9:", shown]
    return []


def check_tones(result, expected_hz, expected_s):
    if result.samples is None:
        return ["no wave capture was written"]
    samples, rate = result.samples, result.rate
    if len(samples) < rate // 10:
        return [f"the capture is only {len(samples)} samples long"]
    tones = harness.find_tones(samples, rate)
    print(f"heard: {tones}")
    problems = []
    if not expected_hz and harness.peak_level(samples) != 0:
        problems.append(f"expected silence, the capture peaks at {harness.peak_level(samples)}")
    if len(tones) != len(expected_hz):
        problems.append(f"expected {len(expected_hz)} tones, heard {tones}")
        return problems
    for tone, want in zip(tones, expected_hz):
        if abs(tone.frequency_hz - want) > want * PITCH_TOLERANCE:
            problems.append(f"{tone} is not {want:.3f} Hz within 0.1 %")
    for tone, want in zip(tones, expected_s):
        if want is not None and abs(tone.duration_s - want) > want * LENGTH_TOLERANCE:
            problems.append(f"{tone} does not last {want} s within 15 %")
    return problems


def run_case(case, com, runner, durations):
    problems = []
    with harness.DosBox(com, runner, machine=case.machine) as box:
        box.start_wave_capture()
        run_steps(box, case.steps, durations)
        if case.during_first_tone:
            started = time.monotonic()
            run_steps(box, case.during_first_tone, durations)
            typing_s = time.monotonic() - started + 0.2
            print(f"typed during tone 1 in {typing_s:.2f} s")
        if case.until_exit:
            box.key_until_exit(case.until_exit)
        result = box.wait_for_exit()
    if result.status != case.status:
        problems.append(f"exit status {result.status}, expected {case.status}")
    if result.termination != 0:
        problems.append(f"ended by DOS termination type {result.termination}, not normally")
    if case.cursor and result.cursor != case.cursor:
        problems.append(f"cursor at {result.cursor}, expected {case.cursor}")
    if case.screen:
        problems += check_screen(result, case.screen)
    if case.tones_hz is not None:
        problems += check_tones(result, case.tones_hz, case.tones_s)
    if case.during_first_tone:
        # The case shows type-ahead only if the typing ended inside tone 1, and a run whose
        # typing outlasted it shows nothing, passed or failed: keys typed after the tone
        # reach the next form one at a time and never fill the BIOS's buffer. The tone's
        # length is in DOSBox's time, which a busy host only slows against the wall clock,
        # so a tone longer than the typing certainly outlasted it.
        first = harness.find_tones(result.samples or [], result.rate)[:1]
        if first and first[0].duration_s <= typing_s:
            raise TypedTooSlowly(f"typing took {typing_s:.2f} s, longer than the first tone "
                                 f"{first[0]}" + (f" ({len(problems)} problems set aside)"
                                                  if problems else ""))
    return problems


class TypedTooSlowly(Exception):
    """The keys meant for type-ahead took longer to type than the tone they were typed in
    lasted: the run shows nothing, and a longer tone is tried."""


# How many times the long tone is made twice as long when typing outlasted it.
LONGER_TONE_TRIES = 3


def run_case_typed_in_time(case, com, runner, durations):
    """run_case, the long tone doubled each time the typing outlasted it."""
    for _ in range(LONGER_TONE_TRIES):
        try:
            return run_case(case, com, runner, durations)
        except TypedTooSlowly as slow:
            print(f"{slow} ({durations['long']} passes); again with a tone twice as long")
            last_passes = durations["long"]
            durations = dict(durations, long=str(2 * int(last_passes)))
    return [f"typing outlasted the first tone {LONGER_TONE_TRIES} times, the last of "
            f"{last_passes} passes"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--com")
    parser.add_argument("--runner")
    parser.add_argument("--software-doubles", action="store_true",
                        help="the program is the build without a coprocessor")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(CASES))
        return 0
    missing = harness.missing_tools()
    if missing:
        print(f"skipped: {' '.join(missing)} not installed (scripts/install-deps installs them)")
        return SKIPPED
    case = CASES[args.case]
    print(f"{args.case}: {case.summary}")
    arithmetic = "software" if args.software_doubles else "coprocessor"
    problems = run_case_typed_in_time(case, args.com, args.runner,
                                      durations_in_passes(arithmetic))
    for problem in problems:
        print(problem)
    print("passed" if not problems else "FAILED")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
