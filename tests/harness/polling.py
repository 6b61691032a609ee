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
