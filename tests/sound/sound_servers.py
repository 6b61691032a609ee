"""Real sound servers for tests and benchmarks, each started in a private runtime
directory with a null sink, and the sink's monitor recorded; the port writes of
build/tones stamped by the preloaded probe; and the measures taken of a recording
against those stamps. Used by tests/sound/server_sound_e2e.py and bench/.

A server that cannot start raises Unavailable with the reason.
"""

import fcntl
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

from harness import SAMPLE_RATE_HZ, TIMER_CLOCK_HZ, poll  # tests/ is on the importer's path
from harness import samples as samples_of

SINK = "tones_test"
RECORDER_LATENCY_MS = 100  # longer than the program's own, so the recorder never drops
RECORDER_PIPE_BYTES = 1 << 20  # 11 s of samples

# Each pass of the tests and benchmarks: 440, 880 and 660 Hz.
PASS_COUNTS = (2711, 1355, 1807)  # 1193182 / Hz, truncated as the program does


def session_environment(**settings):
    """This process's environment without the caller's sound settings (SDL's, the servers',
    the session bus), so only what a case sets decides where the sound goes; then settings."""
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("SDL_", "PULSE_", "PIPEWIRE_", "DBUS_"))}
    environment.update(settings)
    return environment


class Unavailable(Exception):
    """The server could not start here; the reason is the message."""


class Server:
    """A sound server of one kind in a runtime directory of its own. Subclasses
    say how to start it and how to record its sink's monitor."""

    name = "server"

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="tones-%s-" % self.name.replace(" ", "-"))
        self.processes = []
        self.environment = {"XDG_RUNTIME_DIR": self.directory, "HOME": self.directory,
                            "XDG_CONFIG_HOME": os.path.join(self.directory, "config"),
                            "PULSE_RUNTIME_PATH": os.path.join(self.directory, "pulse")}

    def client_environment(self):
        """What a program needs to find this server, as in a user's session."""
        return session_environment(**self.environment)

    def program_environment(self):
        """Where build/tones runs: the user's session, unless the kind says otherwise."""
        return self.client_environment()

    # The sockets a server makes in its runtime directory, left behind when it is killed.
    SOCKETS = ("pulse/native", "pipewire-0", "pipewire-0.lock", "pipewire-0-manager",
               "pipewire-0-manager.lock", "bus")

    def restart(self):
        """The server stopped and started again, as a user restarting it would."""
        self.stop()
        for name in self.SOCKETS:
            try:
                os.remove(os.path.join(self.directory, name))
            except FileNotFoundError:
                pass
        self.start()

    def spawn(self, arguments, log_name):
        log = open(os.path.join(self.directory, log_name), "wb")
        process = subprocess.Popen(arguments, env=self.client_environment(), stdout=log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def tool(self, *arguments):
        return subprocess.run(list(arguments), env=self.client_environment(),
                              capture_output=True, text=True, timeout=10)

    def log(self, log_name):
        try:
            with open(os.path.join(self.directory, log_name), errors="replace") as source:
                return source.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []

    def close(self):
        self.stop()
        shutil.rmtree(self.directory, ignore_errors=True)

    def unexpected(self):
        """Anything a run left that this kind of server rules out; None when all is well."""
        return None

    def __enter__(self):
        try:
            self.start()
        except Exception:
            self.close()
            raise
        return self

    def __exit__(self, *exception):
        self.close()


class PulseAudio(Server):
    name = "PulseAudio"
    recorder = "parec"
    pulse_layer = False

    def start(self):
        if not shutil.which("pulseaudio") or not shutil.which("parec"):
            raise Unavailable("pulseaudio or parec is not installed")
        self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                    "--use-pid-file=no", "--log-target=stderr", "--log-level=debug",
                    "-L", "module-native-protocol-unix",
                    "-L", "module-null-sink sink_name=%s rate=%d channels=1"
                    % (SINK, SAMPLE_RATE_HZ)], "server.log")
        if not poll(lambda: self.tool("pactl", "info").returncode == 0):
            raise Unavailable("pulseaudio did not start: " + self.log("server.log")[-300:])

    def underruns(self):
        """The server's own count of moments a stream ran dry."""
        return self.log("server.log").count("Implicit underrun")

    def hold_steady(self, quantum=None):
        """Another client holding the sink at a steady latency, a silent stream, so that the
        recording's clock maps onto CLOCK_MONOTONIC; returns the process to stop."""
        return subprocess.Popen(["pacat", "--playback", "--latency-msec=5", "--rate=48000",
                                 "--channels=1", "--format=s16le", "--raw", "/dev/zero"],
                                env=self.client_environment())

    def record_command(self):
        return ["parec", "-d", SINK + ".monitor", "--rate=%d" % SAMPLE_RATE_HZ, "--channels=1",
                "--format=s16le", "--raw", "--latency-msec=%d" % RECORDER_LATENCY_MS]


