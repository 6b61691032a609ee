#!/usr/bin/env python3
"""build/tones against real sound servers, as a user gets it: no SDL_AUDIODRIVER, the
program finds the server the way it would in a desktop session, and plays through the
server's own stream; and the same through SDL2, which a user's SDL_AUDIODRIVER selects. Each case starts its
server in a private runtime directory, records the null sink's monitor (or, with no
server at all, what plain ALSA hands a private device), drives the program in tmux, and
measures the recording against the moments of the program's port writes (stamped by the
preloaded probe). A server that cannot start here skips its case with the reason. A stall
watch beside it tells the machine's own stalls from the program's faults.

    server_sound_e2e.py BINARY PROBE_LIBRARY STALL_WATCH CASE
"""

import os
import socket
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
from harness import (MOST_PASSES, Pane, check, run_case, wait_for,  # noqa: E402
                     wait_while_busy)
import sound_servers as ss  # noqa: E402  (beside this file)

# The passes played with every core busy test the sound's timing under load, which only the
# plain build stands for: a sanitized program runs several times slower, and on two cores
# it and the server fall behind the recorder together. Its run plays the idle passes only.
LOADED_PASSES = os.environ.get("TONES_SANITIZED") not in ("1", "thread")
# A thread-sanitized program has its sanitizer's clock_gettime before the probe's, so its port
# writes go unstamped: its cases check the run (no report, the way the sound went, the exit)
# and not the recording.
MEASURED = os.environ.get("TONES_SANITIZED") != "thread"

SKIP_STATUS = 0  # a skipped case passes, having printed why
PASS_DURATION_KEYS = "330000000"  # passes: some tenths of a second a tone on a current PC
LENGTH_TOLERANCE_S = 0.002
PITCH_TOLERANCE = 0.001
SCREEN_LINE_COLUMNS = 80
# A stall of the machine this long, which no thread inside it could have run through, may
# cost a cycle of the server's (5.3 to 10.7 ms for the ways the program plays) through no
# fault of the program's: the tone it falls in is checked for pitch alone.
STALL_EXCUSES_MS = 4
# How long a tone's sound may trail its gate-off write: the program's delay and the server's
# buffer, with room.
SOUND_TRAILS_MS = 150
# The machine's stalls, watched for the whole case (set from the command line).
STALL_WATCH = None
# The passes of a sanitized run are timed only where the cores this test may use stood idle
# for at least half of one on average while they played.
ROOM_CORES = 0.5


def ServerPane(binary, probe_library, server_environment, probe_file, sdl_driver=None):
    """The program in a tmux pane whose environment is the server's client environment
    (SDL_AUDIODRIVER only as `sdl_driver` says), with the port-write probe preloaded."""
    return Pane(binary, name="tones-server-e2e", session_environment=server_environment,
                environment={"SDL_AUDIODRIVER": sdl_driver, "LD_PRELOAD": probe_library,
                             "TONES_PROBE_FILE": probe_file,
                             # The probe is no sanitized library; the program may be.
                             "ASAN_OPTIONS": "verify_asan_link_order=0"})


def type_pass(pane, counts_hz=("440", "880", "660"), passes=PASS_DURATION_KEYS, think_s=0):
    """Types a pass of three tones and waits for it to play out: the form comes back. With
    `think_s`, the fields are typed that long before the key that starts the pass, as a
    person would; the moment returned is that key's."""
    keys = []
    for frequency in counts_hz:
        keys += list(frequency) + ["Enter"] + list(passes) + ["Enter"]
    time.sleep(0.2)  # apart from the pass before, in the recording too
    if think_s:
        pane.keys(*keys[:-1])
        time.sleep(think_s)
        keys = keys[-1:]
    sent_ns = time.monotonic_ns()
    pane.keys(*keys)
    wait_for("the pass to start", lambda: pane.cursor() == (23, 0))
    wait_for("the pass to end", lambda: pane.cursor() == (1, 27), timeout_s=30)
    return sent_ns


def check_pitches(tones):
    for number, tone in enumerate(tones):
        error = tone["frequency_hz"] / tone["expected_hz"] - 1
        check(abs(error) <= PITCH_TOLERANCE, "tone %d: %.2f Hz, expected %.2f"
              % (number + 1, tone["frequency_hz"], tone["expected_hz"]))


