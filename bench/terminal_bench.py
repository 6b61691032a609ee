"""Terminal benchmarks of build/tones beside dialog and whiptail.

Each run starts a tmux server of its own (a private -L socket) with one
detached 80 x 25 pane, where pty_record.py runs the program on a pty of its
own and records its output and its end. One run measures, in order: the bytes
of the first frame (everything written until the output has rested), the idle
cost over 5 s at the form, the bytes each digit of "1234" adds, and the time
from `send-keys Escape` at the resting form to the process's end.
"""
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDER = os.path.join(HERE, "pty_record.py")
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from harness import TmuxPane  # noqa: E402  (the end-to-end tests' own pane)
RUNS = 5
IDLE_S = 5.0
IDLE_POLL_S = 0.02
REST_S = 0.4          # no output this long: the frame is complete
START_TIMEOUT_S = 10.0
END_TIMEOUT_S = 10.0
DIGITS = "1234"

# dialog's form: the same six fields the program shows (three tones, each a
# frequency and a duration), label, position, initial value, field position, width.
DIALOG_FORM = ["dialog", "--form", "tones", "12", "60", "6"] + [
    item for row, label in enumerate(["Enter frequency", "duration"] * 3, start=1)
    for item in (label, str(row), "1", "0", str(row), "20", "12", "0")]
# whiptail has no form of several fields: its input box is the nearest.
WHIPTAIL_BOX = ["whiptail", "--inputbox", "Enter frequency", "8", "40", "0"]


class Pane(TmuxPane):
    """One program in a detached 80 x 25 tmux pane, recorded by pty_record.py."""

    def __init__(self, command, environment):
        super().__init__("tones-bench")
        self.out = os.path.join(self.directory, "out")
        settings = ["%s=%s" % item for item in environment.items()]
        self.start(["env", *settings, "python3", RECORDER, self.out, *command])
        self.pid = int(self.wait_for_file(self.out + ".pid", START_TIMEOUT_S))

    @staticmethod
    def wait_for_file(path, timeout_s):
        deadline = time.monotonic() + timeout_s
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise TimeoutError("no " + os.path.basename(path))
            time.sleep(0.002)
        with open(path) as f:
            return f.read().split()[0]

    def bytes_written(self):
        return os.path.getsize(self.out) if os.path.exists(self.out) else 0

    def rest(self, timeout_s=START_TIMEOUT_S):
        """Waits for output, then for REST_S without any; returns the bytes so far."""
        deadline = time.monotonic() + timeout_s
        seen, since = self.bytes_written(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.02)
            now = self.bytes_written()
            if now != seen:
                seen, since = now, time.monotonic()
            elif seen and time.monotonic() - since >= REST_S:
                return seen
        raise TimeoutError("output never rested")

    def end_ns(self):
        return int(self.wait_for_file(self.out + ".end", END_TIMEOUT_S))


def cpu_ticks(pid):
    """utime + stime of the whole process, its ended threads included."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def thread_switches(pid):
    """Voluntary + involuntary context switches of each live thread, by thread id."""
    switches = {}
    task_dir = "/proc/%d/task" % pid
    for task in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, task, "status")) as f:
                switches[task] = sum(int(line.split()[1]) for line in f if line.startswith(
                    ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass  # the thread ended while being read
    return switches


def idle_cost(pid, seconds):
    """CPU ms and context switches of every thread of `pid` over `seconds`.

    A thread's counts vanish with it, so the threads are sampled every
    IDLE_POLL_S and each one's last figure is kept: a thread that ends loses
    at most its last poll interval of switches. The polling itself is the
    runner's cost, not the program's."""
    start_ticks, start = cpu_ticks(pid), thread_switches(pid)
    last = dict(start)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(IDLE_POLL_S)
        last.update(thread_switches(pid))
    ticks = cpu_ticks(pid) - start_ticks
    switches = sum(count - start.get(task, 0) for task, count in last.items())
    return ticks * 1000.0 / os.sysconf("SC_CLK_TCK"), switches


def one_run(command, environment, typing, settled_idle):
    """The figures of one run: first frame, idle cost (and, with `settled_idle`, over
    the next 5 s as well), digit bytes, Esc latency."""
    pane = Pane(command, environment)
    try:
        figures = {"first_frame_bytes": pane.rest()}
        figures["idle_cpu_ms"], figures["idle_switches"] = idle_cost(pane.pid, IDLE_S)
        if settled_idle:
            figures["settled_cpu_ms"], figures["settled_switches"] = idle_cost(pane.pid, IDLE_S)
        if typing:
            per_digit = []
            for digit in DIGITS:
                before = pane.bytes_written()
                pane.keys(digit)
                per_digit.append(pane.rest() - before)
            figures["bytes_per_digit"] = statistics.mean(per_digit)
            figures["digit_bytes"] = per_digit
        sent_ns = time.monotonic_ns()
        pane.keys("Escape")
        figures["esc_ms"] = (pane.end_ns() - sent_ns) / 1e6
        return figures
    finally:
        pane.close()


def median_figures(command, environment, typing=True, settled_idle=False):
    runs = [one_run(command, environment, typing, settled_idle) for _ in range(RUNS)]
    keys = [k for k in runs[0] if k != "digit_bytes"]
    figures = {k: statistics.median(r[k] for r in runs) for k in keys}
    figures["digit_bytes"] = runs[0].get("digit_bytes")
    return figures


def peak_rss_kb(command, environment):
    """`/usr/bin/time -v`'s maximum resident set size of one run to the form and out."""
    directory = tempfile.mkdtemp(prefix="tones-rss-")
    report = os.path.join(directory, "time")
    try:
        pane = Pane(["/usr/bin/time", "-v", "-o", report, *command], environment)
        try:
            pane.rest()
            pane.keys("Escape")
            pane.end_ns()
        finally:
            pane.close()
        with open(report) as f:
            return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def median_rss_mb(command, environment):
    return statistics.median(peak_rss_kb(command, environment) for _ in range(RUNS)) / 1024.0


