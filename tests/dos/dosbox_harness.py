"""Runs TONES.COM in DOSBox on a private X display and reports what it did.

One run: a temporary folder holding TONES.COM and the project's RUNNER.COM,
a generated DOSBox configuration whose autoexec runs RUNNER.COM and exits,
a private Xvfb (it picks a free display itself, so runs go in parallel),
keys typed into the DOSBox window with xdotool, and DOSBox's own wave
capture of the mixer for the sound. RUNNER.COM runs TONES.COM by DOS EXEC,
then writes video memory, the exit status and the cursor to files.

Every process is started in its own group and ended by its id, on every way
out, with a timeout on every wait.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
from harness import samples as samples_of  # noqa: E402

TOOLS = ("dosbox", "Xvfb", "xdotool")

SCREEN_ROWS = 25
SCREEN_COLUMNS = 80
SCREEN_BYTES = SCREEN_ROWS * SCREEN_COLUMNS * 2

# Emulated speed of every run: the pass times quoted in docs/dos.md are for it.
DEFAULT_CYCLES = 3000

# The DOSBox hotkeys used: ctrl+F6 starts and stops the wave capture, ctrl+F5
# writes a screenshot. (ctrl+F9 would kill DOSBox, ctrl+F10 grab the mouse.)
KEY_WAVE_CAPTURE = "ctrl+F6"
KEY_SCREENSHOT = "ctrl+F5"


class HarnessError(Exception):
    """The run itself failed (no display, no window, a timeout)."""


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def dosbox_config(folder, captures, cycles, program, machine):
    return f"""\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine={machine}
