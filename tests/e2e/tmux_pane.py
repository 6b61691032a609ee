"""One detached tmux pane on a tmux server of its own (a private -L socket), for the
end-to-end tests and the terminal benchmarks: a program runs in it, keys go in, and the
screen, the cursor and the pane's process come back.

    pane = TmuxPane("tones-e2e")      # a scratch folder, pane.directory, for its files
    pane.start(["sh", "-c", script])  # then the command in an 80 x 25 pane
    ...
    pane.close()                      # the server gone, the folder removed
"""
import os
import shutil
import subprocess
import tempfile

TIMEOUT_S = 10.0


class TmuxPane:
    def __init__(self, name):
        self.directory = tempfile.mkdtemp(prefix=name + "-")
        self.socket = "%s-%d-%s" % (name, os.getpid(), os.path.basename(self.directory))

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
                              capture_output=True, text=True, timeout=TIMEOUT_S).stdout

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
                       timeout=TIMEOUT_S)

    def close(self):
        self.kill_server()
        shutil.rmtree(self.directory, ignore_errors=True)