def check_tones(tones, dropouts, spans, passes):
    check(len(spans) == passes, "%d sounding stretches recorded, %d passes played: %s"
          % (len(spans), passes, [(a / 48000, b / 48000) for a, b in spans]))
    check_pitches(tones)
    stalled = [number for number, tone in enumerate(tones)
               if stalls_beside(tone, STALL_EXCUSES_MS)]
    for number in stalled:
        print("NOTE the machine stalled %s while tone %d sounded: checked for pitch only"
              % (", ".join("%.1f ms" % (length / 1e6) for length
                           in stalls_beside(tones[number], STALL_EXCUSES_MS)), number + 1))
    # A dropout first: it also lengthens the tone it falls in, by the silence put in.
    dropped = [(dropout, tone_of(dropout, tones)) for dropout in dropouts]
    dropped = [(dropout, number) for dropout, number in dropped if number not in stalled]
    check(not dropped, "near-zero runs inside the tones (sample, length): %s; the machine's "
          "stalls meanwhile: %s" % ([dropout for dropout, _ in dropped],
                                    ["%.1f ms in tone %d" % (length / 1e6, number + 1)
                                     for _, number in dropped if number is not None
                                     for length in stalls_beside(tones[number], 1)]))
    for number, tone in enumerate(tones):
        written_s = ss.written_length_s(tone)
        check(number in stalled or abs(tone["length_s"] - written_s) <= LENGTH_TOLERANCE_S,
              "tone %d: %.1f ms recorded, %.1f ms from its gate-on to the next tone's"
              % (number + 1, tone["length_s"] * 1e3, written_s * 1e3))


def stalls_beside(tone, shortest_ms):
    """How long the machine stalled, each time for `shortest_ms` or more, while `tone`
    was written or its sound could still be in the making."""
    sounding_from = tone["on_ns"]
    sounding_to = tone["on_ns"] + (tone["written_s"] + SOUND_TRAILS_MS / 1e3) * 1e9
    return [length for _, start, length in (STALL_WATCH.stalls() if STALL_WATCH else [])
            if length >= shortest_ms * 1e6 and start < sounding_to
            and start + length > sounding_from]


def tone_of(dropout, tones):
    """The number of the recorded tone a dropout (sample, length) lies in, or None."""
    for number, tone in enumerate(tones):
        start = tone["start_s"] * ss.SAMPLE_RATE_HZ
        if start <= dropout[0] < start + tone["length_s"] * ss.SAMPLE_RATE_HZ:
            return number
    return None


IDLE_PASSES = 3


def check_priorities(main_niceness, started_at, other_threads):
    """The busy-wait is the user's own work and runs at the niceness it was started with.
    The thread the sound is rendered on runs ahead of such work where this system lets it
    (a lower niceness, or real time, which a server library may have granted already), and
    in real time where the system grants that."""
    print("main thread at niceness %d; other threads (niceness, policy): %s"
          % (main_niceness, other_threads))
    check(main_niceness == started_at, "the program's main thread runs at niceness %d, "
          "started at %d" % (main_niceness, started_at))
    callback = {name: scheduling for name, scheduling in other_threads.items()
                if ss.is_callback_thread(name)}
    check(callback, "no thread named for the device: %s" % other_threads)
    if ss.niceness_may_be_lowered():
        check(all(nice < started_at or policy in ss.REAL_TIME_POLICIES
                  for nice, policy in callback.values()),
              "the callback's thread waits behind normal work: %s" % callback)
    if ss.real_time_allowed():
        check(all(policy in ss.REAL_TIME_POLICIES for _, policy in callback.values()),
              "the callback's thread is not in real time: %s" % callback)


# The way the sound went, told by the thread the program renders on: its own stream's loop
# (or the server's data loop it is called back on), or SDL2's audio thread.
WAY_THREADS = {"own stream": "tones-sound", "SDL2": "SDLAudioP"}


def check_way(other_threads, way):
    """The sound went the way a case is about: a stream that never opened, with the sound
    fallen to SDL2 instead, fails it."""
    named = [name for name in other_threads if name.startswith(WAY_THREADS[way])]
    others = [name for name in other_threads
              if any(name.startswith(prefix) for prefix in WAY_THREADS.values())
              and not name.startswith(WAY_THREADS[way])]
    check(named and not others, "the sound did not go through %s: threads %s"
          % (way, sorted(other_threads)))


