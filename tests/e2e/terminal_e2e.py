#!/usr/bin/env python3
"""End-to-end tests of build/tones in a real terminal: each case starts its own
tmux server (a private socket), runs the program in an 80 x 25 pane with
TERM=xterm-256color, types keys, and reads the screen, the cursor, the exit
status and the terminal's modes back. Sound cases record through SDL's disk
driver and measure the pitch from the samples.

    terminal_e2e.py BINARY CASE
    terminal_e2e.py --list          the case names
"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
from harness import (DEFAULT_SIGNALS, FORM_ROWS, MOST_PASSES, SAMPLE_RATE_HZ,  # noqa: E402
                     TIMEOUT_S, TIMER_CLOCK_HZ, Failure, Pane, check, cpu_ticks, poll, run_case,
                     wait_for, wait_while_busy)
from harness import samples as samples_of  # noqa: E402
from sound import sound_servers  # noqa: E402  (the port-write probe and the tones' edges)


def field_row(label_row, value):
    return FORM_ROWS[label_row][:27] + value.rjust(10)


def check_form_left_on_screen(pane, status, expected_status):
    check(status == expected_status, "exit status %d, expected %d" % (status, expected_status))
    lines = pane.lines()
    for row, text in FORM_ROWS.items():
        check(lines[row] == text.rstrip(), "row %d after exit reads %r" % (row, lines[row]))
    check(pane.cursor() == (23, 0), "cursor after exit at %s, expected row 23 column 0"
          % (pane.cursor(),))
    modes = pane.stty_after()
    for mode in (" icanon", " echo", " isig", " ixon", " icrnl", " opost", " iexten"):
        check(mode in " " + modes.replace("\n", " "), "%s not restored after exit" % mode)


# --- the cases --------------------------------------------------------------

def case_form_shown_exactly(binary):
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        lines = pane.lines()
        for row in range(25):
            check(lines[row] == FORM_ROWS.get(row, "").rstrip(), "row %d reads %r" % (row, lines[row]))
        styled = pane.styled_lines()
        for row in FORM_ROWS:
            # Label in the normal look, field in reverse video, nothing else.
            check("\x1b[7m         0" in styled[row], "row %d field not in reverse video: %r"
                  % (row, styled[row]))
            before_field = styled[row].split("\x1b[7m")[0]
            check(before_field.replace("\x1b[0m", "").replace("\x1b[39m", "")
                  .replace("\x1b[49m", "").rstrip() == FORM_ROWS[row][:27].rstrip(),
                  "row %d label styled: %r" % (row, before_field))
        check(pane.cursor() == (1, 27), "cursor at %s, expected row 1 column 27"
              % (pane.cursor(),))
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
    finally:
        pane.close()


def case_editing_keys(binary):
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        pane.keys("1", "2", "3", "4", "5")
        pane.wait_for_line(1, FORM_ROWS[1][:27] + "12345     ")
        pane.raw("1b 5b 31 7e")     # Home, VT220 spelling
        pane.keys("DC")             # Del: "2345"
        pane.raw("1b 5b 34 7e")     # End, VT220 spelling
        pane.keys("BSpace")         # "234"
        pane.raw("1b 4f 48")        # Home, SS3
        pane.keys("Right")
        pane.raw("7f")              # Backspace as DEL: "34"
        pane.raw("1b 5b 48")        # Home, CSI
        pane.raw("1b 5b 46")        # End, CSI
        pane.raw("08")              # Backspace as BS: "3"
        pane.raw("1b 5b 37 7e")     # Home, rxvt
        pane.raw("1b 5b 38 7e")     # End, rxvt
        pane.keys("9", "9")         # "399"
        pane.wait_for_line(1, FORM_ROWS[1][:27] + "399       ")
        pane.keys("Enter")          # stored and shown right-aligned
        pane.wait_for_line(1, field_row(1, "399"))
        check(pane.cursor() == (2, 27), "Enter did not move to the duration field")
        pane.keys("7", "Up")
        pane.wait_for_line(2, field_row(2, "7"))
        check(pane.cursor() == (1, 27), "Up did not move back")
        pane.raw("1b 5b 31 3b 35 46")   # Ctrl-End
        wait_for("Ctrl-End to the last field", lambda: pane.cursor() == (8, 27))
        pane.raw("1b 5b 31 3b 35 48")   # Ctrl-Home
        wait_for("Ctrl-Home to the first field", lambda: pane.cursor() == (1, 27))
        pane.keys("Tab")
        wait_for("Tab to the next field", lambda: pane.cursor() == (2, 27))
        pane.keys("BTab")
        wait_for("Shift-Tab back", lambda: pane.cursor() == (1, 27))
        pane.keys("IC")
        wait_for("the insert mark", lambda: pane.line(0)[60:68] == "<insert>")
        pane.keys("IC")
        wait_for("the insert mark gone", lambda: pane.line(0).rstrip() == "")
        pane.keys("M-c")
        wait_for("the quit prompt", lambda: pane.line(0)[60:] == "QUIT? (Q/A/I)")
        pane.keys("x", "i")     # x answers nothing, I carries on
        wait_for("the prompt gone", lambda: pane.line(0).rstrip() == "")
        pane.raw("c3 a3")       # Alt-c as a UTF-8 eighth-bit character
        wait_for("the quit prompt again", lambda: pane.line(0)[60:] == "QUIT? (Q/A/I)")
        pane.keys("I")
        wait_for("the prompt gone", lambda: pane.line(0).rstrip() == "")
        wait_for("the cursor back in its field", lambda: pane.cursor() == (1, 27))
        pane.keys("5", "Home", "C-y")   # Ctrl-Y: the field deleted from the cursor on
        pane.wait_for_line(1, FORM_ROWS[1][:27] + " " * 10)
        pane.keys("C-u")        # Ctrl-U: the field as it was
        pane.wait_for_line(1, field_row(1, "399"))
        pane.keys("NPage")      # ends the form: 399 Hz, 7 passes, then a fresh form
        pane.wait_for_form()
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
    finally:
        pane.close()


def ending_case(keys, status, last_row0=""):
    def run(binary):
        pane = Pane(binary)
        try:
            pane.wait_for_form()
            for key in keys:
                pane.keys(key)
                time.sleep(0.05)
            check_form_left_on_screen(pane, pane.exit_status(), status)
            check(pane.line(0).rstrip() == last_row0, "row 0 reads %r" % pane.line(0))
        finally:
            pane.close()
    return run


def case_pane_of_24_rows(binary):
    pane = Pane(binary, rows=24)
    try:
        pane.wait_for_form()
        check(pane.cursor() == (1, 27), "cursor at %s" % (pane.cursor(),))
        pane.keys("4", "Enter")
        pane.wait_for_line(1, field_row(1, "4"))
        pane.keys("Escape")     # 4 Hz for 0 passes, then a fresh form
        pane.wait_for_form()
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
    finally:
        pane.close()


def case_terminal_too_small(binary):
    for rows, columns in ((23, 80), (24, 79)):
        pane = Pane(binary, rows=rows, columns=columns)
        try:
            status = pane.exit_status()
            check(status != 0, "too small a terminal gave status 0")
            message = pane.stderr_text()
            check(message.count("\n") == 1 and "80 x 24" in message,
                  "message on stderr: %r" % message)
            check(all(line.strip() == "" for line in pane.lines()), "something was drawn")
        finally:
            pane.close()


def case_not_a_terminal(binary):
    with tempfile.TemporaryFile() as keys_file:
        keys_file.write(b"440\r1000\r\x1b")
        keys_file.seek(0)
        for name, stdin in (("/dev/null", subprocess.DEVNULL), ("a file", keys_file)):
            result = subprocess.run([binary], stdin=stdin, capture_output=True, text=True,
                                    timeout=TIMEOUT_S)
            check(result.returncode not in (0, 1),
                  "standard input from %s: status %d" % (name, result.returncode))
            check(result.stdout == "", "from %s, something was drawn: %r" % (name, result.stdout))
            check(result.stderr.count("\n") == 1 and "terminal" in result.stderr,
                  "from %s, message: %r" % (name, result.stderr))


class WindowPty:
    """A command leading a session of its own on a pseudo-terminal of 80 x 25, as a
    terminal window runs its shell; closing the master is closing the window."""

    def __init__(self, command, environment, hang_up_blocked=False):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

        def child_setup():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if hang_up_blocked:
                signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGHUP])

        self.process = subprocess.Popen(DEFAULT_SIGNALS + command, stdin=slave, stdout=slave, stderr=slave,
                                        preexec_fn=child_setup,
                                        env=dict(os.environ, TERM="xterm-256color",
                                                 **environment))
        os.close(slave)

    def wait_for_form(self):
        seen = b""
        deadline = time.monotonic() + TIMEOUT_S
        while b"duration" not in seen and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.1)[0]:
                seen += os.read(self.master, 4096)
        check(b"Enter frequency" in seen, "the form never came")

    def type(self, keys):
        os.write(self.master, keys)

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def close(self):
        if self.master is not None:
            self.hang_up()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def case_hang_up(binary):
    """The terminal goes away under the program, with SIGHUP blocked so that
    only the dead terminal itself can tell it: it must end, not spin."""
    window = WindowPty([binary], {"SDL_AUDIODRIVER": "dummy"}, hang_up_blocked=True)
    try:
        window.wait_for_form()
        window.hang_up()
        status = window.process.wait(timeout=3)
        check(status == 129, "status %d after hang-up, expected 129" % status)
    finally:
        window.close()


def case_hang_up_during_a_tone(binary):
    """The terminal goes away in the middle of a long tone under a session leader that
    survives the hang-up (a wrapper shell that traps SIGHUP), so that no signal tells the
    program: it must end at once all the same, status 129, not busy-wait to the tone's end."""
    passes = long_tone_passes(binary)
    for _ in range(LONG_PASS_TRIES):
        if hang_up_in_a_long_pass(binary, passes):
            return
    raise Failure("%d long passes, each over before the hang-up" % LONG_PASS_TRIES)


