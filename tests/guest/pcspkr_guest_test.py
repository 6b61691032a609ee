#!/usr/bin/env python3
"""tones-pcspkr on a real Linux kernel: a QEMU PC whose speaker is recorded.

    pcspkr_guest_test.py --guest FOLDER --way device|console|ports [--keep DIR]

One guest boots with only the named way to the speaker open and runs the
program once per case: a pass of two tones, the quit keys, the frequencies
the kernel will not play, and every signal that ends a process sent in the
middle of a tone. It then checks what the program held open, its exit
status, the terminal modes after it, and every tone in the recording: pitch,
and sounding length against the 12 ns a busy-wait pass takes in the guest.
Exit status 77 (skipped) only when QEMU cannot start."""

import argparse
import os
import signal
import sys
import tempfile
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording  # noqa: E402
from guest import CannotStart, Guest  # noqa: E402

PASS_NS = 12  # a busy-wait pass: three instructions of 4 ns under -icount shift=2
CLOCK_HZ = 1193182  # the timer's input clock, as the kernel and QEMU count it
QEMU_MIN_COUNT = 75  # QEMU draws no wave for higher pitches than 1193182 / 75 Hz
SKIPPED = 77

PITCH_TOLERANCE = 0.002  # relative
LENGTH_TOLERANCE_S = 0.015  # a tone's recorded length against its passes or its signal
GAP_S = 0.3  # silence after each run: a speaker left on adds at least this much

PGDN = b"\x1b[6~"
ESC = b"\x1b"
ALT_C = b"\x1bc"


def passes(seconds):
    return round(seconds * 1e9 / PASS_NS)


# --- What each way plays for a frequency typed into the form.

def timer_count(frequency):
    """The count the tone routine loads: the clock over the frequency, cut to
    an integer towards zero, its two bytes from truncating division; 0 is 65536."""
    if frequency == 0:
        return 65536
    divisor = CLOCK_HZ // abs(frequency) * (1 if frequency > 0 else -1)
    low = divisor & 0xFF
    high = int(divisor / 256) & 0xFF
    return (high << 8 | low) or 65536


def kernel_count(count):
    """What the kernel's speaker driver plays for a count: it takes whole hertz
    (KIOCSOUND divides the clock by the count; the program sends the speaker
    device the same hertz), sounds only 21 to 32766 Hz, as its own count."""
    hz = CLOCK_HZ // count
    return CLOCK_HZ // hz if 20 < hz < 32767 else None


# The count each way makes the timer run, or None when it stays silent.
PLAYED_COUNT = {
    "device": kernel_count,
    "console": kernel_count,
    "ports": lambda count: count,  # the tone routine's very bytes
}


def recorded_pitch(count):
    """The timer's frequency as QEMU records it: 0 when too high to draw."""
    return CLOCK_HZ / count if count >= QEMU_MIN_COUNT else 0.0


# --- The cases: keys typed, a signal sent mid-tone, and what must follow.

@dataclass
class Case:
    name: str
    passes_typed: list  # each pass's pairs (frequency, duration in passes)
    then: bytes = ESC  # typed after the passes (by default Esc ends the program)
    signal_number: int = 0  # sent about 0.25 s into the first tone
    status: int = 0
    length_checked: bool = True
    measured: dict = field(default_factory=dict)


def keys_for(pairs):
    fields = [str(number).encode() for pair in pairs for number in pair]
    return b"\r".join(fields) + PGDN


# Every signal whose default action ends a process, but the three no program
# can handle: SIGKILL, and 32 and 33, which the C library keeps for itself.
ENDING_SIGNALS = [
    signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP,
    signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV,
    signal.SIGUSR2, signal.SIGPIPE, signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT,
    signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
    signal.SIGPWR, signal.SIGSYS,
] + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))

SIGNAL_AT_S = 0.25
LONG_TONE = passes(2.0)

# Probes of the edges of what the kernel plays: each followed by a short
# marker tone, of alternating pitch, so silent probes still leave the
# recording in order.
PROBES = [0, 19, 20, 21, 32248, 32249, -440]
PROBE_LENGTH = passes(0.4)
MARKERS = [500, 2000]
MARKER_LENGTH = passes(0.1)


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"


