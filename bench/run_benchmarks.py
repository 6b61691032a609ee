#!/usr/bin/env python3
"""Runs every benchmark of tones and prints one Markdown table of figures.

Each section is a function returning rows (what, figure, peer, target, met).
A section whose program is not built says so in its row instead of a figure.

    run_benchmarks.py [--build DIR] [--only SECTION ...]
"""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import terminal_bench  # noqa: E402  (beside this file)
import sound_bench  # noqa: E402


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def met(ok):
    return "yes" if ok else "NO"


# ---- Tone routine ---------------------------------------------------------------------

def busy_wait_rows(build):
    bench = os.path.join(build, "bench", "busy_wait_bench")
    if not os.path.exists(bench):
        return [("busy-wait pass, host", "not built", "", "", "")]
    out = run([bench]).stdout
    ns = float(re.search(r"ns_per_pass (\S+)", out).group(1))
    per_s = float(re.search(r"passes_per_second (\S+)", out).group(1))
    rows = [("busy-wait pass, host (ns)", f"{ns:.3f}", "", "", ""),
            ("busy-wait passes per second, host", f"{per_s:.3g}", "", "", "")]
    counts = []
    for passes in (1_000_000, 2_000_000):
        out_file = f"/tmp/tones-callgrind.{os.getpid()}.{passes}"
        result = run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                      bench, str(passes)])
        match = re.search(r"Collected : (\d+)", result.stderr)
        if os.path.exists(out_file):
            os.remove(out_file)
        if not match:
            return rows + [("instructions per pass, host", "valgrind failed", "", "<= 4", "")]
        counts.append(int(match.group(1)))
    per_pass = (counts[1] - counts[0]) / 1_000_000
    rows.append(("instructions per pass, host (callgrind, 2M - 1M passes)", f"{per_pass:.3f}",
                 "", "<= 4", met(per_pass <= 4)))
    return rows


# The DOS build's two copies of tone::busy_wait (platform/dos/CMakeLists.txt), as start-up
# chooses between them, and the most instructions the coprocessor's loop may take: the
# inline x87 pass, no helper called.
BUSY_WAIT_COPIES = (("x87_busy_wait", "with a coprocessor", 7),
                    ("soft_busy_wait", "in software, the helpers' own not counted", None))


def loop_instructions(disassembly, symbol):
    """The instructions of a busy-wait's loop: from a backward jump's target to the jump."""
    body = re.search(r"<%s>:\n(.*?)(?:\n\n|\Z)" % symbol, disassembly, re.S)
    if not body:
        return None
    lines = [re.match(r"\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(\S.*)", line)
             for line in body.group(1).splitlines()]
    instructions = [(int(m.group(1), 16), m.group(2)) for m in lines if m]
    for index, (address, text) in enumerate(instructions):
        jump = re.match(r"jmp\w*\s+([0-9a-f]+)\b", text)
        if jump and int(jump.group(1), 16) < address:
            target = int(jump.group(1), 16)
            return [t for a, t in instructions[:index + 1] if a >= target]
    return None