def hang_up_in_a_long_pass(binary, passes):
    """Whether the hang-up came during the tones; the checks when it did."""
    directory = tempfile.mkdtemp(prefix="tones-hang-up-")
    status_file = os.path.join(directory, "status")
    recording, environment = disk_recording(directory)
    probe_file = os.path.join(directory, "port-writes")
    environment.update(LD_PRELOAD=os.environ["TONES_PORT_WRITE_PROBE"],
                       TONES_PROBE_FILE=probe_file, ASAN_OPTIONS="verify_asan_link_order=0")
    # The program starts with SIGHUP's default disposition (a trapped signal is not passed
    # on), and its status is written once it ends; the wrapper outlives it.
    script = 'trap ":" HUP; "$0"; echo $? >"$1.tmp"; mv "$1.tmp" "$1"; sleep 5'
    window = WindowPty(["sh", "-c", script, binary, status_file], environment)
    try:
        window.wait_for_form()
        window.type(long_pass_keys(passes).encode())
        wait_for("the tone to sound", lambda: os.path.exists(recording)
                 and any(abs(sample) > 1000 for sample in samples_of.read_raw(recording)))
        hung_up = time.monotonic()
        window.hang_up()
        gone = poll(lambda: os.path.exists(status_file),
                    timeout_s=TIMEOUT_S + LONG_PASS_TONES * LONG_TONE_S, interval_s=0.001)
        gone_ms = (time.monotonic() - hung_up) * 1000
        check(gone, "the program went on after the hang-up")
        if tones_ended_by(binary, probe_file, hung_up) == LONG_PASS_TONES:
            return False
        with open(status_file) as source:
            status = int(source.read())
        print("gone %.1f ms after the hang-up" % gone_ms)
        check(status == 129, "status %d after hang-up, expected 129" % status)
        # At once: in the very tone it was in, not once its busy-wait was over.
        check(ended_inside_a_tone(binary, probe_file), "the program played the tone to its "
              "end after the hang-up (%.0f ms)" % gone_ms)
        return True
    finally:
        window.close()
        shutil.rmtree(directory, ignore_errors=True)


def case_keyboard_never_signals(binary):
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        pane.keys("C-\\", "C-z", "C-q")     # keys, not quit, stop or flow control
        pane.keys("C-s")                     # Ctrl-S pauses; the next key is swallowed
        pane.wait_until_keys_read()          # in the pause, which discards keys typed before
        pane.keys("8")
        pane.wait_until_keys_read()
        pane.keys("5")
        pane.wait_for_line(1, FORM_ROWS[1][:27] + "5         ")
        pane.keys("C-c")                     # ends the form input: 5 Hz, 0 passes
        pane.wait_for_form()
        check(pane.program_pid() is not None, "the program ended")
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
    finally:
        pane.close()