# QEMU's recording runs about 13 ms behind the speaker: a boot's first tone
# is recorded that much longer, and its last cut short at power-off. A tone
# before and after the cases keeps those two lengths out of the checks.
def bracket(name):
    return Case(name, [[(300, passes(0.1))]], length_checked=False)


def cases():
    found = [
        bracket("the boot's first tone"),
        Case("a pass of two tones", [[(440, passes(0.3)), (1000, passes(0.6))]]),
        Case("Esc at once", []),
        Case("Alt-C then Q during a tone", [[(700, passes(1.0))]], then=ALT_C + b"q"),
        Case("the kernel's edges",
             [[(probe, PROBE_LENGTH), (MARKERS[n % 2], MARKER_LENGTH)]
              for n, probe in enumerate(PROBES)]),
    ]
    for n, number in enumerate(ENDING_SIGNALS):
        found.append(Case(signal_name(number), [[(600 if n % 2 else 900, LONG_TONE)]],
                          then=b"", signal_number=number, status=128 + number))
    return found + [bracket("the boot's last tone")]


# --- Running a case in the guest.

def wait_at_form(guest, after_s):
    """Waits, in the guest, until the program waits for a key again: first
    for the tones' own time (asking sooner would take the CPU from them)."""
    guest.shell(f"sleep {after_s:.3f}; "
                "while read -r _ _ state _ </proc/$pid/stat && [ $state != S ]; do usleep 10000; done")


def tones_time_s(pairs):
    return sum(duration for _, duration in pairs) * PASS_NS / 1e9


def start(guest, case):
    """Starts the program on the first serial port and notes what it holds."""
    output, status = guest.shell("stty -F /dev/ttyS0 -g >/tmp/modes; start_program")
    assert status == 0, output
    wait_at_form(guest, 0)
    held, _ = guest.shell('for fd in /proc/$pid/fd/*; do readlink "$fd"; done')
    case.measured["held"] = held.split()


def signal_during_tone(guest, case, keys):
    """Types the keys of a tone and sends the case's signal into it. The
    program's CPU time at the form, and again just before the signal, say how
    long the tone sounded (the program is the guest's only busy process). The
    signal's clock starts once the keys are on their way, so a slow host
    cannot make it land before the tone."""
    guest.shell("read -r before rest </proc/$pid/schedstat")
    guest.terminal.send(keys)
    guest.shell(
        f"( sleep {SIGNAL_AT_S}; read -r at rest </proc/$pid/schedstat; "
        f"kill -{case.signal_number} $pid; echo $before $at >/tmp/cpu ) & killer=$!")


def finish(guest, case):
    """Waits for the program's end: its status, the terminal's modes, what it said."""
    output, _ = guest.shell(
        "program_status; [ -z \"$killer\" ] || wait $killer; killer=; "
        "stty -F /dev/ttyS0 -g | cmp -s - /tmp/modes && echo modes=back || echo modes=changed")
    measured = dict(line.split("=", 1) for line in output.split())
    case.measured["status"] = int(measured["status"])
    case.measured["modes"] = measured["modes"]
    case.measured["stderr"], _ = guest.shell("cat /tmp/stderr")
    if case.signal_number:
        cpu, _ = guest.shell("cat /tmp/cpu")
        before, at = (int(x) for x in cpu.split())
        case.measured["signal_after_s"] = (at - before) / 1e9


def run(guest, case):
    start(guest, case)
    # The keys of one form at a time, each pass played out before the next is sent.
    for pairs in case.passes_typed[:-1]:
        guest.terminal.send(keys_for(pairs))
        wait_at_form(guest, tones_time_s(pairs))
    keys = keys_for(case.passes_typed[-1]) if case.passes_typed else b""
    if case.signal_number:
        signal_during_tone(guest, case, keys)
    else:
        guest.terminal.send(keys)
    if case.then:
        time.sleep(0.1)  # into the first tone, if there is one
        guest.terminal.send(case.then)
    finish(guest, case)
    guest.shell(f"sleep {GAP_S}")


# --- What the way should have done, and what it did.

HELD = {  # what the program holds open for each way, as /proc shows it
    "device": lambda held: any(path.startswith("/dev/input/event") for path in held),
    "console": lambda held: "/dev/tty0" in held,
    "ports": lambda held: not any(p.startswith("/dev/input/") or p == "/dev/tty0" for p in held),
}


