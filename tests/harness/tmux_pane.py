"""A program in a detached tmux pane on a tmux server of its own (a private -L socket), for
the end-to-end tests and the terminal benchmarks: keys go in, and the screen, the cursor
and the pane's process come back.

    pane = TmuxPane("tones-e2e")      # a scratch folder, pane.directory, for its files
    pane.start(["sh", "-c", script])  # then the command in an 80 x 25 pane
    ...
    pane.close()                      # the server gone, the folder removed

Pane is build/tones (or any program) in such a pane behind a wrapper shell that records
its exit status, its stderr and the terminal's modes.
"""
import fcntl
import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios

from harness.constants import DEFAULT_SIGNALS, FORM_ROWS, TIMEOUT_S
from harness.polling import wait_for


class TmuxPane:
    """session_environment: the environment the tmux server, and so the pane, starts
    from; None for this process's own."""

    def __init__(self, name, session_environment=None):
        self.directory = tempfile.mkdtemp(prefix=name + "-")
        self.socket = "%s-%d-%s" % (name, os.getpid(), os.path.basename(self.directory))
        self.session_environment = session_environment

    def start(self, command, rows=25, columns=80):
        """Runs `command` (a list) in the pane: with more than one argument tmux runs it
        itself, with no shell of its own to expand it first. The pane is the whole window:
        no status line, no history."""
        config = os.path.join(self.directory, "tmux.conf")
        with open(config, "w") as out:
            out.write("set -g status off\nset -g history-limit 0\n")
        self.tmux("-f", config, "new-session", "-d", "-x", str(columns), "-y", str(rows),
                  *command)

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-L", self.socket, *arguments], check=True,
                              capture_output=True, text=True, timeout=TIMEOUT_S,
                              env=self.session_environment).stdout

    def keys(self, *names):
        self.tmux("send-keys", *names)

    def cursor(self):
        """(row, column) of the pane's cursor."""
        x, y = self.tmux("display-message", "-p", "#{cursor_x},#{cursor_y}").strip().split(",")
        return int(y), int(x)

    def pane_pid(self):
        """The process the pane runs."""
        return int(self.tmux("display-message", "-p", "#{pane_pid}").strip())

    def kill_server(self):
        """Ends the server: the pane's terminal goes away, as when a window is closed."""
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       timeout=TIMEOUT_S, env=self.session_environment)

    def close(self):
        self.kill_server()
        shutil.rmtree(self.directory, ignore_errors=True)


class Pane(TmuxPane):
    """The program in a pane of a tmux server of its own, with TERM=xterm-256color and
    SDL's dummy sound driver unless `environment` says otherwise (a setting of None leaves
    the variable out). A wrapper shell records its exit status, its stderr and the
    terminal's modes before and after it, then sleeps so the screen it left can be read."""

    def __init__(self, binary, rows=25, columns=80, environment=None, arguments=(),
                 session_environment=None, name="tones-e2e"):
        super().__init__(name, session_environment)
        self.status_file = os.path.join(self.directory, "status")
        self.stty_file = os.path.join(self.directory, "stty")
        self.modes_before_file = os.path.join(self.directory, "modes-before")
        self.modes_after_file = os.path.join(self.directory, "modes-after")
        self.stderr_file = os.path.join(self.directory, "stderr")
        settings = {"TERM": "xterm-256color", "SDL_AUDIODRIVER": "dummy"}
        settings.update(environment or {})
        # The program's own command: every signal at its default, its environment.
        words = DEFAULT_SIGNALS + \
            ["-u" + variable for variable, value in settings.items() if value is None] + \
            ["%s=%s" % (variable, value) for variable, value in settings.items()
             if value is not None] + [binary, *arguments]
        command = " ".join(shlex.quote(word) for word in words)
        quoted = {name: shlex.quote(path) for name, path in (
            ("before", self.modes_before_file), ("after", self.modes_after_file),
            ("stderr", self.stderr_file), ("status", self.status_file),
            ("stty", self.stty_file))}
        script = ("stty -g >{before}; {command} 2>{stderr}; echo $? >{status}.tmp; "
                  "stty -a >{stty}; stty -g >{after}; mv {status}.tmp {status}; "
                  "exec sleep 120").format(command=command, **quoted)
        self.start(["sh", "-c", script], rows, columns)

    def raw(self, hex_bytes):
        """Sends bytes exactly, e.g. "1b 5b 31 7e"."""
        self.tmux("send-keys", "-H", *hex_bytes.split())

    def lines(self):
        """The pane's rows, without trailing blanks (tmux drops them)."""
        return [line.rstrip() for line in self.tmux("capture-pane", "-p").split("\n")]

    def line(self, row):
        lines = self.lines()
        return lines[row] if row < len(lines) else ""

    def styled_lines(self):
        return self.tmux("capture-pane", "-p", "-e").split("\n")

    def program_pid(self):
        """The program: the only child of the wrapper shell."""
        children = subprocess.run(["pgrep", "-P", str(self.pane_pid())], capture_output=True,
                                  text=True).stdout
        pids = [int(pid) for pid in children.split() if int(pid) > 0]
        return pids[0] if pids else None

    def tty(self):
        return self.tmux("display-message", "-p", "#{pane_tty}").strip()

    def wait_until_keys_read(self):
        """Until the program has read every key sent so far and waits for more: the
        terminal holds no input and the program sleeps. A key sent next comes after
        whatever those did, however slow a busy machine made the program."""
        def bytes_waiting():
            # The terminal's input queue: FIONREAD on any descriptor of it.
            descriptor = os.open(self.tty(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                return struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD,
                                                      b"\0\0\0\0"))[0]
            finally:
                os.close(descriptor)

        def sleeping():
            with open("/proc/%d/stat" % self.program_pid()) as source:
                return source.read().rsplit(")", 1)[1].split()[0] == "S"
        wait_for("the keys to be read", lambda: bytes_waiting() == 0 and sleeping())

    def wait_for_form(self):
        wait_for("the form", lambda: self.line(1).startswith(FORM_ROWS[1].rstrip()[:25]))
        # The whole first frame is one write, but tmux may show it in pieces.
        wait_for("the whole form", lambda: all(self.line(r) == text
                                               for r, text in FORM_ROWS.items()))

    def wait_for_line(self, row, text):
        wait_for("row %d to read %r (it reads %r)" % (row, text, self.line(row)),
                 lambda: self.line(row) == text.rstrip())

    def exit_status(self):
        def status():
            try:
                with open(self.status_file) as source:
                    return source.read().strip() or None
            except FileNotFoundError:
                return None
        return int(wait_for("the program to end", status))

    def stty_after(self):
        with open(self.stty_file) as source:
            return source.read()

    def modes_before_and_after(self):
        """The terminal's modes as `stty -g` saves them, before the program and after it."""
        with open(self.modes_before_file) as before, open(self.modes_after_file) as after:
            return before.read(), after.read()

    def stderr_text(self):
        with open(self.stderr_file) as source:
            return source.read()