def case_quit_key_typed_during_a_tone(binary):
    """Digits and then Alt-C typed while a tone plays wait in the kernel's
    buffer; the next interrupt poll sees all of them and acts on Alt-C."""
    def type_ahead(pane, probe_file):
        pane.keys("1", "2", "M-c")
        pane.cursor()  # a round trip: tmux has written the keys to the terminal
        sent_s = time.monotonic()
        # After the tones, however long a busy machine makes them.
        wait_while_busy("the quit prompt", lambda: pane.line(0)[60:] == "QUIT? (Q/A/I)",
                        pane.program_pid())
        if tones_ended_by(binary, probe_file, sent_s) == LONG_PASS_TONES:
            return sent_s  # typed at the form, not during the tones
        pane.keys("i")      # carry on: the next form, the digits given up for Alt-C
        pane.wait_for_form()
        time.sleep(0.2)
        check(pane.line(1) == FORM_ROWS[1].rstrip(), "the digits reached the form: %r"
              % pane.line(1))
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
        return sent_s
    in_a_long_pass(binary, "the keys typed", type_ahead)


def case_no_sound_device(binary):
    pane = Pane(binary, environment={"SDL_AUDIODRIVER": "no-such-driver"})
    try:
        pane.wait_for_form()
        check(all(pane.line(row) == "" for row in range(9, 25)), "the form was spoiled")
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
        message = pane.stderr_text()
        check(message.count("\n") == 1 and "sound" in message, "message: %r" % message)
    finally:
        pane.close()


# A case that needs the program to be in a tone plays a pass of three long tones, of a
# second each at the pass rate measured in the same run (or of the most passes a tone holds,
# a fifth of a second on the fastest core there is), and then reads from the port-write
# probe whether what it did came before their end; if not, it tries a fresh pass.
LONG_TONE_S = 1.0
LONG_PASS_TONES = 3
LONG_PASS_TRIES = 5


def long_tone_passes(binary):
    """Passes for a tone of LONG_TONE_S here and now, at most the most a tone holds."""
    return min(2 ** 31 - 1, int(pass_rate_hz(binary) * LONG_TONE_S))


def long_pass_keys(passes):
    """Each pair: the frequency, Enter, the passes and Enter; ten digits fill the field,
    which leaves it as Enter would. Leaving the last one ends the form input."""
    duration = str(passes) + ("\r" if len(str(passes)) < len(MOST_PASSES) else "")
    return "".join(hz + "\r" + duration for hz in ("440", "880", "660")[:LONG_PASS_TONES])


def long_pass(pane, passes):
    """A pass of long tones; returns once they play."""
    pane.wait_for_form()
    pane.keys(*long_pass_keys(passes))
    # The tones play with the cursor on row 23.
    wait_for("the tones to start", lambda: pane.cursor() == (23, 0))


def tones_ended_by(binary, probe_file, moment_s):
    """How many of the program's tones had ended (their gate-off written) by moment_s, a
    reading of time.monotonic(), which is the clock the probe reads."""
    moments = sound_servers.port_write_moments(binary, probe_file)
    return sum(1 for gate_off_ns in moments[4::5] if gate_off_ns <= moment_s * 1e9)


def ended_inside_a_tone(binary, probe_file):
    """Whether the program's last port write opened a tone's gate: it ended in the tone
    rather than after it (the next tone's writes follow a gate-off within microseconds)."""
    return len(sound_servers.port_write_moments(binary, probe_file)) % 5 == 4


def in_a_long_pass(binary, what, attempt, passes=None):
    """Runs attempt(pane, probe_file) with the program, port writes probed, in a long pass,
    until one attempt is seen to have come while the tones still played: attempt returns
    the moment (time.monotonic()) that had to come before their end (what it checked seen,
    or what it sent sent)."""
    passes = passes or long_tone_passes(binary)
    for _ in range(LONG_PASS_TRIES):
        probe_directory = tempfile.mkdtemp(prefix="tones-pass-")
        probe_file = os.path.join(probe_directory, "port-writes")
        pane = probed_pane(binary, probe_file)
        try:
            long_pass(pane, passes)
            seen_s = attempt(pane, probe_file)
            if tones_ended_by(binary, probe_file, seen_s) < LONG_PASS_TONES:
                return
            print("the tones were over before %s was seen; again" % what)
        finally:
            pane.close()
            shutil.rmtree(probe_directory, ignore_errors=True)
    raise Failure("%d long passes, each over before %s was seen" % (LONG_PASS_TRIES, what))



# Every signal whose default action ends a process, SIGKILL apart.
ENDING_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP,
                  signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV,
                  signal.SIGUSR2, signal.SIGPIPE, signal.SIGALRM, signal.SIGTERM,
                  signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
                  signal.SIGPROF, signal.SIGPOLL, signal.SIGPWR, signal.SIGSYS,
                  signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX]
PANES_AT_ONCE = 4


def in_parallel(run, items):
    """run(item) for every item, a few at a time; every failure is reported."""
    failures = []
    lock = threading.Lock()
    pending = list(items)

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                item = pending.pop(0)
            try:
                run(item)
            except Failure as failure:
                with lock:
                    failures.append(str(failure))
    threads = [threading.Thread(target=worker) for _ in range(PANES_AT_ONCE)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    check(not failures, "; ".join(failures))


def ending_signals_case(during_tone):
    """Each ending signal, during a tone or at the form: status 128 + n, the terminal's
    modes exactly as before, the form still on screen."""
    def signalled(binary, pane, signal_number, probe_file=None):
        name = "signal %d (%s)" % (signal_number, signal.strsignal(signal_number))
        sent_s = time.monotonic()
        os.kill(pane.program_pid(), signal_number)
        status = pane.exit_status()
        if probe_file and tones_ended_by(binary, probe_file, sent_s) == LONG_PASS_TONES:
            return sent_s  # sent once the tones were over
        check(status == 128 + signal_number, "%s: status %d, expected %d"
              % (name, status, 128 + signal_number))
        # At once: in the very tone it came in, not once the busy-wait was over.
        check(not probe_file or ended_inside_a_tone(binary, probe_file),
              "%s was acted on only after the tone" % name)
        before, after = pane.modes_before_and_after()
        check(before == after, "%s: the terminal's modes were %s and are %s"
              % (name, before.strip(), after.strip()))
        check(pane.line(1).startswith("          Enter frequency"), "%s: the form is gone"
              % name)
        return sent_s

    def one_signal(binary, signal_number, passes):
        if during_tone:
            in_a_long_pass(binary, "signal %d" % signal_number,
                           lambda pane, probe_file: signalled(binary, pane, signal_number,
                                                              probe_file), passes)
            return
        pane = Pane(binary)
        try:
            pane.wait_for_form()
            signalled(binary, pane, signal_number)
        finally:
            pane.close()

    def run(binary):
        passes = long_tone_passes(binary) if during_tone else None
        in_parallel(lambda signal_number: one_signal(binary, signal_number, passes),
                    ENDING_SIGNALS)
    return run


def stty_of(tty):
    return " " + subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True,
                                timeout=TIMEOUT_S).stdout.replace("\n", " ")