def dos_rows(build):
    """Each busy-wait's own loop from the disassembly, then a whole pass each way as DOSBox
    runs it: at cycles=fixed N it charges a cycle an instruction, so the time of a pass
    times N/1000 cycles a microsecond is its count of instructions, the helpers' included.
    With a coprocessor the loop is the whole pass."""
    dos = os.path.join(build, "dos")
    elf = os.path.join(dos, "tones_dos.elf")
    if not os.path.exists(elf):
        return [("instructions per pass, DOS", "not built", "", "", "")]
    disassembly = run(["objdump", "-d", "-M", "i8086", elf]).stdout
    rows = []
    for symbol, way, most in BUSY_WAIT_COPIES:
        loop = loop_instructions(disassembly, symbol)
        if loop is None:
            rows.append((f"busy-wait loop, DOS {way}", "loop not found", "", "", "NO"))
            continue
        names = "; ".join(t.split()[0] for t in loop)
        row = (f"busy-wait loop, DOS {way} (objdump -M i8086: {names})", str(len(loop)), "")
        if most is None:
            rows.append(row + ("", ""))
        else:
            calls = any(t.startswith("call") for t in loop)
            rows.append(row + (f"<= {most}, no call", met(len(loop) <= most and not calls)))
    runner = os.path.join(build, "tests", "dos", "RUNNER.COM")
    for com, way in (("TONES.COM", "with a coprocessor"), ("TONES-SW.COM", "in software")):
        path = os.path.join(dos, com)
        if not os.path.exists(path):
            continue
        rows.append((f"{com} size (bytes)", str(os.path.getsize(path)), "", "<= 8192",
                     met(os.path.getsize(path) <= 8192)))
        result = run([sys.executable, os.path.join(SOURCE, "tests", "dos", "pass_time.py"),
                      "--com", path, "--runner", runner])
        match = re.search(r"cycles=fixed (\d+): (\S+) us a pass", result.stdout)
        if not match:
            rows.append((f"instructions per pass, DOS {way}", "DOSBox failed", "", "", ""))
            continue
        cycles, us = int(match.group(1)), float(match.group(2))
        rows.append((f"busy-wait pass, DOSBox at cycles=fixed {cycles}, {way} (us)",
                     f"{us:.2f}", "", "", ""))
        rows.append((f"instructions per pass, DOS {way} (DOSBox: us x cycles/us)",
                     f"{us * cycles / 1000:.1f}", "", "", ""))
    return rows


# ---- Emulated speaker -----------------------------------------------------------------

def speaker_figures(build):
    """The offline figures; the block and delay come from the sound output's own header,
    which the benchmark includes."""
    bench = os.path.join(build, "bench", "speaker_bench")
    if not os.path.exists(bench):
        return None
    out = run([bench]).stdout
    return dict(line.split() for line in out.splitlines())