def describe(tones):
    for number, tone in enumerate(tones):
        print("tone %2d: %8.2f Hz (%+.4f %%), %6.1f ms recorded, %6.1f ms written (%+.2f ms), "
              "gate-on to sound %.1f ms"
              % (number + 1, tone["frequency_hz"],
                 100 * (tone["frequency_hz"] / tone["expected_hz"] - 1),
                 tone["length_s"] * 1e3, ss.written_length_s(tone) * 1e3,
                 (tone["length_s"] - ss.written_length_s(tone)) * 1e3, tone["latency_s"] * 1e3))


def played_run(binary, probe_library, server, run, sdl_driver=None, recordings=None):
    """Records the monitor while `run(pane)` drives the program (through SDL2's
    `sdl_driver` if given); returns what was measured and the program's stderr. The
    recording is appended to `recordings`, where given."""
    probe_file = os.path.join(server.directory, "port-writes")
    if os.path.exists(probe_file):
        os.remove(probe_file)  # a session of its own
    recording = ss.Recording(server)
    if recordings is not None:
        recordings.append(recording)
    pane = ServerPane(binary, probe_library, server.program_environment(), probe_file,
                      sdl_driver)
    try:
        pane.wait_for_form()
        passes = run(pane)
        pane.keys("Escape")
        check(pane.exit_status() == 0, "exit status")
        time.sleep(0.2)
        stderr = pane.stderr_text()
    finally:
        recording.stop()
        pane.close()
    if not MEASURED:
        return [], [], [], stderr
    gates = ss.gate_intervals(ss.port_write_moments(binary, probe_file))
    keep = os.environ.get("TONES_KEEP_RECORDING")
    if keep:
        ss.save_run(keep, recording, gates)
    spans, tones, dropouts = ss.measure_run(recording.samples(), recording.sample_zero_ns(),
                                            gates, list(ss.PASS_COUNTS) * passes)
    return spans, tones, dropouts, stderr


def server_case(kind, sdl_driver=None, way=None):
    """Passes through the server of `kind`: the first after the form came up, one at once
    after it, one after a rest of 2 s at the form (the stream paused meanwhile), and two
    with every core busy after a rest."""
    way = way or ("SDL2" if sdl_driver or kind == "plain_alsa" else "own stream")

    def run_case(binary, probe_library):
        try:
            server = ss.SERVERS[kind]()
            server.__enter__()
        except ss.Unavailable as why:
            print("SKIP %s: %s" % (kind, why))
            return
        try:
            seen = {}

            def play(pane):
                type_pass(pane)
                type_pass(pane)       # the device still open
                pid = pane.program_pid()
                seen["main"] = os.getpriority(os.PRIO_PROCESS, pid)  # its main thread's
                # What it was started with: the niceness of the shell in the pane that
                # started it, which its session keeps whatever is done to the test's own.
                seen["started_at"] = os.getpriority(os.PRIO_PROCESS, pane.pane_pid())
                seen["others"] = ss.other_threads(pid)
                time.sleep(2.0)       # a rest at the form: the device paused or closed
                type_pass(pane)
                if not LOADED_PASSES:
                    return IDLE_PASSES
                time.sleep(1.5)       # paused or closed again: the next pass starts it
                busy = ss.busy_cores()
                try:
                    time.sleep(0.3)
                    type_pass(pane)
                    type_pass(pane)
                finally:
                    ss.release_cores(busy)
                return IDLE_PASSES + 2
            idle_before_ms, started_s = ss.idle_ms_of_usable_cores(), time.monotonic()
            spans, tones, dropouts, stderr = played_run(binary, probe_library, server, play,
                                                        sdl_driver)
            room_cores = (ss.idle_ms_of_usable_cores() - idle_before_ms) / \
                (1000 * (time.monotonic() - started_s))
            describe(tones)
            if server.underruns() is not None:
                print("server-reported underruns: %d" % server.underruns())
            check(stderr == "", "the program wrote to stderr: %r" % stderr)
            check(server.unexpected() is None, server.unexpected())
            check_priorities(seen["main"], seen["started_at"], seen["others"])
            check_way(seen["others"], way)
            passes = IDLE_PASSES + 2 if LOADED_PASSES else IDLE_PASSES
            print("cores idle while the passes played: %.2f on average" % room_cores)
            if not LOADED_PASSES and room_cores < ROOM_CORES:
                # A sanitized program's passes stand for an idle machine; where the cores had
                # no room (two cores the rest of `make test` keeps busy), the server and the
                # program may miss cycles that no priority wins back.
                print("NOTE the cores had no room while the passes played: checked for pitch "
                      "only")
                check_pitches(tones)
                return
            if MEASURED:
                check_tones(tones, dropouts, spans, passes)
        finally:
            server.close()
    return run_case