def process_state(pid):
    with open("/proc/%d/stat" % pid) as source:
        return source.read().rsplit(")", 1)[1].split()[0]


def case_stop_and_continue(binary):
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        pane.keys("6")
        pane.wait_for_line(1, FORM_ROWS[1][:27] + "6         ")
        pid = pane.program_pid()
        check(" -icanon" in stty_of(pane.tty()), "not in raw mode")
        os.kill(pid, signal.SIGTSTP)
        wait_for("the program to stop", lambda: process_state(pid) == "T")
        check(" icanon" in stty_of(pane.tty()), "stopped without giving the terminal back")
        pane.tmux("send-keys", "-R")     # clears the pane, as a shell's job control might
        pane.tmux("clear-history")
        os.kill(pid, signal.SIGCONT)
        wait_for("the form redrawn", lambda: pane.line(1) == FORM_ROWS[1][:27] + "6")
        wait_for("raw mode again", lambda: " -icanon" in stty_of(pane.tty()))
        check(pane.cursor() == (1, 28), "cursor at %s after the redraw" % (pane.cursor(),))
        pane.keys("Escape")
        check(pane.exit_status() == 0, "status after continue")
    finally:
        pane.close()



# Processor time the busy-wait must be seen to take after a storm, in clock ticks (10 ms):
# by then every stop and continue sent has been acted on.
BUSY_AFTER_STORM_TICKS = 5


def case_stop_and_continue_storm(binary):
    """Ten stops and continues sent at once during a tone: whatever order the handlers meet
    them in, the program is left running (its busy-wait takes processor time again), in raw
    mode, and the tone goes on: the cursor still on row 23 while the port writes say the
    tones had time to go."""
    def storm(pane, _):
        pid = pane.program_pid()
        for _ in range(10):
            os.kill(pid, signal.SIGTSTP)
            os.kill(pid, signal.SIGCONT)
        stormed = cpu_ticks(pid)
        busy = poll(lambda: (cpu_ticks(pid) or 0) >= stormed + BUSY_AFTER_STORM_TICKS)
        check(process_state(pid) != "T", "left stopped by stops and continues sent at once")
        if not busy:
            return time.monotonic()  # not busy-waiting: at the next form, the tones over
        wait_for("raw mode again", lambda: " -icanon" in stty_of(pane.tty()))
        check(pane.cursor() == (23, 0), "the tone is no longer playing")
        seen_s = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        check(pane.exit_status() == 128 + signal.SIGTERM, "status after the storm")
        before, after = pane.modes_before_and_after()
        check(before == after, "the terminal's modes were %s and are %s"
              % (before.strip(), after.strip()))
        return seen_s
    in_a_long_pass(binary, "the tone going on after the storm", storm)


def case_unfinished_sequence_then_digit(binary):
    """A sequence of 40 bytes that never gets its final byte is dropped after the lone-Esc
    wait like any other: a digit typed a second later is typed."""
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        pane.raw("1b 5b " + " ".join(["31"] * 38))
        pane.wait_until_keys_read()
        time.sleep(1.0)  # after the bytes were read: far past the lone-Esc wait
        pane.keys("7")
        pane.wait_for_line(1, FORM_ROWS[1][:27] + "7         ")
        pane.keys("Escape")
        check(pane.exit_status() == 0, "status")
    finally:
        pane.close()


def case_keypad_application_mode(binary):
    """The keypad as a terminal in application keypad mode sends it (SS3 and a letter): its
    digits type, its Enter moves on and, on the last field, ends the form input."""
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        pane.raw("1b 4f 74 1b 4f 74 1b 4f 70")     # keypad 4, 4, 0
        pane.wait_for_line(1, FORM_ROWS[1][:27] + "440       ")
        pane.raw("1b 4f 4d")                        # keypad Enter (terminfo kent)
        pane.wait_for_line(1, field_row(1, "440"))
        check(pane.cursor() == (2, 27), "keypad Enter did not move to the duration field")
        pane.raw("1b 5b 31 3b 35 46")               # Ctrl-End: the last field
        wait_for("Ctrl-End to the last field", lambda: pane.cursor() == (8, 27))
        pane.raw("1b 4f 4d")                        # ends the form: 440 Hz for 0 passes
        pane.wait_for_form()
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
    finally:
        pane.close()


def keypad_flags(pane):
    """Whether tmux's pane has its keypad and its cursor keys in transmit mode."""
    return pane.tmux("display-message", "-p", "#{keypad_flag},#{keypad_cursor_flag}").strip()