captures={captures}
[render]
frameskip=0
[cpu]
core=normal
cycles=fixed {cycles}
[mixer]
nosound=true
rate=44100
[speaker]
pcspeaker=true
[dos]
keyboardlayout=none
[autoexec]
mount c "{folder}"
c:
{program}
exit
"""


class Result:
    """What one run left behind."""

    def __init__(self, folder):
        self.folder = folder
        status_path = os.path.join(folder, "STATUS.TXT")
        if not os.path.exists(os.path.join(folder, "DONE.FLG")):
            raise HarnessError("RUNNER.COM did not finish (no DONE.FLG)")
        words = open(status_path).read().split()
        if words[0] == "exec-error":
            raise HarnessError(f"DOS could not start TONES.COM, error {words[1]}")
        self.status, self.termination, row, column = (int(w) for w in words)
        self.cursor = (row, column)
        with open(os.path.join(folder, "SCREEN.BIN"), "rb") as f:
            self.video = f.read()
        if len(self.video) != SCREEN_BYTES:
            raise HarnessError(f"SCREEN.BIN holds {len(self.video)} bytes")
        # Read now: the folder goes when the session ends.
        wave_path = find_capture(folder, ".wav")
        self.samples, self.rate = read_wave(wave_path) if wave_path else (None, None)

    def cell(self, row, column):
        """(character, attribute) of one cell."""
        offset = (row * SCREEN_COLUMNS + column) * 2
        return chr(self.video[offset]), self.video[offset + 1]

    def row_text(self, row):
        return "".join(self.cell(row, c)[0] for c in range(SCREEN_COLUMNS))


def find_capture(folder, suffix):
    captures = os.path.join(folder, "capture")
    if not os.path.isdir(captures):
        return None
    names = sorted(n for n in os.listdir(captures) if n.lower().endswith(suffix))
    return os.path.join(captures, names[-1]) if names else None


X_DISPLAY_ATTEMPTS = 5
DISPLAY_TIMEOUT_S = 5
WAVE_CAPTURE_ATTEMPTS = 3
WAVE_CAPTURE_WAIT_S = 5
WINDOW_TIMEOUT_S = 15
FIRST_PRIVATE_DISPLAY = 1000
PRIVATE_DISPLAYS = 30000


def private_display_number(attempt):
    """A display number no other run of this machine is likely to hold or have just left."""
    return FIRST_PRIVATE_DISPLAY + (os.getpid() * 7 + attempt * 7919) % PRIVATE_DISPLAYS


class DosBox:
    """A DOSBox session on a private X server, as a context manager."""

    def __init__(self, com_path, runner_path=None, cycles=DEFAULT_CYCLES, timeout_s=60,
                 machine="svga_s3"):
        self.com_path = com_path
        self.machine = machine  # svga_s3 (colour text at B800), hercules (mode 7 at B000)
        self.runner_path = runner_path
        self.cycles = cycles
        self.timeout_s = timeout_s
        self.deadline = None
        self.processes = []
        self.folder = None
        self.window = None

    def __enter__(self):
        self.deadline = time.monotonic() + self.timeout_s
        self.folder = tempfile.mkdtemp(prefix="tones-dosbox-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            stop(process)
        self.processes = []
        if os.environ.get("TONES_KEEP_DOSBOX_FOLDER"):
            print(f"kept {self.folder}")
        elif self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def _start(self):
        shutil.copy(self.com_path, os.path.join(self.folder, "TONES.COM"))
        program = "TONES.COM"
        if self.runner_path:
            shutil.copy(self.runner_path, os.path.join(self.folder, "RUNNER.COM"))
            program = "RUNNER.COM"
        captures = os.path.join(self.folder, "capture")
        os.mkdir(captures)
        config = os.path.join(self.folder, "dosbox.conf")
        with open(config, "w") as f:
            f.write(dosbox_config(self.folder, captures, self.cycles, program, self.machine))

        # Private X servers of parallel runs come and go. Each run takes a display
        # number of its own, from its process id, rather than the lowest free one: a
        # server that is ending can take a display's socket with it just as a new server
        # of the same number starts, and DOSBox then finds no display or never shows its
        # window. Should a start still fail, a fresh server and DOSBox are tried again.
        # The attempts' reasons are kept for the failure of the last.
        reasons = []
        for attempt in range(X_DISPLAY_ATTEMPTS):
            try:
                display = self._start_xvfb(private_display_number(attempt))
                self.env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
                self.env.pop("XAUTHORITY", None)
                self._wait_for_display()
                self.dosbox = spawn(["dosbox", "-conf", config, "-noconsole"], self.env,
                                    os.path.join(self.folder, "dosbox.log"))
                self.processes.append(self.dosbox)
                self.window = self._find_window(time.monotonic() + WINDOW_TIMEOUT_S)
                break
            except HarnessError as error:
                reasons.append(str(error))
                if attempt + 1 == X_DISPLAY_ATTEMPTS:
                    raise HarnessError("; then ".join(reasons)) from None
                for process in reversed(self.processes):
                    stop(process)
                self.processes = []
        if self.runner_path:
            self._wait_for_file("START.FLG")

    def _wait_for_file(self, name):
        path = os.path.join(self.folder, name)
        while not os.path.exists(path):
            self._check_time(name)
            if self.dosbox.poll() is not None:
                raise HarnessError(f"DOSBox ended before {name}: {self.log()}")
            time.sleep(0.02)

    def _start_xvfb(self, number):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0",
             "1024x768x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        self.processes.append(xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                self._check_time("Xvfb to start")
                chunk = pipe.read(1)
                if not chunk:
                    raise HarnessError("Xvfb ended without a display (:%d taken?)" % number)
                number += chunk
        return ":" + number.decode().strip()

    def _wait_for_display(self):
        """Until an X client can connect to the new server. The server runs with -noreset:
        by default an X server resets when its last client leaves, and refuses connections
        while it does. DOSBox's SDL opens the display once to see that it is there, closes
        it, and opens it again (as this probe does before it): on a display with no other
        client the second open meets the reset and fails, "Couldn't open X11 display", and
        on a machine with every core busy the reset lasts long enough for that to happen
        every few runs."""
        deadline = time.monotonic() + DISPLAY_TIMEOUT_S
        while subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env,
                             capture_output=True, timeout=10).returncode != 0:
            self._check_time("the X display")
            if time.monotonic() > deadline:
                raise HarnessError("no client could connect to %s" % self.env["DISPLAY"])
            time.sleep(0.05)

    def _find_window(self, deadline):
        while True:
            self._check_time("the DOSBox window")
            if time.monotonic() > deadline:
                raise HarnessError(f"no DOSBox window: {self.log()}")
            if self.dosbox.poll() is not None:
                raise HarnessError(f"DOSBox ended at once: {self.log()}")
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(self.dosbox.pid)],
                env=self.env, capture_output=True, text=True, timeout=10)
            windows = found.stdout.split()
            if windows:
                return windows[0]
            time.sleep(0.05)

    def _check_time(self, waiting_for):
        if time.monotonic() > self.deadline:
            raise HarnessError(f"timed out waiting for {waiting_for}")

    def log(self):
        try:
            return open(os.path.join(self.folder, "dosbox.log")).read()[-2000:]
        except OSError:
            return ""

    def keys(self, *names, delay_ms=60):
        """Types X key names (Return, Escape, Next, alt+c, ...) into DOSBox.
        The last key may end the program, and DOSBox with it, before its
        release is sent: xdotool then fails on a window that is gone."""
        if not names:
            return
        typed = subprocess.run(
            ["xdotool", "key", "--window", self.window, "--delay", str(delay_ms), *names],
            env=self.env, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        if typed.returncode != 0:
            try:
                self.dosbox.wait(timeout=2)
            except subprocess.TimeoutExpired:
                raise HarnessError(f"xdotool failed: {typed.stderr[-500:]}") from None

    def key_until_exit(self, name, every_s=0.5):
        """Types a key every `every_s` until DOSBox ends: for a key that is lost while the
        BIOS keyboard buffer is full, and lands once the program has emptied it."""
        while self.dosbox.poll() is None:
            self._check_time("DOSBox to end")
            self.keys(name)
            time.sleep(every_s)

    def type_text(self, text, delay_ms=60):
        self.keys(*(KEY_NAMES.get(c, c) for c in text), delay_ms=delay_ms)

    def pause(self, seconds):
        time.sleep(seconds)

    def start_wave_capture(self):
        """Starts DOSBox's wave capture and waits until its file exists. On a loaded
        machine a key sent the moment the window appears can be lost; the key toggles
        the capture, so it is sent again only once the first has surely gone missing."""
        for _ in range(WAVE_CAPTURE_ATTEMPTS):
            self.keys(KEY_WAVE_CAPTURE)
            waited_from = time.monotonic()
            while time.monotonic() - waited_from < WAVE_CAPTURE_WAIT_S:
                self._check_time("the wave capture to start")
                if find_capture(self.folder, ".wav"):
                    return
                time.sleep(0.02)
        raise HarnessError("DOSBox did not start its wave capture")

    def screenshot(self):
        """Has DOSBox write a PNG of its screen; returns the file's path."""
        self.keys(KEY_SCREENSHOT)
        while True:
            self._check_time("the screenshot")
            path = find_capture(self.folder, ".png")
            if path and os.path.getsize(path) > 0:
                time.sleep(0.2)  # let DOSBox finish writing it
                return path
            time.sleep(0.05)

    def wait_for_exit(self):
        """Waits for DOSBox to end (the autoexec exits after the run)."""
        while self.dosbox.poll() is None:
            self._check_time("DOSBox to end")
            time.sleep(0.05)
        if self.runner_path:
            return Result(self.folder)
        return None


