"""Benchmarks of build/tones' sound through real sound servers, and of its start.

Servers (tests/sound/sound_servers.py): each started in a private runtime directory with a
null sink, its monitor recorded, build/tones driven in tmux with the port-write probe
preloaded; each server twice, side by side: through the server's own stream (no
SDL_AUDIODRIVER, as a user gets it) and through SDL2 (SDL_AUDIODRIVER set). Three sessions
a server and way:
- passes of three tones, idle and then with every core busy: dropouts (runs of 0.5 ms or
  more near zero inside the tones), each tone's length against the time between its gate
  writes (the first after an opening on its own), and the spread of port-write-to-sound
  moments within each run of adjacent tones (the recording's own clock is steady only
  while the set of streams stays the same);
- the sink held at a steady latency by another client (a silent stream on PulseAudio, a
  forced quantum on PipeWire), so that the recording's clock maps onto CLOCK_MONOTONIC:
  port write to sound, and its peak to peak over a minute of tone;
- the sink held again, passes each after a rest of 2 s at the form and each followed at once
  by another: key to first sound after the rest and on the pass that follows, then the
  CPU time and context switches of all the program's threads over 10 s at the idle form.
Plain ALSA, no server: the default device a file plugin into a FIFO that the test's card
(tests/sound/alsa_card.py) reads at a card's pace; the card's FIFO stays full, so its
delays include it.
Start: spawn to the last byte of the first frame in an 80 x 25 pty, beside dialog --form.
"""
import os
import pty
import select
import statistics
import subprocess
import sys
import time
import fcntl
import struct
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "sound"))
import alsa_card  # noqa: E402
import terminal_bench  # noqa: E402
import sound_servers as ss  # noqa: E402
import server_sound_e2e as e2e  # noqa: E402

PASSES_IDLE = 4
PASSES_LOADED = 4
HELD_PASSES = 30                # the first after an opening, then 29 of about 2 s: a minute
HELD_TONE_PASSES = "999999999"  # the most a field holds: about 1.2 s a tone here
RESTED_PASSES = 5               # each after a rest of REST_S, then one at once after it
REST_S = 2.0
IDLE_FORM_S = 10.0

# Each server's ways, in the table's order: its own stream, then SDL2 through the driver
# a user would name for it.
WAYS = {"pulseaudio": [None, "pulseaudio"], "pipewire": [None, "pipewire"],
        "pipewire_pulse_layer": [None, "pulseaudio"], "plain_alsa": [None]}
SPAWN_RUNS = 15
FRAME_REST_S = 0.3


def spawn_to_first_frame_ms(command, environment):
    """Median over SPAWN_RUNS of the time from spawn to the last byte written before the
    output rests: the first complete frame."""
    times = []
    for _ in range(SPAWN_RUNS):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        started = time.monotonic_ns()
        child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                 env=environment, start_new_session=True,
                                 preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        last = None
        while True:
            ready = select.select([master], [], [], FRAME_REST_S)[0]
            if not ready:
                if last is not None:
                    break
                continue
            try:
                if not os.read(master, 65536):
                    break
            except OSError:
                break
            last = time.monotonic_ns()
        times.append((last - started) / 1e6)
        child.kill()
        child.wait()
        os.close(master)
    return statistics.median(times)


def session(binary, probe, server, passes_idle, passes_loaded, keys_at,
            tone_passes=e2e.PASS_DURATION_KEYS, sdl_driver=None):
    def play(pane):
        for number in range(passes_idle + passes_loaded):
            if tone_passes != e2e.PASS_DURATION_KEYS:
                if number == 0:
                    keys_at.append(e2e.type_pass(pane))
                else:
                    e2e.type_pass(pane, passes=tone_passes)
                continue
            if number == passes_idle:
                time.sleep(1.5)  # the device closes: the loaded passes start with an opening
                busy = ss.busy_cores()
                time.sleep(0.3)
            if number in (0, passes_idle):
                keys_at.append(e2e.type_pass(pane))
            else:
                e2e.type_pass(pane)
        if passes_loaded:
            ss.release_cores(busy)
        return passes_idle + passes_loaded
    return e2e.played_run(binary, probe, server, play, sdl_driver)


def measure_idle_form(pane, idle):
    """The idle form's CPU time (ms) and context switches over IDLE_FORM_S, of all the
    program's threads, from REST_S after its last sound, into `idle`."""
    pid = pane.program_pid()
    time.sleep(REST_S)  # the sound at rest
    ticks, switches = terminal_bench.cpu_ticks(pid), terminal_bench.thread_switches(pid)
    time.sleep(IDLE_FORM_S)
    after = terminal_bench.thread_switches(pid)
    idle["cpu_ms"] = (terminal_bench.cpu_ticks(pid) - ticks) * 1000 / os.sysconf("SC_CLK_TCK")
    idle["switches"] = sum(count - switches.get(task, 0) for task, count in after.items())