def del_and_ins_case(term, delete, insert, transmits):
    """Del and Ins as DOS edits with them, on a terminal type that sends them as `delete`
    and `insert` (tmux key names, or bytes in hex): 401, Left, Del leaves 40; Left, Ins, 4
    makes it 440. The keypad transmits while the form runs where the type's entry says how
    (`transmits`), and is as tmux started it, 0,0, once the program has ended."""
    def send(pane, key):
        pane.keys(key) if key.isalpha() else pane.raw(key)

    def run(binary):
        pane = Pane(binary, environment={"TERM": term})
        try:
            pane.wait_for_form()
            check(keypad_flags(pane) == ("1,1" if transmits else "0,0"),
                  "TERM=%s: keypad and cursor keys in the modes %s" % (term, keypad_flags(pane)))
            pane.keys("4", "0", "1", "Left")
            send(pane, delete)
            pane.wait_for_line(1, FORM_ROWS[1][:27] + "40        ")
            pane.keys("Left")
            send(pane, insert)
            wait_for("the insert mark", lambda: pane.line(0)[60:68] == "<insert>")
            pane.keys("4")
            pane.wait_for_line(1, FORM_ROWS[1][:27] + "440       ")
            pane.keys("Escape")     # the field's old value, 0: the first pair ends it
            check(pane.exit_status() == 0, "status")
            before, after = pane.modes_before_and_after()
            check(before == after, "the terminal's modes were %s and are %s" % (before, after))
            check(keypad_flags(pane) == "0,0", "the keypad left in the modes %s"
                  % keypad_flags(pane))
        finally:
            pane.close()
    return run


def codeset(locale):
    return subprocess.run(["locale", "charmap"], capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL=locale), timeout=TIMEOUT_S).stdout.strip()


def case_eight_bit_alt_c(binary):
    """Alt-C as one byte with the eighth bit set (E3), as a terminal sends it in a locale
    that is not UTF-8: the quit prompt at once where the locale's codeset is not UTF-8, and
    after the lone-Esc wait where it is, since no continuation byte follows."""
    for locale, utf8 in (("C", False), ("C.UTF-8", True)):
        check((codeset(locale) == "UTF-8") == utf8, "LC_ALL=%s: the codeset is %s"
              % (locale, codeset(locale)))
        pane = Pane(binary, environment={"LC_ALL": locale, "LANG": locale})
        try:
            pane.wait_for_form()
            pane.keys("5")
            pane.raw("e3")
            wait_for("the quit prompt, LC_ALL=%s" % locale,
                     lambda: pane.line(0)[60:] == "QUIT? (Q/A/I)")
            pane.keys("i")
            wait_for("the prompt gone", lambda: pane.line(0).rstrip() == "")
            pane.keys("6")
            pane.wait_for_line(1, FORM_ROWS[1][:27] + "56        ")
            pane.keys("Escape")
            check(pane.exit_status() == 0, "LC_ALL=%s: status" % locale)
        finally:
            pane.close()


def case_terminal_replies_dropped(binary):
    """What a terminal may send unasked (a colour reply, a mouse report, an 8-bit CSI) is
    never typed into a field; the keys after it work as ever."""
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        replies = [
            "1b 5d 31 31 3b 72 67 62 3a 31 31 31 31 2f 32 32 32 32 2f 33 33 33 33 1b 5c",
            "1b 5d 31 30 3b 72 67 62 3a 66 66 66 66 2f 30 30 30 30 2f 30 30 30 30 07",
            "1b 5b 4d 20 35 35",     # a mouse report: button, column and row as bytes
            "c2 9b 3f 36 34 3b 31 63",  # a device attributes reply in 8-bit CSI, as UTF-8
        ]
        for reply in replies:
            pane.raw(reply)
        time.sleep(0.3)
        for row, text in FORM_ROWS.items():
            check(pane.line(row) == text.rstrip(), "row %d reads %r" % (row, pane.line(row)))
        check(pane.cursor() == (1, 27), "the cursor moved to %s" % (pane.cursor(),))
        pane.keys("5")
        pane.wait_for_line(1, FORM_ROWS[1][:27] + "5         ")
        pane.keys("Escape")
        check(pane.exit_status() == 0, "status")
    finally:
        pane.close()


def case_resize(binary):
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        pane.tmux("resize-window", "-x", "60", "-y", "20")
        wait_for("the notice", lambda: "at least 80 x 24" in pane.line(0))
        # Typed while the form cannot be seen: held until it can.
        pane.keys("5", "Escape")
        time.sleep(0.3)
        check(process_state(pane.program_pid()) != "Z", "keys reached the hidden form")
        check("at least 80 x 24" in pane.line(0), "the notice went away while too small")
        pane.tmux("resize-window", "-x", "80", "-y", "25")
        check(pane.exit_status() == 0, "status after resizes")
        check(pane.line(1) == FORM_ROWS[1][:27] + "5", "the held 5 was not typed: %r"
              % pane.line(1))
    finally:
        pane.close()


def case_notice_fits_the_width(binary):
    """The notice at 60, 40 and 20 columns: whole (both sizes), every line within the width;
    then the form again at 80 x 25."""
    pane = Pane(binary)
    try:
        pane.wait_for_form()
        for columns in (60, 40, 20):
            expected = ("tones needs a terminal of at least 80 x 24; this one is %d x 20"
                        % columns)
            pane.tmux("resize-window", "-x", str(columns), "-y", "20")

            def notice():
                lines = [line for line in pane.lines() if line]
                return lines if " ".join(lines) == expected else None
            lines = wait_for("the notice at %d columns" % columns, notice)
            check(all(len(line) < columns for line in lines), "at %d columns: %r"
                  % (columns, lines))
        pane.tmux("resize-window", "-x", "80", "-y", "25")
        pane.wait_for_form()
        pane.keys("Escape")
        check_form_left_on_screen(pane, pane.exit_status(), 0)
    finally:
        pane.close()


# --- the command line and the terminal type -----------------------------------

# Arguments, the status, where the answer goes, and a pattern its first line must match.
COMMAND_LINES = [
    (["--help"], 0, "stdout", r"Usage: tones \[--help \| --version\]$"),
    (["--version"], 0, "stdout", r"tones \d+\.\d+\.\d+$"),
    (["--version", "--help"], 0, "stdout", r"tones \d+\.\d+\.\d+$"),
    (["--frobnicate"], 2, "stderr",
     r"tones: unrecognized option '--frobnicate'; try 'tones --help'$"),
    (["-h"], 2, "stderr", r"tones: unrecognized option '-h'; try 'tones --help'$"),
    (["440"], 2, "stderr", r"tones: unexpected argument '440'; try 'tones --help'$"),
    (["--help", "extra"], 2, "stderr", r"tones: unexpected argument 'extra'; try 'tones --help'$"),
]


