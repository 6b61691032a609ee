#!/usr/bin/env python3
"""`make dos-run`'s script, scripts/dos-run, on a stand-in TONES.COM that ends at once
(a lone `ret`): it refuses without a display, fails with DOSBox's own message when DOSBox
cannot start, and ends with status 0 when the program in the window ends.

    test_dos_run.py SCRIPT CASE      (exit 77: DOSBox or Xvfb is not installed)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import dosbox_harness  # noqa: E402  (beside this file)
from harness import Failure, check, run_case  # noqa: E402  (tests/)

TIMEOUT_S = 60
RET = b"\xc3"  # a .COM that returns at once: DOS ends it with status 0


def dos_run(script, environment):
    folder = tempfile.mkdtemp(prefix="tones-dos-run-")
    try:
        with open(os.path.join(folder, "TONES.COM"), "wb") as program:
            program.write(RET)
        return subprocess.run([script, folder], env=environment, capture_output=True, text=True,
                              timeout=TIMEOUT_S)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def environment_with(**settings):
    environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    environment.update(settings)
    return environment


def unused_display():
    for number in range(700, 800):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and \
                not os.path.exists("/tmp/.X%d-lock" % number):
            return ":%d" % number
    raise Failure("no unused display number")


def case_no_display(script):
    result = dos_run(script, environment_with())
    check(result.returncode != 0, "status 0 without a display")
    check(result.stdout == "", "wrote to standard output: %r" % result.stdout[:300])
    check(result.stderr.count("\n") == 1 and "DISPLAY" in result.stderr,
          "message: %r" % result.stderr)


def case_dosbox_fails(script):
    result = dos_run(script, environment_with(DISPLAY=unused_display()))
    check(result.returncode != 0, "status 0 although DOSBox could not start")
    check(result.stdout == "", "wrote to standard output: %r" % result.stdout[:300])
    check(result.stderr.startswith("dos-run: DOSBox failed: ") and "SDL" in result.stderr,
          "message: %r" % result.stderr)


def start_xvfb(number):
    """A private X server at display `number`; its display, or None when it did not start."""
    read_end, write_end = os.pipe()
    # -noreset: see dosbox_harness.DosBox._wait_for_display.
    server = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen",
                               "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                              pass_fds=[write_end],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        started = answer.readline().strip()
    return server, (":" + started if started else None)


# More tries than the harness makes, a moment apart: every DOSBox case of a parallel run
# starts and ends X servers around this one.
RUN_ATTEMPTS = 10


def case_runs(script):
    # A display number of this run's own, as the DOSBox harness takes them, and a fresh
    # server when another run's ending server took the display with it.
    why = "no try made"
    for attempt in range(RUN_ATTEMPTS):
        if attempt > 0:
            time.sleep(0.2)
        server, display = start_xvfb(dosbox_harness.private_display_number(attempt))
        try:
            if display is None:
                why = "Xvfb did not start"
                continue
            result = dos_run(script, environment_with(DISPLAY=display))
            if "open X11 display" in result.stderr:
                why = result.stderr.strip()
                continue
            check(result.returncode == 0, "status %d: %r" % (result.returncode, result.stderr))
            return
        finally:
            server.terminate()
            server.wait()
    raise Failure("no private X display held for a run in %d tries; the last: %s"
                  % (RUN_ATTEMPTS, why))


CASES = {"no_display": case_no_display, "dosbox_fails": case_dosbox_fails, "runs": case_runs}


def main():
    script, name = sys.argv[1], sys.argv[2]
    if not shutil.which("dosbox") or not shutil.which("Xvfb"):
        print("SKIP %s: DOSBox or Xvfb is not installed" % name)
        return 77
    return run_case(name, CASES[name], script)


if __name__ == "__main__":
    sys.exit(main())