NULL_SINK_FRAGMENT = """context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = %s
      node.description = "tones test sink"
      media.class      = Audio/Sink
      audio.position   = [ MONO ]
      audio.rate       = %d
      object.linger    = true
      node.driver      = true
    }
  }
]
""" % (SINK, SAMPLE_RATE_HZ)


class PipeWire(Server):
    """PipeWire headless: a private session bus for WirePlumber, the null sink from a
    pipewire.conf.d fragment; with `pulse_layer`, pipewire-pulse too."""

    def __init__(self, pulse_layer=False):
        self.pulse_layer = pulse_layer
        self.name = "PipeWire pulse layer" if pulse_layer else "PipeWire"
        self.recorder = "parec" if pulse_layer else "pw-record"
        super().__init__()
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=%s/bus" % self.directory

    def start(self):
        needed = ["pipewire", "wireplumber", "dbus-daemon", "pw-cli", "pw-record"]
        if self.pulse_layer:
            needed += ["pipewire-pulse", "parec", "pactl"]
        missing = [tool for tool in needed if not shutil.which(tool)]
        if missing:
            raise Unavailable("not installed: " + ", ".join(missing))
        fragments = os.path.join(self.directory, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(fragments, exist_ok=True)
        with open(os.path.join(fragments, "tones-null-sink.conf"), "w") as out:
            out.write(NULL_SINK_FRAGMENT)
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=" + self.environment["DBUS_SESSION_BUS_ADDRESS"]], "dbus.log")
        if not poll(lambda: os.path.exists(os.path.join(self.directory, "bus"))):
            raise Unavailable("dbus-daemon did not start: " + self.log("dbus.log")[-300:])
        self.spawn(["pipewire"], "server.log")
        if not poll(lambda: os.path.exists(os.path.join(self.directory, "pipewire-0"))):
            raise Unavailable("pipewire did not start: " + self.log("server.log")[-300:])
        self.spawn(["wireplumber"], "wireplumber.log")
        if self.pulse_layer:
            self.spawn(["pipewire-pulse"], "pulse.log")
        if not poll(self.ready):
            raise Unavailable("%s did not become ready: %s" % (
                self.name, (self.log("server.log") + self.log("wireplumber.log"))[-300:]))

    def ready(self):
        # WirePlumber runs and has made the null sink the default one.
        metadata = self.tool("pw-metadata", "0", "default.audio.sink").stdout
        if SINK not in metadata:
            return False
        return not self.pulse_layer or self.tool("pactl", "info").returncode == 0

    def underruns(self):
        return None  # not logged by this server

    def hold_steady(self, quantum=512):
        """Another client holding the sink at a steady latency, so that the recording's
        clock maps onto CLOCK_MONOTONIC; returns the process to stop, or None. Natively,
        the graph's cycle forced to `quantum` samples: the one the client measured asks
        for, since a forced cycle is every client's."""
        if self.pulse_layer:
            return PulseAudio.hold_steady(self)
        self.tool("pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum))
        return None

    def record_command(self):
        if self.pulse_layer:
            return PulseAudio.record_command(self)
        return ["pw-record", "--target", SINK, "-P", "{ stream.capture.sink = true }",
                "--rate", str(SAMPLE_RATE_HZ), "--channels", "1", "--format", "s16",
                "--latency", "%dms" % RECORDER_LATENCY_MS, "-"]  # "-": raw samples


ALSA_FILE_DEFAULT = """# The default device records what it is given into a FIFO the test's card reads.
pcm.!default {
    type file
    slave.pcm { type null }
    file "%s"
    format "raw"
}
"""


class PlainAlsa(Server):
    """No server at all: ALSA alone, as on a system without one. A private ~/.asoundrc makes
    the default device a `file` plugin over `null`, writing into a FIFO that alsa_card.py
    reads at a card's pace (the null device alone takes samples as fast as they come)."""

    name = "plain ALSA"

    def start(self):
        self.fifo = os.path.join(self.directory, "card")
        os.mkfifo(self.fifo)
        with open(os.path.join(self.directory, ".asoundrc"), "w") as out:
            out.write(ALSA_FILE_DEFAULT % self.fifo)

    def underruns(self):
        return None

    def unexpected(self):
        # A sound server the client libraries spawned on their own would be in reach after all.
        sockets = [os.path.join(self.directory, "pulse", "native"),
                   os.path.join(self.directory, "pipewire-0")]
        found = [path for path in sockets if os.path.exists(path)]
        return "a sound server was started: %s" % found if found else None

    def hold_steady(self, quantum=None):
        return None  # the card is read at its own steady pace already

    def record_command(self):
        return [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "alsa_card.py"), self.fifo]


class PulseSocketAlone(PipeWire):
    """PipeWire with its pulse layer, where the program reaches only the pulse socket, as in
    a sandbox that passes that one socket in: its runtime directory holds nothing else."""

    def __init__(self):
        super().__init__(pulse_layer=True)
        self.name = "PipeWire pulse socket alone"
        self.sandbox = os.path.join(self.directory, "sandbox")
        os.makedirs(os.path.join(self.sandbox, "pulse"))
        os.symlink(os.path.join(self.directory, "pulse", "native"),
                   os.path.join(self.sandbox, "pulse", "native"))

    def program_environment(self):
        return session_environment(**dict(self.environment, XDG_RUNTIME_DIR=self.sandbox,
                                          HOME=self.sandbox,
                                          PULSE_RUNTIME_PATH=os.path.join(self.sandbox,
                                                                          "pulse")))


SERVERS = {
    "pulseaudio": lambda: PulseAudio(),
    "pipewire": lambda: PipeWire(),
    "pipewire_pulse_layer": lambda: PipeWire(pulse_layer=True),
    "pulse_socket_alone": lambda: PulseSocketAlone(),
    "plain_alsa": lambda: PlainAlsa(),
}


def real_time_allowed():
    """Whether this process may start a real-time one: root is not enough in a container
    whose control group grants no real-time share."""
    if not shutil.which("chrt"):
        return False
    return subprocess.run(["chrt", "--rr", "20", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def niceness_may_be_lowered():
    """Whether a process here may run ahead of normal work (root, or a nice limit that lets
    it): only then can a program's audio thread be expected to."""
    lower = "import os; os.setpriority(os.PRIO_PROCESS, 0, -1)"
    return subprocess.run([sys.executable, "-c", lower], stderr=subprocess.DEVNULL).returncode == 0


# The scheduling policies /proc reports for real time: first-in first-out (what sound
# servers give their own loops) and round-robin (what the program asks for).
REAL_TIME_POLICIES = (1, 2)


def other_threads(pid):
    """{thread name and id: (niceness, scheduling policy)} of a program's threads but its
    main one."""
    threads = {}
    for tid in sorted(int(tid) for tid in os.listdir("/proc/%d/task" % pid)):
        try:
            with open("/proc/%d/task/%d/comm" % (pid, tid)) as comm, \
                    open("/proc/%d/task/%d/stat" % (pid, tid)) as stat:
                name = comm.read().strip()
                fields = stat.read().rsplit(")", 1)[1].split()
            if tid != pid:
                threads["%s/%d" % (name, tid)] = (int(fields[16]), int(fields[38]))
        except OSError:
            pass  # ended meanwhile
    return threads


def is_callback_thread(name):
    """Whether a thread is the one the sound output is called back on: the loop of the
    program's own server stream, or, through SDL, its audio thread or the server library's
    loop it makes for a device, both named for the device."""
    return name.startswith(("tones-sound", "SDLAudioP"))


class StallWatch:
    """The machine's own stalls while it runs (stall_watch.cpp beside this file): moments a
    CPU could not run even a thread of the highest real-time priority. `stalls()` lists
    those so far, (cpu, start_ns, length_ns) on CLOCK_MONOTONIC; `policy` says what the
    watch runs under ("real-time", "niceness" or "normal")."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.policy = self.process.stdout.readline().split()[1]
        self.found = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.found.append(tuple(int(field) for field in line.split()[1:]))

    def stalls(self):
        return list(self.found)

    def stop(self):
        self.process.stdin.close()  # its input closed, it stops
        self.process.wait(timeout=10)
        self.reader.join(timeout=10)


def idle_ms_of_usable_cores():
    """Idle time so far of the cores this process may run on (the idle and I/O-wait columns
    of /proc/stat), in ms."""
    usable = os.sched_getaffinity(0)
    idle = 0
    with open("/proc/stat") as source:
        for line in source:
            fields = line.split()
            if fields[0].startswith("cpu") and fields[0] != "cpu" and int(fields[0][3:]) in usable:
                idle += (int(fields[4]) + int(fields[5])) * 1000 // os.sysconf("SC_CLK_TCK")
    return idle


class Recording:
    """The sink's monitor, read as it arrives. Each read is stamped with
    CLOCK_MONOTONIC, so the recording's sample 0 can be placed on the clock the
    program stamps its port writes with: a sample is never read before it was
    played, so the earliest stamp less the samples before it bounds that moment."""

    def __init__(self, server):
        # The measuring instrument runs at a real-time priority where it may, or else ahead
        # of normal work: a recorder that misses the server's cycles under load loses whole
        # cycles of samples, and every tone after reads short.
        command = server.record_command()
        if real_time_allowed():
            command = ["chrt", "--rr", "20"] + command
        elif niceness_may_be_lowered():
            command = ["nice", "-n", "-20"] + command
        self.process = subprocess.Popen(command, env=server.client_environment(),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL)
        # Seconds of samples may wait in the pipe while the reader is starved: a recorder
        # that blocks on a full pipe misses the server's cycles too.
        try:
            fcntl.fcntl(self.process.stdout.fileno(), fcntl.F_SETPIPE_SZ, RECORDER_PIPE_BYTES)
        except OSError:
            pass  # the system's limit is lower: its default pipe, 0.7 s of samples
        self.data = bytearray()
        self.reads = []  # (CLOCK_MONOTONIC ns after the read, total bytes so far)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not poll(lambda: len(self.data) >= SAMPLE_RATE_HZ // 10, timeout_s=5):
            self.stop()
            raise Unavailable("the monitor of %s could not be recorded" % server.name)

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            now = time.monotonic_ns()
            if not chunk:
                return
            self.data += chunk
            self.reads.append((now, len(self.data)))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        self.reader.join(timeout=5)

    def samples(self):
        return samples_of.from_raw(self.data)

    def sample_zero_ns(self):
        """The moment the recording's first sample was played, at the latest. The first read
        is left out: a recorder is handed what the source held before it connected at once,
        then nothing until its stream runs."""
        return min(stamp - (size // 2) * 1e9 / SAMPLE_RATE_HZ for stamp, size in self.reads[1:])


def save_run(path, recording, gates):
    """Keeps a run for a closer look: the samples, and the moments beside them."""
    with open(path + ".raw", "wb") as out:
        out.write(recording.data)
    with open(path + ".json", "w") as out:
        json.dump({"sample_zero_ns": recording.sample_zero_ns(), "gates": gates,
                   "reads": recording.reads}, out)


def load_run(path):
    samples = samples_of.read_raw(path + ".raw")
    with open(path + ".json") as source:
        moments = json.load(source)
    return samples, moments["sample_zero_ns"], [tuple(g) for g in moments["gates"]]


def cgroup_cpu_limits():
    """The CPU time this process's control groups (and their parents) allow, in cores, from
    cgroup v2's cpu.max or v1's CFS quota; empty where none is set."""
    limits = []
    with open("/proc/self/cgroup") as groups:
        for line in groups:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if controllers == "":
                roots, files = ["/sys/fs/cgroup", "/sys/fs/cgroup/unified"], ["cpu.max"]
            elif "cpu" in controllers.split(","):
                roots = ["/sys/fs/cgroup/" + controllers, "/sys/fs/cgroup/cpu"]
                files = ["cpu.cfs_quota_us", "cpu.cfs_period_us"]
            else:
                continue
            for root in roots:
                directory = os.path.normpath(root + path)
                while directory.startswith(root):
                    limits += read_cpu_limit(directory, files)
                    if directory == root:
                        break
                    directory = os.path.dirname(directory)
    return limits


def read_cpu_limit(directory, files):
    try:
        if files == ["cpu.max"]:
            with open(os.path.join(directory, "cpu.max")) as limit:
                quota, period = limit.read().split()
        else:
            with open(os.path.join(directory, files[0])) as q, \
                    open(os.path.join(directory, files[1])) as p:
                quota, period = q.read().strip(), p.read().strip()
    except (OSError, ValueError):
        return []
    if quota in ("max", "-1"):
        return []
    return [int(quota) / int(period)]


def usable_cores():
    """The cores this process may run on, or fewer where a CPU quota (a container's) allows
    less time than that."""
    cores = len(os.sched_getaffinity(0))
    limits = cgroup_cpu_limits()
    return max(1, min([cores] + [int(-(-limit // 1)) for limit in limits]))


def busy_cores():
    """One spinning process a core this process may use, at normal priority: every core busy.
    Returns the processes; stop them with release_cores."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             stdin=subprocess.DEVNULL) for _ in range(usable_cores())]


def release_cores(processes):
    for process in processes:
        process.kill()
    for process in processes:
        process.wait()


# --- the port writes ------------------------------------------------------------------

# Where the port writes read the clock: port_write itself, or the sound output's clock
# helper where an unoptimised build keeps it out of line (the main thread calls it only
# from port_write).
STAMPING_FUNCTIONS = ("_Z10port_writeth", "_ZN12host_speaker16monotonic_now_nsEv")


def stamping_ranges(binary):
    """Where the functions that stamp port writes lie in the executable: [(start, end)]."""
    symbols = subprocess.run(["nm", "-S", "--defined-only", binary], capture_output=True,
                             text=True, check=True).stdout
    ranges = []
    for line in symbols.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[3] in STAMPING_FUNCTIONS:
            start = int(fields[0], 16)
            ranges.append((start, start + int(fields[1], 16)))
    if not ranges:
        raise RuntimeError("port_write not found in " + binary)
    return ranges


def port_write_moments(binary, probe_file):
    """CLOCK_MONOTONIC moments of the program's port writes, in order."""
    ranges = stamping_ranges(binary)
    with open(probe_file, "rb") as source:
        data = source.read()
    moments = []
    for time_ns, caller in struct.iter_unpack("<qQ", data[:len(data) - len(data) % 16]):
        if any(start <= caller < end for start, end in ranges):
            moments.append(time_ns)
    return moments


def gate_intervals(moments):
    """The tone routine writes five bytes a tone: command, low byte, high byte, gate on,
    gate off. Each tone's (gate on, gate off) moments."""
    if len(moments) % 5:
        raise RuntimeError("%d port writes: not whole tones" % len(moments))
    return [(moments[i + 3], moments[i + 4]) for i in range(0, len(moments), 5)]


# --- measures of a recording ----------------------------------------------------------

LOUD = 4000      # the wave's halves sit near +-8192; silence is 0
NEAR_ZERO = 300  # a dropout: the sink fills what the stream did not deliver with zeros
DROPOUT_SAMPLES = SAMPLE_RATE_HZ // 2000  # 0.5 ms


def sounding_spans(samples, shortest_silence_s=0.05):
    """(first, end) sample ranges that sound, split where the recording is quiet longer than
    `shortest_silence_s`: each is one pass of adjacent tones."""
    spans = []
    quiet_limit = int(shortest_silence_s * SAMPLE_RATE_HZ)
    first = None
    last_loud = None
    for index, value in enumerate(samples):
        if value > LOUD or value < -LOUD:
            if first is None:
                first = index
            elif index - last_loud > quiet_limit:
                spans.append((first, last_loud + 1))
                first = index
            last_loud = index
    if first is not None:
        spans.append((first, last_loud + 1))
    return spans


def wave_edges(samples, first, end):
    """The square wave's edges within [first, end): (moment in samples; rising or not)."""
    return samples_of.wave_edges(samples, LOUD, first, end)


def near_zero_runs(samples, first, end, shortest=DROPOUT_SAMPLES):
    """Runs of `shortest` or more near-zero samples within [first, end): (start, length)."""
    runs = []
    start = None
    for i in range(first, end):
        if -NEAR_ZERO < samples[i] < NEAR_ZERO:
            if start is None:
                start = i
        else:
            if start is not None and i - start >= shortest:
                runs.append((start, i - start))
            start = None
    if start is not None and end - start >= shortest:
        runs.append((start, end - start))
    return runs


def fit_line(xs, ys):
    n = len(xs)
    mean_x, mean_y = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mean_x) ** 2 for x in xs)
    slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / sxx
    return slope, mean_y - slope * mean_x


def tone_starts(edges, counts):
    """Splits a stretch of adjacent tones into its tones by the spacing of their edges, half
    a period apart within a tone. At a gate-on the wave restarts high, so a tone's edges lie
    at its start plus whole half-periods: the first falling edge half a period in, or a
    rising edge at the start itself when the wave before it was low. Each start is fitted
    over the tone's edges up to the first irregular spacing (a dropout shifts the rest).
    Returns [(start, period)] in samples."""
    halves = [SAMPLE_RATE_HZ * count / TIMER_CLOCK_HZ / 2 for count in counts]

    def fits(index, half):
        return index + 1 < len(edges) and \
            abs(edges[index + 1][0] - edges[index][0] - half) < 0.015 * half

    groups = [[] for _ in counts]
    tone = 0
    for index in range(len(edges)):
        following = tone + 1 < len(counts) and all(
            fits(index + k, halves[tone + 1]) for k in range(3))
        if following and not fits(index, halves[tone]):
            tone += 1
        groups[tone].append(index)
    tones = []
    for tone, group in enumerate(groups):
        regular = []
        for index in group:
            regular.append(edges[index])
            if not fits(index, halves[tone]):
                break
        if len(regular) < 4:
            raise ValueError("tone %d of %d: %d regular edges at the start where %.1f Hz was "
                             "to sound" % (tone + 1, len(counts), len(regular),
                                           SAMPLE_RATE_HZ / halves[tone] / 2))
        first_step = 0 if regular[0][1] else 1
        slope, intercept = fit_line([first_step + j for j in range(len(regular))],
                                    [moment for moment, _ in regular])
        tones.append((intercept, 2 * slope))
    return tones


def measure_pass(samples, span, counts):
    """One pass of adjacent tones: each tone's start, length and frequency (seconds, Hz),
    the near-zero runs inside it (dropouts and gaps)."""
    first, end = span
    tones = tone_starts(wave_edges(samples, first, end), counts)
    measured = []
    for number, (start, period) in enumerate(tones):
        stop = tones[number + 1][0] if number + 1 < len(tones) else end
        measured.append({"start_s": start / SAMPLE_RATE_HZ,
                         "length_s": (stop - start) / SAMPLE_RATE_HZ,
                         "frequency_hz": SAMPLE_RATE_HZ / period})
    return measured, near_zero_runs(samples, first, end)


ADJACENT_NS = 25_000_000  # a tone whose gate opens this soon after the last one closed joins it


def adjacent_runs(gates):
    """The tones grouped into runs whose gates follow each other at once: [[index, ...]]."""
    runs = []
    for index, (on_ns, _) in enumerate(gates):
        if runs and on_ns - gates[index - 1][1] < ADJACENT_NS:
            runs[-1].append(index)
        else:
            runs.append([index])
    return runs


def measure_run(samples, zero_ns, gates, counts):
    """Every tone of a run against the port writes: a list of tone records with the
    recorded and the written length, the frequency and its expected value, and the moment
    from gate-on to sound; the dropouts found (sample, length); the sounding stretches."""
    spans = sounding_spans(samples)
    runs = adjacent_runs(gates)
    if len(spans) != len(runs):
        raise ValueError("%d sounding stretches recorded (%s), %d runs of tones written"
                         % (len(spans), ", ".join("%.3f s" % ((b - a) / SAMPLE_RATE_HZ)
                                                  for a, b in spans), len(runs)))
    tones, dropouts = [], []
    for span, run in zip(spans, runs):
        measured, found = measure_pass(samples, span, [counts[i] for i in run])
        dropouts += found
        for tone, index in zip(measured, run):
            on_ns, off_ns = gates[index]
            next_on_ns = gates[index + 1][0] if index != run[-1] else off_ns
            tone.update(written_s=(off_ns - on_ns) / 1e9, on_ns=on_ns,
                        gate_off_after_s=(next_on_ns - off_ns) / 1e9,
                        expected_hz=TIMER_CLOCK_HZ / counts[index],
                        latency_s=(zero_ns + tone["start_s"] * 1e9 - on_ns) / 1e9,
                        first_of_run=index == run[0])
            tones.append(tone)
    return spans, tones, [dropout for dropout in dropouts if not written_silence(dropout, tones)]


def written_length_s(tone):
    """What a tone's recorded length is compared with. The recording runs from its start to
    the next tone's, so this runs from its gate-on to the next tone's of its pass (the gate
    left off between them counts with it), or to its own gate-off, the last of a pass."""
    return tone["written_s"] + tone["gate_off_after_s"]


# How far a silence the ports wrote between two tones may read longer in the recording than
# between its gate writes, and how far from the next tone's start it may end: a few samples
# of the wave's edges on either side.
WRITTEN_SILENCE_SLACK_S = 0.0002


def written_silence(dropout, tones):
    """Whether a near-zero run (sample, length) is the gate the program left off between two
    tones of a pass: on a busy machine its thread may be held up between one tone's gate-off
    and the next one's gate-on, and the speaker is rightly silent for that while. A tone's
    recorded length runs to the next one's start, so it holds that silence too."""
    start_s, length_s = dropout[0] / SAMPLE_RATE_HZ, dropout[1] / SAMPLE_RATE_HZ
    for tone, following in zip(tones, tones[1:]):
        if following["first_of_run"]:
            continue
        ends_at_next = abs(start_s + length_s - following["start_s"]) <= \
            tone["gate_off_after_s"] + WRITTEN_SILENCE_SLACK_S
        if ends_at_next and length_s <= tone["gate_off_after_s"] + WRITTEN_SILENCE_SLACK_S:
            return True
    return False