def process_cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as source:
        fields = source.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def case_server_comes_and_goes(binary, probe_library):
    """PulseAudio killed in the middle of a tone, and started again later: the program
    runs on silently without spinning, sounds again once the server is back, and says
    once at exit that sound went away."""
    try:
        server = ss.PulseAudio()
        server.__enter__()
    except ss.Unavailable as why:
        print("SKIP server_comes_and_goes: %s" % why)
        return
    probe_file = os.path.join(server.directory, "port-writes")
    pane = ServerPane(binary, probe_library, server.program_environment(), probe_file)
    try:
        pane.wait_for_form()
        # Three tones of the most passes (each filling its field, which leaves it): a
        # second or more on the fastest core there is.
        pane.keys(*"".join(hz + "\r" + MOST_PASSES for hz in ("440", "880", "660")))
        wait_for("the tone to start", lambda: pane.cursor() == (23, 0))
        time.sleep(0.2)
        server.stop()                       # gone in the middle of the tones
        stopped_ns = time.monotonic_ns()
        wait_while_busy("the form after the tones", lambda: pane.cursor() == (1, 27),
                        pane.program_pid())
        last_gate_off_ns = ss.port_write_moments(binary, probe_file)[-1]
        if last_gate_off_ns < stopped_ns:
            print("NOTE the tones were over before the server went: it went at the form")
        pid = pane.program_pid()
        type_pass(pane)                     # no server: silently
        ticks = process_cpu_ticks(pid)
        time.sleep(2.0)
        idle_ticks = process_cpu_ticks(pid) - ticks
        check(idle_ticks <= 5, "%d CPU ticks in 2 s at the form without a server" % idle_ticks)
        server.start()                      # back again
        recording = ss.Recording(server)
        moments_before = len(ss.port_write_moments(binary, probe_file))
        type_pass(pane)
        pane.keys("Escape")
        check(pane.exit_status() == 0, "exit status")
        time.sleep(0.2)
        stderr = pane.stderr_text()
        print("stderr: %r" % stderr)
        check(stderr.count("\n") == 1 and "sound" in stderr,
              "not one line about the sound at exit: %r" % stderr)
        check(len(stderr.rstrip("\n")) < SCREEN_LINE_COLUMNS, "line too long: %r" % stderr)
        recording.stop()
        gates = ss.gate_intervals(ss.port_write_moments(binary, probe_file)[moments_before:])
        spans, tones, dropouts = ss.measure_run(recording.samples(),
                                                recording.sample_zero_ns(), gates,
                                                list(ss.PASS_COUNTS))
        describe(tones)
        check_tones(tones, dropouts, spans, 1)
    finally:
        pane.close()
        server.close()


def started_server(kind):
    """The server of `kind` running, or None (having said why the case is skipped)."""
    try:
        server = ss.SERVERS[kind]()
        server.__enter__()
        return server
    except ss.Unavailable as why:
        print("SKIP %s: %s" % (kind, why))
        return None


def recorded_pass(binary, pane, server, probe_file, exit_line=""):
    """A pass recorded from now on; then the program quit, its exit checked (`exit_line`: a
    word the one line at exit must hold, or "" for none), every tone of the pass heard
    whole and through the server's own stream. The recording starts first: a server just
    started, with no other client, may render its sink in blocks of seconds."""
    recording = ss.Recording(server)
    time.sleep(0.5)  # at the form, as a user would be after a server's start
    try:
        moments_before = len(ss.port_write_moments(binary, probe_file))
        type_pass(pane)
        threads = ss.other_threads(pane.program_pid())
        pane.keys("Escape")
        check(pane.exit_status() == 0, "exit status")
        time.sleep(0.2)
        stderr = pane.stderr_text()
    finally:
        recording.stop()
    print("stderr: %r" % stderr)
    if exit_line:
        check(stderr.count("\n") == 1 and exit_line in stderr,
              "not one line about the sound at exit: %r" % stderr)
        check(len(stderr.rstrip("\n")) < SCREEN_LINE_COLUMNS, "line too long: %r" % stderr)
    else:
        check(stderr == "", "the program wrote to stderr: %r" % stderr)
    check_way(threads, "own stream")
    if not MEASURED:
        return
    gates = ss.gate_intervals(ss.port_write_moments(binary, probe_file)[moments_before:])
    spans, tones, dropouts = ss.measure_run(recording.samples(), recording.sample_zero_ns(),
                                            gates, list(ss.PASS_COUNTS))
    describe(tones)
    check_tones(tones, dropouts, spans, 1)