KEY_NAMES = {
    "\n": "Return", " ": "space", "-": "minus", "+": "plus", ".": "period",
}


def spawn(command, env, log_path):
    log = open(log_path, "w")
    try:
        return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    finally:
        log.close()


def stop(process):
    """Ends a process we started, and its group, by id."""
    if process.poll() is not None:
        return
    for sig, wait_s in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=wait_s)
            return
        except subprocess.TimeoutExpired:
            continue


# ---------------------------------------------------------------- the sound


def read_wave(path):
    """The capture as (mono samples, sample rate)."""
    try:
        return samples_of.read_wav(path)
    except ValueError as error:
        raise HarnessError(str(error)) from None


def rising_edges(samples, rate):
    """Times in seconds where the signal rises through its midpoint, each
    interpolated between two samples, with hysteresis against the slewed
    steps of the speaker emulation."""
    peak = max((abs(s) for s in samples), default=0)
    if peak < 1000:
        return []
    # DOSBox's speaker swings between -peak and +peak: an edge is a crossing
    # of zero after the signal was well below it.
    high, low = peak * 0.25, -peak * 0.25
    edges = []
    armed = False
    previous = samples[0]
    for i in range(1, len(samples)):
        s = samples[i]
        if s < low:
            armed = True
        elif armed and s >= 0 > previous:
            edges.append((i - 1 + (-previous) / (s - previous)) / rate)
            armed = False
        elif armed and s > high and previous >= 0:
            armed = False
        previous = s
    return edges


class Tone:
    def __init__(self, edges):
        self.start_s = edges[0]
        self.end_s = edges[-1]
        self.periods = len(edges) - 1
        self.frequency_hz = self.periods / (self.end_s - self.start_s)

    @property
    def duration_s(self):
        return self.end_s - self.start_s

    def __repr__(self):
        return f"Tone({self.frequency_hz:.3f} Hz, {self.duration_s:.3f} s from {self.start_s:.3f} s)"


# How many of a run's first spacings give its period: their median.
PERIOD_SPACINGS = 5


def find_tones(samples, rate, min_periods=8):
    """The tones of a capture in order: runs of rising edges whose spacing
    stays within 5 % of the run's period. Tones may follow each other
    without a gap, so a change of period starts a new one.

    A run's period is the median of its first few spacings, not its first
    alone. Where one tone follows another the spacing across the change
    belongs to neither (the old cycle is cut short where the gate closes, the
    new one starts where it opens, and its first period can come a sample
    short), and DOSBox renders each emulated millisecond into a whole number
    of samples (44 or 45 at 44.1 kHz), so one spacing strays by a sample from
    the next. Measured from such a first spacing, a tone that followed another
    split a few periods in. An edge whose spacing fits no run's period starts none."""
    edges = rising_edges(samples, rate)
    spacings = [b - a for a, b in zip(edges, edges[1:])]
    tones = []
    start = 0
    while start < len(spacings):
        ahead = sorted(spacings[start:start + PERIOD_SPACINGS])
        period = ahead[len(ahead) // 2]
        end = start
        while end < len(spacings) and abs(spacings[end] - period) <= 0.05 * period:
            end += 1
        if end - start >= min_periods:
            tones.append(Tone(edges[start:end + 1]))
        # The edge that ended a run may start the next, unless its spacing fits neither.
        start = end if end > start else start + 1
    return tones


def peak_level(samples):
    return max((abs(s) for s in samples), default=0)