def rested_session(binary, probe, server, keys_at, idle, sdl_driver=None):
    """Passes each after a rest at the form and each followed at once by another; then the
    idle form's CPU time (ms) and context switches over IDLE_FORM_S, into `idle`."""
    def play(pane):
        for _ in range(RESTED_PASSES):
            time.sleep(REST_S)
            keys_at.append(e2e.type_pass(pane))
            keys_at.append(e2e.type_pass(pane))
        measure_idle_form(pane, idle)
        return 2 * RESTED_PASSES
    return e2e.played_run(binary, probe, server, play, sdl_driver)


def pass_key_to_sound_ms(tones, keys, pass_index):
    first = tones[pass_index * len(ss.PASS_COUNTS)]
    return (first["on_ns"] + first["latency_s"] * 1e9 - keys[pass_index]) / 1e6


def server_rows(binary, probe, kind, sdl_driver=None):
    rows = []
    try:
        server = ss.SERVERS[kind]()
        server.__enter__()
    except ss.Unavailable as why:
        return [("%s: not measured" % kind, str(why), "", "", "")]
    try:
        keys = []
        spans, tones, dropouts, _ = session(binary, probe, server, PASSES_IDLE, PASSES_LOADED,
                                            keys, sdl_driver=sdl_driver)
        underruns = server.underruns()
        per_pass = 3
        idle = tones[:PASSES_IDLE * per_pass]
        loaded = tones[PASSES_IDLE * per_pass:]
        split = idle[-1]["start_s"] + idle[-1]["length_s"]
        idle_drops = [d for d in dropouts if d[0] / ss.SAMPLE_RATE_HZ < split]
        loaded_drops = [d for d in dropouts if d[0] / ss.SAMPLE_RATE_HZ >= split]
        idle_minutes = sum(t["length_s"] for t in idle) / 60
        loaded_minutes = sum(t["length_s"] for t in loaded) / 60
        errors = [abs(t["length_s"] - ss.written_length_s(t)) * 1e3 for t in tones]
        first_errors = [abs(t["length_s"] - ss.written_length_s(t)) * 1e3
                        for t in (idle[0], loaded[0])]
        runs, current = [], []
        for tone in tones:
            if tone["first_of_run"] and current:
                runs.append(current)
                current = []
            current.append(tone["latency_s"] * 1e3)
        runs.append(current)
        jitter = max(max(r) - min(r) for r in runs)
        name = server.name + (", SDL2's %s driver" % sdl_driver if sdl_driver else
                               "" if isinstance(server, ss.PlainAlsa) else ", own stream")
        rows += [
            ("%s: dropouts per minute of tone, idle / all cores busy%s" % (
                name, "" if underruns is None else " (server's own underrun count %d)"
                % underruns),
             "%.1f / %.1f" % (len(idle_drops) / idle_minutes, len(loaded_drops) / loaded_minutes),
             "", "0", ss_met(not dropouts)),
            ("%s: tone length against its gate writes, worst (ms; %d tones); first after an "
             "opening" % (name, len(tones)), "%.2f; %.2f" % (max(errors), max(first_errors)),
             "", "<= 2", ss_met(max(errors) <= 2)),
            ("%s: port write to sound, spread within a pass (ms, worst pass)"
             % name, "%.2f" % jitter, "", "<= 2", ss_met(jitter <= 2)),
        ]
        # Natively, PipeWire's graph then runs at the cycle each way asks for: the program's
        # own stream 256 samples, SDL2's driver 512.
        if isinstance(server, ss.PulseAudio):
            # Its monitor keeps what the sink had rendered when a stream joins and the sink
            # rewinds: the recording's clock jumps, holder or not. The idle form still counts.
            rows.append(("%s: port write to sound, key to first sound" % name,
                         "not measured: the monitor's clock jumps here", "", "", ""))
            idle = {}
            rested_session(binary, probe, server, [], idle, sdl_driver)
            rows.append(idle_row(name, idle))
            return rows
        holder = server.hold_steady(512 if sdl_driver else 256)
        try:
            time.sleep(0.5)
            keys = []
            _, held, _, _ = session(binary, probe, server, HELD_PASSES, 0, keys,
                                    tone_passes=HELD_TONE_PASSES, sdl_driver=sdl_driver)
            rested_keys, idle = [], {}
            _, rested, _, _ = rested_session(binary, probe, server, rested_keys, idle,
                                             sdl_driver)
        finally:
            if holder:
                holder.kill()
                holder.wait()
        opening = held[0]["latency_s"] * 1e3
        steady = statistics.median(t["latency_s"] * 1e3 for t in held[3:])
        spread_held = max(t["latency_s"] for t in held[3:]) - min(t["latency_s"] for t in held[3:])
        key_to_sound_ms = (held[0]["on_ns"] + held[0]["latency_s"] * 1e9 - keys[0]) / 1e6
        figures = "%.1f; %.1f; %.2f" % (steady, opening, spread_held * 1e3)
        seconds = sum(t["length_s"] for t in held[3:])
        if isinstance(server, ss.PlainAlsa):
            # The test card's FIFO stays full, so its size stands in every delay here: only
            # the steadiness is the program's.
            fifo_ms = alsa_card.PIPE_BYTES / alsa_card.FRAME_BYTES / ss.SAMPLE_RATE_HZ * 1e3
            rows += [
                ("%s, test card: port write to sound while open; after an opening; peak to "
                 "peak over %.0f s of tone (ms; %.0f ms of each delay is the card's FIFO)"
                 % (name, seconds, fifo_ms), figures, "", "; ; <= 2",
                 ss_met(spread_held * 1e3 <= 2)),
                ("%s, test card: key to first sound, first pass (ms; the FIFO's included)"
                 % name, "%.1f" % key_to_sound_ms, "", "", ""),
                idle_row(name, idle),
            ]
            return rows
        after_rest = [pass_key_to_sound_ms(rested, rested_keys, 2 * i)
                      for i in range(RESTED_PASSES)]
        at_once = [pass_key_to_sound_ms(rested, rested_keys, 2 * i + 1)
                   for i in range(RESTED_PASSES)]
        rows += [
            ("%s, sink held steady: port write to sound while open; after an opening; "
             "peak to peak over %.0f s of tone (ms)" % (name, seconds),
             figures, "", "<= 20; ; <= 1", ss_met(steady <= 20 and spread_held * 1e3 <= 1)),
            ("%s, sink held steady: key to first sound, first pass (ms)" % name,
             "%.1f" % key_to_sound_ms, "", "", ""),
            ("%s, sink held steady: key to first sound after %.0f s at the form; on a pass at "
             "once after it (ms, worst of %d; each)" % (name, REST_S, RESTED_PASSES),
             "%.1f; %.1f (%s; %s)" % (max(after_rest), max(at_once),
                                      " ".join("%.1f" % v for v in after_rest),
                                      " ".join("%.1f" % v for v in at_once)),
             "", "<= 30; <= 30", ss_met(max(after_rest + at_once) <= 30)),
            idle_row(name, idle),
        ]
    except Exception as failure:  # a measurement that broke: say so in the table
        rows.append(("%s: measurement failed" % kind, str(failure)[:120], "", "", "NO"))
    finally:
        server.close()
    return rows


