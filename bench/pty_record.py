#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of its own inside a tmux pane, passing
the pane's keys to it and its output to the pane, and records for the
benchmarks: every byte it wrote (OUT), when each chunk arrived (OUT.times:
"monotonic_ns total_bytes" a line), its process id (OUT.pid) and the moment it
ended (OUT.end: monotonic_ns, written once the output is drained).

    pty_record.py OUT COMMAND [ARGUMENT...]

Like `script -q -f`, but the end is seen through a pidfd the moment the
process exits, on the same clock the runner stamps its keys with.
"""
import fcntl
import os
import select
import subprocess
import sys
import termios
import time
import tty


def spawn_on_pty(command):
    """The command on a new pty with the pane's size, as its controlling terminal."""
    master, slave = os.openpty()
    try:
        size = fcntl.ioctl(sys.stdin.fileno(), termios.TIOCGWINSZ, b"\0" * 8)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, size)
    except OSError:
        pass  # not on a terminal: the pty keeps its default size
    child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    return master, child


def drain(master, record, times, total):
    """Whatever the program wrote before it ended."""
    while select.select([master], [], [], 0)[0]:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        total = forward_output(data, record, times, total)
    return total


def forward_output(data, record, times, total):
    os.write(sys.stdout.fileno(), data)
    record.write(data)
    record.flush()
    total += len(data)
    times.write("%d %d\n" % (time.monotonic_ns(), total))
    times.flush()
    return total


def main():
    out_path, command = sys.argv[1], sys.argv[2:]
    master, child = spawn_on_pty(command)
    with open(out_path + ".pid.tmp", "w") as pid_file:
        pid_file.write("%d\n" % child.pid)
    os.rename(out_path + ".pid.tmp", out_path + ".pid")
    pidfd = os.pidfd_open(child.pid)
    stdin = sys.stdin.fileno()
    saved = termios.tcgetattr(stdin) if os.isatty(stdin) else None
    if saved:
        tty.setraw(stdin)
    total = 0
    end_ns = None
    try:
        with open(out_path, "wb") as record, open(out_path + ".times", "w") as times:
            watched = [master, stdin, pidfd]
            while end_ns is None:
                ready = select.select(watched, [], [])[0]
                if pidfd in ready:
                    end_ns = time.monotonic_ns()
                    break
                if master in ready:
                    try:
                        data = os.read(master, 65536)
                    except OSError:
                        data = b""
                    if data:
                        total = forward_output(data, record, times, total)
                    else:
                        watched.remove(master)  # every copy of the pty closed
                if stdin in ready:
                    os.write(master, os.read(stdin, 4096))
            drain(master, record, times, total)
    finally:
        if saved:
            termios.tcsetattr(stdin, termios.TCSAFLUSH, saved)
    status = child.wait()
    with open(out_path + ".end.tmp", "w") as end_file:
        end_file.write("%d %d\n" % (end_ns, status))
    os.rename(out_path + ".end.tmp", out_path + ".end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