def case_command_line(binary):
    """Each answer on its own stream, the other one empty, from a terminal and from none."""
    for arguments, status, stream, first_line in COMMAND_LINES:
        result = subprocess.run([binary, *arguments], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=TIMEOUT_S)
        what = " ".join(arguments)
        check(result.returncode == status, "%s: status %d" % (what, result.returncode))
        answer, other = ((result.stdout, result.stderr) if stream == "stdout"
                         else (result.stderr, result.stdout))
        check(re.match(first_line, answer.split("\n")[0]), "%s: %r" % (what, answer[:200]))
        check(other == "", "%s: also wrote %r" % (what, other))
        if stream == "stderr":
            check(answer.count("\n") == 1, "%s: more than one line: %r" % (what, answer))
    # In a terminal, --help answers instead of drawing the form.
    pane = Pane(binary, arguments=["--help"])
    try:
        check(pane.exit_status() == 0, "--help in a terminal: status")
        check(re.match(COMMAND_LINES[0][3], pane.line(0)), "--help in a terminal: %r"
              % pane.line(0))
        check(all("Enter frequency" not in line for line in pane.lines()), "the form was drawn")
    finally:
        pane.close()


def documented_keys():
    """The keys of docs/using.md's table, the digits' row apart: "Ctrl-Home", "Del", ..."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(source, "docs", "using.md")) as page:
        rows = re.findall(r"^\| ([^|`]+?) +\|", page.read().split("## Keys", 1)[1], re.M)
    names = set()
    for row in rows[1:]:    # the heading
        names.update(name.strip() for name in re.split(r",| / ", row))
    return names


def case_help_lists_every_key(binary):
    """--help and the manual name every key the user's guide names."""
    names = documented_keys()
    check({"Ctrl-Home", "Ctrl-S", "Del", "Alt-C"} <= names, "the guide's keys read as %r" % names)
    help_text = subprocess.run([binary, "--help"], capture_output=True, text=True,
                               timeout=TIMEOUT_S).stdout
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(source, "platform", "host", "tones.1")) as page:
        manual = page.read().split(".SH KEYS", 1)[1].split(".SH", 1)[0]
    for where, text in (("--help", help_text), ("the manual", manual)):
        missing = sorted(name for name in names
                         if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(name), text))
        check(missing == [], "%s does not name %s" % (where, ", ".join(missing)))


# TERM values the form cannot be drawn on, with a word the refusal must name.
REFUSED_TERMS = [("dumb", "cursor"), ("vt52", "ANSI"), ("no-such-terminal", "unknown")]


def case_terminal_type_refused(binary):
    for term, word in REFUSED_TERMS:
        pane = Pane(binary, environment={"TERM": term})
        try:
            check(pane.exit_status() == 2, "TERM=%s: status" % term)
            message = pane.stderr_text()
            check(message.count("\n") == 1 and message.startswith("tones: ") and term in message
                  and word in message, "TERM=%s: message %r" % (term, message))
            check(all(line == "" for line in pane.lines()), "TERM=%s: something was drawn" % term)
            check(" icanon" in " " + pane.stty_after().replace("\n", " "),
                  "TERM=%s: the terminal's modes changed" % term)
        finally:
            pane.close()


def case_terminal_types_that_work(binary):
    """Terminals that worked before the type check: known entries, names with no entry of
    a family that takes ANSI sequences, and TERM unset in a pane of tmux."""
    for term in ("xterm", "screen-256color", "tmux-256color", "linux", "vt100", "xterm-kitty",
                 "alacritty", None):
        pane = Pane(binary, environment={"TERM": term})
        try:
            pane.wait_for_form()
            pane.keys("Escape")
            check(pane.exit_status() == 0, "TERM=%s: status" % term)
        finally:
            pane.close()