def expected_tones(way, case):
    """The tones the recording should hold for a case: pitch and length."""
    tones = []
    for pairs in case.passes_typed:
        for n, (frequency, duration) in enumerate(pairs):
            if n > 0 and frequency + duration <= 0:
                continue
            count = PLAYED_COUNT[way](timer_count(frequency))
            if count is None:
                continue
            length_s = duration * PASS_NS / 1e9
            if case.signal_number:
                length_s = case.measured["signal_after_s"]
            tones.append(recording.Tone(recorded_pitch(count), length_s))
    return tones


def problems_of_run(way, case):
    found = []
    measured = case.measured
    if measured["status"] != case.status:
        found.append(f"exit status {measured['status']}, not {case.status}")
    if measured["modes"] != "back":
        found.append("the terminal modes differ from before the run")
    if measured["stderr"].strip():
        found.append(f"said: {measured['stderr']}")
    if not HELD[way](measured["held"]):
        found.append(f"held {' '.join(measured['held'])}: not the {way} way")
    return found


def tone_matches(got, want, length_checked):
    return (abs(got.pitch_hz - want.pitch_hz) <= PITCH_TOLERANCE * want.pitch_hz
            and (not length_checked or abs(got.length_s - want.length_s) <= LENGTH_TOLERANCE_S))


def describe(tone):
    pitch = f"{tone.pitch_hz:9.2f} Hz" if tone.pitch_hz else "> 15.9 kHz"
    return f"{pitch} {tone.length_s * 1000:8.1f} ms"


def check(way, all_cases, recorded):
    """Prints each case with its tones, wanted and recorded; the failures."""
    failures = []
    pass_times_ns = []  # recorded length over passes, for tones played to their end
    position = 0
    for case in all_cases:
        wanted = expected_tones(way, case)
        got = recorded[position:position + len(wanted)]
        position += len(wanted)
        problems = problems_of_run(way, case)
        for n, want in enumerate(wanted):
            if n >= len(got):
                problems.append(f"tone {n + 1} wanted {describe(want)}, none recorded")
            elif not tone_matches(got[n], want, case.length_checked):
                problems.append(f"tone {n + 1} wanted {describe(want)}, recorded {describe(got[n])}")
        if case.length_checked and not case.signal_number:
            pass_times_ns += [got_tone.length_s / want.length_s * PASS_NS
                              for got_tone, want in zip(got, wanted) if want.length_s >= 0.3]
        tones = "; ".join(describe(tone) for tone in got) or "silent"
        print(f"{'FAIL' if problems else 'ok  '} {way:7} {case.name:28} {tones}")
        for problem in problems:
            print(f"       {problem}")
        failures += [f"{case.name}: {problem}" for problem in problems]
    if pass_times_ns:
        print(f"a busy-wait pass took {min(pass_times_ns):.4f} to {max(pass_times_ns):.4f} ns "
              f"of guest time ({len(pass_times_ns)} whole tones of 0.3 s and more)")
    for extra in recorded[position:]:
        failures.append(f"a tone no case played: {describe(extra)}")
        print(f"FAIL {way:7} recorded beyond every case: {describe(extra)}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--guest", required=True, help="folder with vmlinuz and initrd.img")
    parser.add_argument("--way", required=True, choices=sorted(PLAYED_COUNT))
    parser.add_argument("--keep", help="folder to keep the recording in")
    arguments = parser.parse_args()
    folder = arguments.keep or tempfile.mkdtemp(prefix="tones-guest-")
    os.makedirs(folder, exist_ok=True)
    wav_path = os.path.join(folder, f"speaker-{arguments.way}.wav")
    started = time.monotonic()
    try:
        guest = Guest(arguments.guest, wav_path)
    except CannotStart as e:
        print(f"skipped: QEMU cannot start: {e}")
        return SKIPPED
    print(f"guest booted in {time.monotonic() - started:.1f} s")
    all_cases = cases()
    try:
        guest.shell(f"open_way {arguments.way}")
        for case in all_cases:
            run(guest, case)
    finally:
        guest.power_off()
    recorded = recording.tones(wav_path)
    failures = check(arguments.way, all_cases, recorded)
    print(f"{len(all_cases)} runs, {len(recorded)} tones recorded in {wav_path}, "
          f"{time.monotonic() - started:.1f} s")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