def restart_case(kind):
    """The server restarted while the form waits and the stream rests: the stream's loss is
    noticed while it is paused and the stream made again, so the next pass plays every tone
    whole, through the server's own stream; nothing was heard missing, and the exit says
    nothing."""
    def run_case(binary, probe_library):
        server = started_server(kind)
        if server is None:
            return
        probe_file = os.path.join(server.directory, "port-writes")
        pane = ServerPane(binary, probe_library, server.program_environment(), probe_file)
        try:
            pane.wait_for_form()
            recording = ss.Recording(server)  # another client, as on a desktop
            try:
                type_pass(pane)
                time.sleep(2.0)  # the stream paused
            finally:
                recording.stop()
            server.restart()
            recorded_pass(binary, pane, server, probe_file)
        finally:
            pane.close()
            server.close()
    return run_case


def case_server_comes_up_late(binary, probe_library):
    """PipeWire started after the program, while its form waits: the first pass plays
    whole, through PipeWire's own stream."""
    server = ss.PipeWire()
    probe_file = os.path.join(server.directory, "port-writes")
    pane = ServerPane(binary, probe_library, server.program_environment(), probe_file)
    try:
        pane.wait_for_form()
        try:
            server.start()
        except ss.Unavailable as why:
            print("SKIP server_comes_up_late: %s" % why)
            return
        recorded_pass(binary, pane, server, probe_file)
    finally:
        pane.close()
        server.close()


def case_server_back_by_next_tone(binary, probe_library):
    """PulseAudio restarted in the middle of a tone, back before the next: the next pass
    plays whole through the server's own stream again, and the exit says once that sound
    went away (part of a tone was not heard)."""
    server = started_server("pulseaudio")
    if server is None:
        return
    probe_file = os.path.join(server.directory, "port-writes")
    pane = ServerPane(binary, probe_library, server.program_environment(), probe_file)
    try:
        pane.wait_for_form()
        recording = ss.Recording(server)  # another client, as on a desktop
        try:
            pane.keys(*"440", "Enter", *"1500000000", "Enter", "Escape")
            wait_for("the tone to start", lambda: pane.cursor() == (23, 0))
            time.sleep(0.3)
        finally:
            recording.stop()
        sounding = pane.cursor() == (23, 0)
        restarted_ns = time.monotonic_ns()
        server.restart()  # gone in the middle of the tone (on most cores), and back
        wait_while_busy("the form after the tone", lambda: pane.cursor() == (1, 27),
                        pane.program_pid())
        # How long the tone lasts is the core's: the port writes tell whether it was still
        # sounding when the server went, or the screen just before, where the probe cannot
        # stamp them (under ThreadSanitizer).
        moments = ss.port_write_moments(binary, probe_file)
        mid_tone = moments[-1] > restarted_ns if moments else sounding
        if not mid_tone:
            print("NOTE the tone was over before the server went: it went at the form")
        # A loss at the form is made good unheard, and says nothing at exit.
        recorded_pass(binary, pane, server, probe_file, exit_line="went away" if mid_tone else "")
    finally:
        pane.close()
        server.close()