def case_make_run_quit_a(binary):
    """`make run` on the binary's own build folder, answered A at the quit prompt: a
    choice of the user's, so make ends with status 0 and prints no error."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    pane = Pane("make", environment={"MAKEFLAGS": None, "MAKELEVEL": None, "MFLAGS": None},
                arguments=["-s", "-C", os.path.normpath(source),
                           "BUILD=" + os.path.dirname(binary), "run"])
    try:
        wait_for("the form", lambda: pane.line(1) == FORM_ROWS[1].rstrip(), timeout_s=60)
        pane.keys("M-c")
        wait_for("the quit prompt", lambda: pane.line(0)[60:] == "QUIT? (Q/A/I)")
        pane.keys("A")
        status = pane.exit_status()
        check(status == 0, "make run ended with status %d" % status)
        errors = [line for line in pane.lines() if "Error" in line or "***" in line]
        check(errors == [], "make printed %r" % errors)
        check(pane.stderr_text() == "", "on stderr: %r" % pane.stderr_text())
    finally:
        pane.close()


# --- sound ------------------------------------------------------------------

def measured_pitch_hz(samples):
    """The mean pitch over the rising edges of the recorded square wave, interpolated between
    samples, and the periods it was taken over."""
    rising = samples_of.rising_edges(sound_servers.wave_edges(samples, 0, len(samples)))
    check(len(rising) > 0, "the recording is silent")
    check(len(rising) >= 3, "too few periods recorded: %d" % (len(rising) - 1))
    return samples_of.pitch_hz(rising, SAMPLE_RATE_HZ)


def disk_recording(directory):
    """Where SDL's disk driver records the speaker in `directory`, and the environment
    that has the program record there."""
    recording = os.path.join(directory, "speaker.raw")
    return recording, {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": recording}


def sound_case(frequency_keys, passes, count, stop_first=False):
    """A tone recorded through SDL's disk driver, its pitch measured. `passes` is typed, or
    a length in seconds turned into passes at the rate measured in the same run. With
    `stop_first`, the program is stopped (SIGTSTP) and continued before it."""
    expected_hz = TIMER_CLOCK_HZ / count

    def run(binary):
        typed = passes if isinstance(passes, str) else \
            str(min(2 ** 31 - 1, int(pass_rate_hz(binary) * passes)))
        directory = tempfile.mkdtemp(prefix="tones-sound-")
        recording, environment = disk_recording(directory)
        pane = Pane(binary, environment=environment)
        try:
            pane.wait_for_form()
            if stop_first:
                pid = pane.program_pid()
                os.kill(pid, signal.SIGTSTP)
                wait_for("the program to stop", lambda: process_state(pid) == "T")
                os.kill(pid, signal.SIGCONT)
                wait_for("raw mode again", lambda: " -icanon" in stty_of(pane.tty()))
            pane.keys(*frequency_keys, "Enter", *typed, "NPage")
            wait_for("the tone to play", lambda: pane.cursor() == (23, 0))
            pane.wait_for_form()     # the next pass: the tone is over
            pane.keys("Escape")
            check(pane.exit_status() == 0, "status")
            pitch_hz, periods = measured_pitch_hz(samples_of.read_raw(recording))
            error = abs(pitch_hz - expected_hz) / expected_hz
            print("count %d: %.3f Hz measured over %d periods, %.3f Hz expected"
                  % (count, pitch_hz, periods, expected_hz))
            check(error < 0.0005, "pitch %.3f Hz, expected %.3f Hz" % (pitch_hz, expected_hz))
        finally:
            pane.close()
            shutil.rmtree(directory, ignore_errors=True)
    return run


# --- pasted tunes -----------------------------------------------------------

PAGE_DOWN = "\x1b[6~"
# Each tone of a tune this long at least, in passes from the pass rate measured in the same
# run: dozens of periods of its pitch, for the pitch to be fitted over.
TUNE_TONE_S = 0.03
CALIBRATION_PASSES = 1 << 26
# A real leak of a megabyte's paste would hold much of it; the program holds one read's worth.
PASTE_GROWTH_LIMIT_KB = 256
# A sanitized program takes the megabyte some seven times slower (49 s here) and its peak
# size proves nothing; an eighth of it still fills the type-ahead hundreds of times.
SANITIZED = os.environ.get("TONES_SANITIZED") == "1"
PASTE_BYTES = (1 << 17) if SANITIZED else (1 << 20)


def paste(pane, text):
    """Pastes `text` in one go, as a terminal does: tmux writes it as fast as the program's
    terminal takes it, and holds the rest back."""
    path = os.path.join(pane.directory, "paste")
    with open(path, "w") as out:
        out.write(text)
    pane.tmux("load-buffer", path)
    pane.tmux("paste-buffer", "-d")


def tune_pitches_hz(passes):
    """A pitch for each pass, none repeated, each far from the one before it: a low and a
    high run taken in turn, so that the recording tells every tone from its neighbours."""
    return [(400 if i % 2 == 0 else 1200) + 8 * (i // 2) for i in range(passes)]


def peak_resident_kb(pid):
    with open("/proc/%d/status" % pid) as source:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", source.read(), re.M).group(1))


def pass_rate_hz(binary):
    """The busy-wait's passes a second here and now: three tones of CALIBRATION_PASSES timed
    by the port-write probe, the shortest taken (the least disturbed by other work)."""
    probe_directory = tempfile.mkdtemp(prefix="tones-rate-")
    probe_file = os.path.join(probe_directory, "port-writes")
    pane = probed_pane(binary, probe_file)
    try:
        pane.wait_for_form()
        pane.keys(*"".join("%d\r%d\r" % (hz, CALIBRATION_PASSES) for hz in (440, 880, 660)))
        pane.wait_for_form()
        pane.keys("Escape")
        check(pane.exit_status() == 0, "status after the calibration")
        gates = sound_servers.gate_intervals(
            sound_servers.port_write_moments(binary, probe_file))
        check(len(gates) == 3, "%d tones of the calibration" % len(gates))
        rate_hz = CALIBRATION_PASSES / (min(off - on for on, off in gates) / 1e9)
        print("the busy-wait: %.2f billion passes a second" % (rate_hz / 1e9))
        return rate_hz
    finally:
        pane.close()
        shutil.rmtree(probe_directory, ignore_errors=True)


def case_pasted_tune_plays_whole(binary):
    """A tune of 100 passes pasted in one go, each pass one tone of its own pitch: every tone
    is recorded, in order and in tune, and a digit pasted after it stands in the next form."""
    pitches = tune_pitches_hz(100)
    counts = [1193182 // hz for hz in pitches]
    tone_passes = int(pass_rate_hz(binary) * TUNE_TONE_S) + 1
    directory = tempfile.mkdtemp(prefix="tones-tune-")
    recording, environment = disk_recording(directory)
    pane = Pane(binary, environment=environment)
    try:
        pane.wait_for_form()
        paste(pane, "".join("%d\r%d%s" % (hz, tone_passes, PAGE_DOWN) for hz in pitches)
              + "7")
        # However slowly a busy machine plays it: the tune's own length many times over.
        wait_for("the digit in the form after the tune",
                 timeout_s=TIMEOUT_S + 10 * len(pitches) * TUNE_TONE_S,
                 probe=lambda: pane.line(1) == FORM_ROWS[1][:27] + "7")
        pane.keys("Escape")
        check(pane.exit_status() == 0, "status")
        samples = samples_of.read_raw(recording)
        try:
            tones = sound_servers.tone_starts(sound_servers.wave_edges(samples, 0, len(samples)),
                                              counts)
        except ValueError as missing:
            raise Failure("the tune as recorded: %s" % missing)
        for number, ((_, period), count) in enumerate(zip(tones, counts)):
            expected_hz = TIMER_CLOCK_HZ / count
            measured_hz = SAMPLE_RATE_HZ / period
            check(abs(measured_hz / expected_hz - 1) < 0.001, "tone %d: %.2f Hz, expected %.2f"
                  % (number + 1, measured_hz, expected_hz))
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


def case_long_paste_ending_in_alt_c(binary):
    """More passes than the program holds ahead, then Alt-C, pasted in one go: the passes
    play while Alt-C is out of its sight, and once in sight it opens the quit prompt, the
    passes seen ahead of it given up. Tones of a millisecond or so, as a tune might have."""
    probe_file = os.path.join(tempfile.mkdtemp(prefix="tones-paste-"), "port-writes")
    pane = probed_pane(binary, probe_file)
    passes = 400  # 12 keys each: more than the 4096 the program holds ahead
    try:
        pane.wait_for_form()
        paste(pane, "".join("%d\r1000000%s" % (100 + i, PAGE_DOWN) for i in range(passes))
              + "\x1bc")
        wait_for("the quit prompt", lambda: pane.line(0)[60:] == "QUIT? (Q/A/I)", timeout_s=30)
        pane.keys("A")
        check(pane.exit_status() == 1, "the prompt answered A: status 1")
        tones = len(sound_servers.gate_intervals(
            sound_servers.port_write_moments(binary, probe_file)))
        print("%d of the %d passes played before Alt-C came in sight" % (tones, passes))
        check(0 < tones < passes, "%d of the %d passes played" % (tones, passes))
    finally:
        pane.close()
        shutil.rmtree(os.path.dirname(probe_file), ignore_errors=True)


def probed_pane(binary, probe_file):
    """The program with the port-write probe preloaded, stamping each write into the file."""
    return Pane(binary, environment={"LD_PRELOAD": os.environ["TONES_PORT_WRITE_PROBE"],
                                     "TONES_PROBE_FILE": probe_file,
                                     "ASAN_OPTIONS": "verify_asan_link_order=0"})


def case_megabyte_paste(binary):
    """A megabyte of one-tone passes pasted in one go, then a digit: the program reads no
    more of it than it has room for, so its peak resident size stays where it was, and it
    loses nothing: a tone for every pass, and the digit in the next form. Each pass is a
    digit and PgDn, so a key lost anywhere ends the run early or plays a tone too few."""
    probe_file = os.path.join(tempfile.mkdtemp(prefix="tones-paste-"), "port-writes")
    pane = probed_pane(binary, probe_file)
    passes = PASTE_BYTES // len("1" + PAGE_DOWN)
    text = "".join("%d%s" % (1 + i % 9, PAGE_DOWN) for i in range(passes)) + "7"
    try:
        pane.wait_for_form()
        pid = pane.program_pid()
        pane.keys("1", "NPage")  # a tone first, so that the sound device is open
        wait_for("the sound device", lambda: any(
            sound_servers.is_callback_thread(name) for name in sound_servers.other_threads(pid)))
        before_kb = peak_resident_kb(pid)
        started = time.monotonic()
        paste(pane, text)
        digit_row = FORM_ROWS[1][:27] + "7"
        wait_for("the digit in the form after the paste", timeout_s=50,
                 probe=lambda: pane.line(1) == digit_row or os.path.exists(pane.status_file))
        check(pane.line(1) == digit_row, "the program ended before the paste did")
        seconds = time.monotonic() - started
        after_kb = peak_resident_kb(pid)
        pane.keys("Escape")
        check(pane.exit_status() == 0, "status")
        tones = len(sound_servers.gate_intervals(
            sound_servers.port_write_moments(binary, probe_file)))
        print("%d passes pasted (%d bytes) played in %.1f s; peak resident size %d kB before "
              "the paste, %d kB after" % (passes, len(text), seconds, before_kb, after_kb))
        check(tones == 1 + passes, "%d tones for the first pass and %d pasted"
              % (tones, passes))
        if not SANITIZED:
            check(after_kb - before_kb < PASTE_GROWTH_LIMIT_KB, "the paste grew the peak "
                  "resident size by %d kB" % (after_kb - before_kb))
    finally:
        pane.close()
        shutil.rmtree(os.path.dirname(probe_file), ignore_errors=True)


CASES = {
    "form_shown_exactly": case_form_shown_exactly,
    "editing_keys": case_editing_keys,
    "esc_at_once": ending_case(["Escape"], 0),
    "zero_first_pair": ending_case(["Enter"] * 6, 0),
    "quit_prompt_q": ending_case(["M-c", "q"], 0, " " * 60 + "QUIT? (Q/A/I)"),
    "quit_prompt_a": ending_case(["M-c", "A"], 1, " " * 60 + "QUIT? (Q/A/I)"),
    "pane_of_24_rows": case_pane_of_24_rows,
    "terminal_too_small": case_terminal_too_small,
    "not_a_terminal": case_not_a_terminal,
    "hang_up": case_hang_up,
    "hang_up_during_a_tone": case_hang_up_during_a_tone,
    "keyboard_never_signals": case_keyboard_never_signals,
    "ending_signals_during_tone": ending_signals_case(during_tone=True),
    "ending_signals_at_form": ending_signals_case(during_tone=False),
    "stop_and_continue": case_stop_and_continue,
    "stop_and_continue_storm": case_stop_and_continue_storm,
    "unfinished_sequence_then_digit": case_unfinished_sequence_then_digit,
    "terminal_replies_dropped": case_terminal_replies_dropped,
    "keypad_application_mode": case_keypad_application_mode,
    "eight_bit_alt_c": case_eight_bit_alt_c,
    # Del and Ins each way they come: as the entry says once the keypad transmits (st,
    # xterm), as st sends them where it does not, and as only the terminal's own entry knows.
    "del_and_ins_keypad_transmitting": del_and_ins_case("st-256color", "DC", "IC", True),
    "del_and_ins_xterm": del_and_ins_case("xterm-256color", "DC", "IC", True),
    "del_and_ins_st_default": del_and_ins_case("linux", "1b 5b 50", "1b 5b 34 68", False),
    "del_and_ins_terminal_own": del_and_ins_case("ansi", "1b 5b 33 7e", "1b 5b 4c", False),
    "quit_key_typed_during_a_tone": case_quit_key_typed_during_a_tone,
    "no_sound_device": case_no_sound_device,
    "resize": case_resize,
    "notice_fits_the_width": case_notice_fits_the_width,
    "command_line": case_command_line,
    "help_lists_every_key": case_help_lists_every_key,
    "terminal_type_refused": case_terminal_type_refused,
    "terminal_types_that_work": case_terminal_types_that_work,
    "make_run_quit_a": case_make_run_quit_a,
    "sound_440": sound_case(["4", "4", "0"], "300000000", 2711),
    "sound_18_wraps": sound_case(["1", "8"], "300000000", 66287 % 65536),
    # 18.9 Hz: half a second, for periods enough.
    "sound_minus_440_wraps": sound_case(["-", "4", "4", "0"], 0.5, 0xF669),
    "sound_after_stop_and_continue": sound_case(["4", "4", "0"], "300000000", 2711,
                                                stop_first=True),
    "pasted_tune_plays_whole": case_pasted_tune_plays_whole,
    "long_paste_ending_in_alt_c": case_long_paste_ending_in_alt_c,
    "megabyte_paste": case_megabyte_paste,
}


def main():
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        return 0
    binary, name = sys.argv[1], sys.argv[2]
    return run_case(name, CASES[name], os.path.abspath(binary))


if __name__ == "__main__":
    sys.exit(main())
