"""One way to wait for something: poll a probe until it gives something true."""

import time

from harness.cases import Failure
from harness.constants import TIMEOUT_S


def poll(probe, timeout_s=TIMEOUT_S, interval_s=0.02):
    """probe()'s first true value within timeout_s (probed once more at the end), or None."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval_s)


def wait_for(what, probe, timeout_s=TIMEOUT_S, interval_s=0.02):
    """probe()'s first true value; the case fails if none comes within timeout_s."""
    value = poll(probe, timeout_s, interval_s)
    if not value:
        raise Failure("timed out waiting for " + what)
    return value


def cpu_ticks(pid):
    """Process pid's main thread's processor time so far, in clock ticks; None once it is gone."""
    try:
        with open("/proc/%d/task/%d/stat" % (pid, pid)) as source:
            fields = source.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])


def wait_while_busy(what, probe, pid, timeout_s=TIMEOUT_S):
    """probe()'s first true value, waiting as long as process pid keeps taking processor time
    (a tone's busy-wait, however slow the machine makes it); the case fails once timeout_s
    have gone by with the probe false and the process taking none."""
    ticks = cpu_ticks(pid)
    while True:
        value = poll(probe, timeout_s)
        if value:
            return value
        now = cpu_ticks(pid)
        if now is None or now == ticks:
            raise Failure("timed out waiting for " + what)
        ticks = now