class MuteSoundServer:
    """A socket where a PulseAudio client looks for its server, which accepts connections
    and never answers: a sound set-up that does not finish."""

    def __init__(self, runtime_directory):
        os.makedirs(os.path.join(runtime_directory, "pulse"), exist_ok=True)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(runtime_directory, "pulse", "native"))
        self.listener.listen(8)
        self.connections = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def case_form_before_sound_set_up(binary, probe_library):
    """The first frame comes while the sound set-up still waits for a server that never
    answers; the program still quits at once and says once that it had no sound."""
    runtime = tempfile.mkdtemp(prefix="tones-mute-server-")
    mute = MuteSoundServer(runtime)
    environment = ss.session_environment(XDG_RUNTIME_DIR=runtime, HOME=runtime)
    pane = ServerPane(binary, probe_library, environment, os.path.join(runtime, "probe"))
    try:
        pane.wait_for_form()
        check(mute.connections, "the program never reached for the sound server")
        pane.keys(*"440", "Enter", *"100000000", "Enter", "Escape")
        wait_for("the pass, silent", lambda: pane.cursor() == (1, 27))
        started = time.monotonic()
        pane.keys("Escape")
        check(pane.exit_status() == 0, "exit status")
        quit_s = time.monotonic() - started
        check(quit_s < 5, "quitting took %.1f s while the sound set-up hung" % quit_s)
        stderr = pane.stderr_text()
        print("quit in %.2f s; stderr: %r" % (quit_s, stderr))
        check(stderr.count("\n") == 1 and "sound" in stderr, "message: %r" % stderr)
        check(len(stderr.rstrip("\n")) < SCREEN_LINE_COLUMNS, "line too long: %r" % stderr)
    finally:
        pane.close()
        mute.close()


def case_no_server(binary, probe_library):
    """No sound server and no device at all, as on a bare console: the libraries' own
    complaints never reach the terminal, and one short line at exit says what to do."""
    runtime = tempfile.mkdtemp(prefix="tones-no-server-")
    environment = ss.session_environment(XDG_RUNTIME_DIR=runtime, HOME=runtime)
    pane = ServerPane(binary, probe_library, environment, os.path.join(runtime, "probe"))
    try:
        pane.wait_for_form()
        pane.keys(*"440", "Enter", *"100000000", "Enter", "Escape")
        wait_for("the pass, silent", lambda: pane.cursor() == (1, 27))
        pane.keys("Escape")
        check(pane.exit_status() == 0, "exit status")
        check(all(pane.line(row) == "" for row in range(9, 23)), "the form was spoiled")
        stderr = pane.stderr_text()
        print("stderr: %r" % stderr)
        check(stderr.count("\n") == 1 and "sound" in stderr, "message: %r" % stderr)
        check(len(stderr.rstrip("\n")) < SCREEN_LINE_COLUMNS, "line too long: %r" % stderr)
    finally:
        pane.close()


CASES = {
    "pulseaudio": server_case("pulseaudio"),
    "pipewire": server_case("pipewire"),
    "pipewire_pulse_layer": server_case("pipewire_pulse_layer"),
    "pulseaudio_sdl": server_case("pulseaudio", sdl_driver="pulseaudio"),
    "pipewire_sdl": server_case("pipewire", sdl_driver="pipewire"),
    "pipewire_pulse_layer_sdl": server_case("pipewire_pulse_layer", sdl_driver="pulseaudio"),
    "plain_alsa": server_case("plain_alsa"),
    "pulse_socket_alone": server_case("pulse_socket_alone", way="own stream"),
    "pulseaudio_restarted": restart_case("pulseaudio"),
    "pipewire_restarted": restart_case("pipewire"),
    "pipewire_pulse_layer_restarted": restart_case("pipewire_pulse_layer"),
    "server_comes_up_late": case_server_comes_up_late,
    "server_back_by_next_tone": case_server_back_by_next_tone,
    "server_comes_and_goes": case_server_comes_and_goes,
    "form_before_sound_set_up": case_form_before_sound_set_up,
    "no_server": case_no_server,
}


def main():
    global STALL_WATCH
    binary, probe_library, stall_watch, name = sys.argv[1:5]
    STALL_WATCH = ss.StallWatch(stall_watch)
    try:
        return run_case(name, CASES[name], os.path.abspath(binary),
                        os.path.abspath(probe_library))
    finally:
        STALL_WATCH.stop()
        longest = max((length for _, _, length in STALL_WATCH.stalls()), default=0)
        print("the machine's stalls (watched at %s priority): %d, the longest %.1f ms"
              % (STALL_WATCH.policy, len(STALL_WATCH.stalls()), longest / 1e6))


if __name__ == "__main__":
    sys.exit(main())