def speaker_rows(build):
    f = speaker_figures(build)
    if f is None:
        return [("emulated speaker", "not built", "", "", "")]
    delay_ms, block = int(f["delay_ns"]) / 1e6, int(f["block_samples"])
    alias, alias16 = float(f["alias_db"]), float(f["alias_16bit_db"])
    pulse = float(f["pulse_worst_error_percent"])
    latency, jitter = float(f["latency_worst_ms"]), float(f["jitter_worst_ms"])
    return [
        ("aliasing, count 239 (4992 Hz) at 48 kHz, 20 Hz-20 kHz (dB)", f"{alias:.1f}",
         "point sampling %s; measurement floor %s" % (f["alias_point_sampled_db"],
                                                      f["alias_floor_db"]),
         "<= -80", met(alias <= -80)),
        ("aliasing, the same after 16-bit output (dB)", f"{alias16:.1f}",
         "16-bit rounding is the floor here", "<= -80", met(alias16 <= -80)),
        ("pulse energy, 1-20 ticks x %d sub-sample offsets, worst error (%%)"
         % (int(f["pulse_cases"]) // 20), f"{pulse:+.4f}", "", "within 1", met(abs(pulse) <= 1)),
        ("latency, port write to its edge, offline (ms; least delay %.1f ms, %d-sample "
         "blocks, device buffer not included)" % (delay_ms, block), f"{latency:.2f}", "",
         "<= 15", met(latency <= 15)),
        ("latency jitter, offline, peak to peak, callbacks +-1 ms, clock 0 and +100 ppm (ms)",
         f"{jitter:.3f}", "", "<= 1", met(jitter <= 1)),
    ] + pitch_rows(f) + [
        ("rendering cost, x real time on one core, counts 1193 / 239 / 50",
         "%s / %s / %s" % (f["realtime_multiple_1193"], f["realtime_multiple_239"],
                           f["realtime_multiple_50"]), "", "", ""),
    ]


PITCH_COUNTS = ("2711", "1193", "239", "751", "0")


def pitch_rows(f):
    rows = []
    for count in PITCH_COUNTS:
        error = float(f["pitch_%s_error_percent" % count])
        rows.append(("pitch, count %s (Hz; error %.1e %%)" % (count, error),
                     f["pitch_%s_hz" % count], "1193181.8/%s = %s" % (
                         count if count != "0" else "65536", f["pitch_%s_ideal_hz" % count]),
                     "within 0.01%", met(abs(error) <= 0.01)))
    return rows


# ---- Terminal -------------------------------------------------------------------------

XTERM = {"TERM": "xterm-256color"}
TMUX_TERM = {"TERM": "tmux-256color"}
WITH_SOUND = dict(XTERM, SDL_AUDIODRIVER="dummy")
NO_SOUND = dict(XTERM, SDL_AUDIODRIVER="none")  # no such driver: the program runs silently


def disk_sound(directory):
    return dict(XTERM, SDL_AUDIODRIVER="disk",
                SDL_DISKAUDIOFILE=os.path.join(directory, "tones-bench.raw"))


def fmt(value, digits=0):
    return f"{value:.{digits}f}"


def terminal_rows(build):
    tones = os.path.join(build, "tones")
    if not os.path.exists(tones):
        return [("terminal", "build/tones not built", "", "", "")]
    missing = [p for p in ("tmux", "dialog", "whiptail") if not shutil.which(p)]
    if missing:
        return [("terminal", "missing: " + ", ".join(missing), "", "", "")]
    t = terminal_bench.median_figures([tones], WITH_SOUND, settled_idle=True)
    d = terminal_bench.median_figures(terminal_bench.DIALOG_FORM, XTERM)
    d_tmux = terminal_bench.median_figures(terminal_bench.DIALOG_FORM, TMUX_TERM, typing=False)
    w = terminal_bench.median_figures(terminal_bench.WHIPTAIL_BOX, XTERM)
    digits = "+".join(str(b) for b in t["digit_bytes"])
    dialog_digits = "+".join(str(b) for b in d["digit_bytes"])
    rows = [
        ("Esc to exit (ms, median of %d)" % terminal_bench.RUNS, fmt(t["esc_ms"], 1),
         "dialog --form %s; whiptail --inputbox %s" % (fmt(d["esc_ms"]), fmt(w["esc_ms"])),
         "<= 45", met(t["esc_ms"] <= 45)),
        ("first frame (bytes)", fmt(t["first_frame_bytes"]),
         "dialog %s (xterm-256color), %s (tmux-256color); whiptail --inputbox %s"
         % (fmt(d["first_frame_bytes"]), fmt(d_tmux["first_frame_bytes"]),
            fmt(w["first_frame_bytes"])),
         "<= 300", met(t["first_frame_bytes"] <= 300)),
        ('bytes per typed digit, "1234" (%s)' % digits, fmt(t["bytes_per_digit"], 2),
         "dialog %s (%s)" % (fmt(d["bytes_per_digit"], 2), dialog_digits),
         "<= 8", met(t["bytes_per_digit"] <= 8)),
    ]
    rows += idle_rows(t, d, w)
    hang_ms, hang_ticks = terminal_bench.hang_up_figures([tones], WITH_SOUND)
    dialog_ms, _ = terminal_bench.hang_up_figures(terminal_bench.DIALOG_FORM, XTERM)
    rows.append(("terminal closed to the process's end (ms, median; CPU ticks meanwhile)",
                 "%s; %d ticks" % (fmt(hang_ms, 1), hang_ticks), "dialog %s" % fmt(dialog_ms, 1),
                 "<= 100, 0", met(hang_ms <= 100 and hang_ticks == 0)))
    term_ms = terminal_bench.signal_during_tone_figures([tones], WITH_SOUND, signal.SIGTERM)
    rows.append(("SIGTERM during a tone to the process's end, the sound with it (ms, median)",
                 fmt(term_ms, 1), "", "<= 50", met(term_ms <= 50)))
    rows += memory_rows(tones)
    return rows


def idle_rows(t, d, w):
    peers = "dialog %s ms, %s; whiptail %s ms, %s" % (
        fmt(d["idle_cpu_ms"]), fmt(d["idle_switches"]), fmt(w["idle_cpu_ms"]),
        fmt(w["idle_switches"]))
    first_ok = t["idle_cpu_ms"] == 0 and t["idle_switches"] == 0
    settled_ok = t["settled_cpu_ms"] == 0 and t["settled_switches"] == 0
    return [
        ("idle, the 5 s from the form's appearance (CPU ms, context switches, all threads)",
         "%s ms, %s" % (fmt(t["idle_cpu_ms"]), fmt(t["idle_switches"])), peers, "0, 0",
         met(first_ok) + ("" if first_ok else ": the sound device stays open 1 s after start")),
        ("idle, the next 5 s at the form", "%s ms, %s" % (fmt(t["settled_cpu_ms"]),
                                                          fmt(t["settled_switches"])),
         peers, "0, 0", met(settled_ok)),
    ]


def memory_rows(tones):
    directory = tempfile.mkdtemp(prefix="tones-disk-")
    try:
        dummy = terminal_bench.median_rss_mb([tones], WITH_SOUND)
        disk = terminal_bench.median_rss_mb([tones], disk_sound(directory))
        silent = terminal_bench.median_rss_mb([tones], NO_SOUND)
        dialog = terminal_bench.median_rss_mb(terminal_bench.DIALOG_FORM, XTERM)
        whiptail = terminal_bench.median_rss_mb(terminal_bench.WHIPTAIL_BOX, XTERM)
        at_form = terminal_bench.memory_at_form([tones], WITH_SOUND)
        at_form_silent = terminal_bench.memory_at_form([tones], NO_SOUND)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    peers = "dialog %.1f; whiptail %.1f" % (dialog, whiptail)
    why = ": %d shared libraries mapped at start, SDL2 and its dependencies %.1f MB at the form" % (
        at_form[2], at_form[3]["SDL2"] / 1024.0 + at_form[3][terminal_bench.OTHER_LIBRARIES] / 1024.0)
    return [
        ("peak RSS, sound through SDL's dummy driver (MB, /usr/bin/time -v)", f"{dummy:.1f}",
         peers, "<= 8", met(dummy <= 8) + ("" if dummy <= 8 else why)),
        ("peak RSS, SDL's disk driver (MB)", f"{disk:.1f}", peers, "<= 8",
         met(disk <= 8) + ("" if disk <= 8 else why)),
        ("peak RSS, no sound device (MB)", f"{silent:.1f}", peers, "", ""),
        ("RSS at the form by mapping, dummy driver (MB)",
         terminal_bench.describe_memory(*at_form), "", "", ""),
        ("RSS at the form by mapping, no sound device (MB)",
         terminal_bench.describe_memory(*at_form_silent), "", "", ""),
    ]


# ---- The page ------------------------------------------------------------------------

def web_rows(build):
    """The page in headless Chromium (bench/web_bench.mjs): one JSON row a line."""
    web_build = os.path.join(SOURCE, "build-web")
    if not os.path.exists(os.path.join(web_build, "site", "index.html")):
        return [("page", "not built (make web)", "", "", "")]
    environment = dict(os.environ, TONES_SITE=os.path.join(web_build, "site"),
                       TONES_NPM_DIR=os.path.join(web_build, "npm"))
    result = run(["node", os.path.join(HERE, "web_bench.mjs")], env=environment)
    if result.returncode != 0:
        return [("page", "failed: " + (result.stdout + result.stderr).strip()[-200:], "", "", "")]
    return [tuple(json.loads(line)) for line in result.stdout.splitlines() if line.startswith("[")]


SECTIONS = {"terminal": terminal_rows, "sound": sound_bench.rows, "speaker": speaker_rows,
            "tone": busy_wait_rows, "dos": dos_rows, "web": web_rows}


def machine():
    with open("/proc/cpuinfo") as f:
        model = re.search(r"^model name\s*:\s*(.*)$", f.read(), re.M)
    return "%s, %d CPUs" % (model.group(1) if model else "unknown CPU", os.cpu_count())


def print_table(rows):
    header = ("benchmark", "tones", "peer", "target", "met")
    rows = [tuple(str(c).replace("|", "/") for c in r) for r in rows]
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(5)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--only", nargs="*", choices=list(SECTIONS), default=list(SECTIONS))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    rows = []
    for name in args.only:
        rows.extend(SECTIONS[name](build))
    print("%s, %s, `make bench` (python3 bench/run_benchmarks.py --build %s)\n"
          % (datetime.date.today().isoformat(), machine(), args.build))
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