def idle_row(name, idle):
    return ("%s: idle form, %.0f s after sound, for %.0f s (CPU ms, context switches, all "
            "threads)" % (name, REST_S, IDLE_FORM_S),
            "%.0f ms, %d" % (idle["cpu_ms"], idle["switches"]), "", "0, 0",
            ss_met(idle["cpu_ms"] == 0 and idle["switches"] == 0))


def ss_met(ok):
    return "yes" if ok else "NO"


def start_rows(binary):
    environment = dict(os.environ, TERM="xterm-256color")
    environment.pop("SDL_AUDIODRIVER", None)
    tones_ms = spawn_to_first_frame_ms([binary], environment)
    dialog_ms = spawn_to_first_frame_ms(
        ["dialog", "--form", "tones", "12", "60", "6"] + [
            item for row, label in enumerate(["Enter frequency", "duration"] * 3, start=1)
            for item in (label, str(row), "1", "0", str(row), "20", "12", "0")], environment)
    return [("spawn to first frame, 80 x 25 pty, this machine's sound set-up (ms, median of %d)"
             % SPAWN_RUNS, "%.1f" % tones_ms, "dialog --form %.1f" % dialog_ms,
             "<= dialog", ss_met(tones_ms <= dialog_ms + 0.5))]


# Key to first sound after a rest, by what holds the server's graph: nothing (the only other
# client a recorder at 50 ms, so PipeWire's graph rests at long cycles and changes its cycle
# when the program's stream runs), or a cycle forced on every client.
WAKE_RESTS = 3
FREE_RECORDER_MS = 50
THINK_S = 0.5  # the fields typed this long before the key that starts the pass
GRAPH_HOLDS = [("the graph left free", None), ("held at 256", 256), ("held at 2048", 2048)]
WAKE_WAYS = {"pulseaudio": [None, "pulseaudio"], "pipewire": [None, "pipewire"],
             "pipewire_pulse_layer": [None, "pulseaudio"],
             "pulse_socket_alone": [None, "pulseaudio"]}