# Where resident memory lies, by mapping: the groups reported, by file name pattern
# (every other shared library is counted as one of SDL2's dependencies).
MEMORY_GROUPS = [
    ("SDL2", r"/libSDL2"),
    ("C runtime", r"/libc\.so|/libm\.so|/ld-linux|/libgcc_s"),
    ("libstdc++", r"/libstdc\+\+"),
    ("anonymous", r"^$|^\[(heap|stack|anon)"),
]
OTHER_LIBRARIES = "SDL2's dependencies"


def resident_by_group(pid):
    """Resident kB of `pid` by group, its total, its private dirty kB, its libraries."""
    groups = {name: 0 for name, _ in MEMORY_GROUPS}
    groups.update({"the program": 0, OTHER_LIBRARIES: 0, "other": 0})
    program = os.readlink("/proc/%d/exe" % pid)
    libraries, name = set(), ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
                name = head[5] if len(head) > 5 else ""
                if ".so" in name:
                    libraries.add(name)
            elif head[0] == "Rss:":
                groups[group_of(name, program)] += int(head[1])
    with open("/proc/%d/smaps_rollup" % pid) as f:
        rollup = f.read()
    total = int(re.search(r"^Rss:\s+(\d+)", rollup, re.M).group(1))
    private = int(re.search(r"^Private_Dirty:\s+(\d+)", rollup, re.M).group(1))
    return total, private, len(libraries), groups


def group_of(name, program):
    if name == program:
        return "the program"
    for group, pattern in MEMORY_GROUPS:
        if re.search(pattern, name):
            return group
    return OTHER_LIBRARIES if ".so" in name else "other"


def memory_at_form(command, environment):
    pane = Pane(command, environment)
    try:
        pane.rest()
        return resident_by_group(pane.pid)
    finally:
        pane.keys("Escape")
        pane.close()


def describe_memory(total_kb, private_kb, libraries, groups):
    parts = sorted(((kb, name) for name, kb in groups.items() if kb >= 50), reverse=True)
    return "%.1f (%.1f private dirty; %d shared libraries): " % (
        total_kb / 1024.0, private_kb / 1024.0, libraries) + ", ".join(
        "%s %.1f" % (name, kb / 1024.0) for kb, name in parts)


def hang_up_figures(command, environment):
    """Median time from closing the program's terminal (its tmux server killed) until
    the process has ended, and the CPU ticks it used meanwhile."""
    times_ms, ticks = [], []
    for _ in range(RUNS):
        pane, pid = _bare_pane("tones-hangup", command, environment)
        before = _cpu_ticks(pid)
        start = time.monotonic()
        pane.kill_server()
        after = before
        while time.monotonic() - start < END_TIMEOUT_S:
            state = _process_state(pid)
            if state is None or state[0] == "Z":
                after = state[1] if state else after
                break
            after = state[1]
            time.sleep(0.0005)
        times_ms.append((time.monotonic() - start) * 1000)
        ticks.append(after - before)
        pane.close()
    return statistics.median(times_ms), max(ticks)


def _bare_pane(name, command, environment):
    """The program alone in a detached 80 x 25 pane (no recorder: the pane's terminal is
    its own), once it rests at its form. Returns the pane and the program's pid."""
    pane = TmuxPane(name)
    pane.start(["env", *("%s=%s" % item for item in environment.items()), *command])
    time.sleep(REST_S + 0.2)
    return pane, pane.pane_pid()


def _process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[11]) + int(fields[12])


def _cpu_ticks(pid):
    state = _process_state(pid)
    return state[1] if state else 0


def signal_during_tone_figures(command, environment, signal_number):
    """Median time from a signal sent during a long tone until the process has ended:
    the sound ends with it, since the handler silences the speaker and exits."""
    times_ms = []
    for _ in range(RUNS):
        pane, pid = _bare_pane("tones-signal", command, environment)
        try:
            pane.keys("440", "Enter", "2100000000", "NPage")
            deadline = time.monotonic() + START_TIMEOUT_S
            while pane.cursor() != (23, 0) and time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.3)  # well inside the tone of about 2.5 s
            start = time.monotonic()
            os.kill(pid, signal_number)
            while time.monotonic() - start < END_TIMEOUT_S:
                state = _process_state(pid)
                if state is None or state[0] == "Z":
                    break
                time.sleep(0.0005)
            times_ms.append((time.monotonic() - start) * 1000)
        finally:
            pane.close()
    return statistics.median(times_ms)