LOCAL_CLOCK_S = 0.5  # the recorder's reads this long after a tone's start place it


def local_key_to_sound_ms(tones, keys, pass_index, reads):
    """Key to first sound, the recording placed on the clock by its reads just after the
    pass's first tone started: a recorder whose stream loses or repeats samples when the
    graph changes its cycle (a free graph, as a stream joins) has its earlier samples off."""
    first = tones[pass_index * len(ss.PASS_COUNTS)]
    start = first["start_s"] * ss.SAMPLE_RATE_HZ
    near = [stamp - (size // 2) * 1e9 / ss.SAMPLE_RATE_HZ for stamp, size in reads
            if start <= size // 2 <= start + LOCAL_CLOCK_S * ss.SAMPLE_RATE_HZ]
    zero_ns = min(near)
    return (zero_ns + first["start_s"] * 1e9 - keys[pass_index]) / 1e6


def rests_and_at_once(binary, probe, server, sdl_driver, idle=None):
    """Key to first sound (ms) on passes each after REST_S at the form, the run's first
    included, and on the pass at once after each; with `idle`, the idle form's cost too."""
    def play(pane):
        for _ in range(WAKE_RESTS):
            time.sleep(REST_S)
            keys.append(e2e.type_pass(pane, think_s=THINK_S))
            keys.append(e2e.type_pass(pane))
        if idle is not None:
            measure_idle_form(pane, idle)
        return 2 * WAKE_RESTS
    keys, recordings = [], []
    _, tones, _, _ = e2e.played_run(binary, probe, server, play, sdl_driver, recordings)
    reads = recordings[0].reads
    return ([local_key_to_sound_ms(tones, keys, 2 * i, reads) for i in range(WAKE_RESTS)],
            [local_key_to_sound_ms(tones, keys, 2 * i + 1, reads) for i in range(WAKE_RESTS)])


def after_restart(binary, probe, server, sdl_driver):
    """The server restarted while the form waits: key to first sound on the next pass and the
    one after it (ms), and the first tone's length against its gate writes (ms)."""
    probe_file = os.path.join(server.directory, "port-writes")
    pane = e2e.ServerPane(binary, probe, server.program_environment(), probe_file, sdl_driver)
    try:
        pane.wait_for_form()
        recording = ss.Recording(server)
        try:
            e2e.type_pass(pane)
            time.sleep(REST_S)
        finally:
            recording.stop()
        server.restart()
        recording = ss.Recording(server)
        time.sleep(0.5)
        try:
            before = len(ss.port_write_moments(binary, probe_file))
            keys = [e2e.type_pass(pane, think_s=THINK_S), e2e.type_pass(pane)]
        finally:
            recording.stop()
        pane.keys("Escape")
        pane.exit_status()
    finally:
        pane.close()
    gates = ss.gate_intervals(ss.port_write_moments(binary, probe_file)[before:])
    _, tones, _ = ss.measure_run(recording.samples(), recording.sample_zero_ns(), gates,
                                 list(ss.PASS_COUNTS) * 2)
    return (local_key_to_sound_ms(tones, keys, 0, recording.reads),
            local_key_to_sound_ms(tones, keys, 1, recording.reads),
            (tones[0]["length_s"] - ss.written_length_s(tones[0])) * 1e3)


def way_name(server, sdl_driver):
    return server.name + (", SDL2's %s driver" % sdl_driver if sdl_driver else ", own stream")


def figures(values):
    return " ".join("%.1f" % value for value in values)


def wake_rows_of(binary, probe, kind, sdl_driver, label, free_only=False):
    """Key to first sound after a rest, by what holds the graph (only with it left free, with
    `free_only`), and after a restart, for one server and way, by the build `label` names."""
    rows = []
    try:
        server = ss.SERVERS[kind]()
        server.__enter__()
    except ss.Unavailable as why:
        return [("%s: not measured" % kind, str(why), "", "", "")]
    name = "%s [%s]" % (way_name(server, sdl_driver), label)
    try:
        holds = GRAPH_HOLDS if isinstance(server, ss.PipeWire) and not free_only else \
            GRAPH_HOLDS[:1]
        for hold, quantum in holds:
            idle = {} if quantum is None else None
            saved = ss.RECORDER_LATENCY_MS
            ss.RECORDER_LATENCY_MS = FREE_RECORDER_MS
            if quantum is not None:
                server.tool("pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                            str(quantum))
            try:
                rested, at_once = rests_and_at_once(binary, probe, server, sdl_driver, idle)
            finally:
                ss.RECORDER_LATENCY_MS = saved
                if quantum is not None:
                    server.tool("pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                                "0")
            target = "<= 30" if quantum != 2048 else ""
            if isinstance(server, ss.PulseAudio):
                target = "<= 25"
            rows.append(("%s, %s: key to first sound after %.0f s at the form, the run's first "
                         "pass included, its fields typed %.1f s before its last key; at once "
                         "after (ms, worst of %d; each)" % (name, hold, REST_S, THINK_S,
                                                            WAKE_RESTS),
                         "%.1f; %.1f (%s; %s)" % (max(rested), max(at_once), figures(rested),
                                                  figures(at_once)),
                         "", target,
                         "" if not target else ss_met(max(rested + at_once) <= int(target[3:]))))
            if idle:
                rows.append(idle_row(name + ", " + hold, idle))
        first, following, first_tone_ms = after_restart(binary, probe, server, sdl_driver)
        rows.append(("%s: the server restarted at the form: key to first sound, the next pass; "
                     "the one after (ms); its first tone against its gate writes (ms)" % name,
                     "%.1f; %.1f; %+.1f" % (first, following, first_tone_ms), "",
                     "<= 60; <= 30; <= 2",
                     ss_met(first <= 60 and following <= 30 and abs(first_tone_ms) <= 2)))
    except Exception as failure:  # a measurement that broke: say so in the table
        rows.append(("%s: measurement failed" % name, str(failure)[:120], "", "", "NO"))
    finally:
        server.close()
    return rows


def wake_rows(build, label="this build"):
    binary = os.path.join(build, "tones")
    probe = os.path.join(build, "tests", "sound", "libtones_port_write_probe.so")
    return wake_rows_for(binary, probe, label)


def wake_rows_for(binary, probe, label, kinds=None, own_stream_only=False, free_only=False):
    """The wake rows of the servers `kinds` names (every one when None), each way or only
    through the server's own stream."""
    result = []
    for kind, drivers in WAKE_WAYS.items():
        if kinds is not None and kind not in kinds:
            continue
        for sdl_driver in drivers[:1] if own_stream_only else drivers:
            result += wake_rows_of(binary, probe, kind, sdl_driver, label, free_only)
    return result


def rows(build):
    binary = os.path.join(build, "tones")
    probe = os.path.join(build, "tests", "sound", "libtones_port_write_probe.so")
    if not os.path.exists(binary) or not os.path.exists(probe):
        return [("sound servers", "build/tones or the probe not built", "", "", "")]
    result = start_rows(binary)
    for kind in ("pulseaudio", "pipewire", "pipewire_pulse_layer", "plain_alsa"):
        for sdl_driver in WAYS[kind]:
            result += server_rows(binary, probe, kind, sdl_driver)
    return result + wake_rows_for(binary, probe, "this build")


def main():
    """The wake and restart rows alone, for builds side by side, on the same servers and
    recorder; with --runs, the builds take turns, run after run."""
    import argparse
    import run_benchmarks
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("builds", nargs="+", metavar="LABEL=BINARY",
                        help="the builds, each its label and its build/tones; then PROBE, the "
                        "port-write probe (build/tests/sound/libtones_port_write_probe.so)")
    parser.add_argument("--server", action="append", choices=sorted(WAKE_WAYS),
                        help="only this server (again for more); every one when not given")
    parser.add_argument("--own-stream", action="store_true",
                        help="only through the server's own stream, not SDL2")
    parser.add_argument("--free", action="store_true",
                        help="only with the graph left free, not held at a quantum")
    parser.add_argument("--runs", type=int, default=1, help="each build's rows this many times")
    options = parser.parse_args()
    if len(options.builds) < 2:
        parser.error("a build and the probe are needed")
    probe = os.path.abspath(options.builds[-1])
    table = []
    for _ in range(options.runs):
        for argument in options.builds[:-1]:
            label, binary = argument.split("=", 1)
            table += wake_rows_for(os.path.abspath(binary), probe, label, options.server,
                                   options.own_stream, options.free)
    print("%s, %s, bench/sound_bench.py %s\n" % (time.strftime("%Y-%m-%d %H:%M UTC",
                                                               time.gmtime()),
                                                 run_benchmarks.machine(),
                                                 " ".join(sys.argv[1:])))
    run_benchmarks.print_table(table)


if __name__ == "__main__":
    main()
