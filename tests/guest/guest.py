"""The PC of tests/guest/run-pc, driven by a test: Debian's kernel with
tones-pcspkr in its initramfs, the PC speaker recorded to a WAV file.

The first serial port is the program's terminal; the second is a shell the
test types commands into (tests/guest/init, tones.guest=control). A
busy-wait pass takes 12 ns of the PC's time whatever the host's speed or
load, so the recording's lengths repeat run after run."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

QEMU = "qemu-system-x86_64"
RUN_PC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run-pc")
BOOT_TIMEOUT_S = 300  # a loaded 2-core machine boots the kernel in 10-60 s


class CannotStart(Exception):
    """QEMU is missing or cannot run at all: the one reason to skip."""


def check_qemu():
    if shutil.which(QEMU) is None:
        raise CannotStart(f"{QEMU} is not installed")
    version = subprocess.run([QEMU, "-version"], capture_output=True, text=True)
    if version.returncode != 0:
        raise CannotStart(f"{QEMU} -version: {version.stderr.strip() or version.returncode}")


class Serial:
    """One serial port of the guest, through its unix socket; everything the
    guest writes is kept, so the guest never waits on the test."""

    def __init__(self, path, qemu):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(path)
                break
            except OSError:
                self.socket.close()
                if qemu.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"QEMU opened no serial socket {path}")
                time.sleep(0.02)
        self.qemu = qemu
        self.received = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self.socket.recv(65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received.extend(data)

    def text(self):
        with self.lock:
            return self.received.decode("latin-1")

    def clear(self):
        with self.lock:
            self.received.clear()

    def send(self, data):
        self.socket.sendall(data)

    def wait_for_count(self, text, count, timeout_s):
        deadline = time.monotonic() + timeout_s
        while self.text().count(text) < count:
            if self.qemu.poll() is not None:
                raise RuntimeError(f"QEMU ended (status {self.qemu.returncode}) before {text!r}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited {timeout_s} s for {text!r}; got {self.text()[-400:]!r}")
            time.sleep(0.005)


class Guest:
    def __init__(self, folder, wav_path):
        check_qemu()
        self.sockets = tempfile.mkdtemp(prefix="tones-guest-")  # short: socket paths max 107
        self.log_path = wav_path + ".qemu.log"
        self.log = open(self.log_path, "w")
        self.qemu = subprocess.Popen(
            [RUN_PC, folder, wav_path, "tones.guest=control",
             "-serial", f"unix:{self.sockets}/s0,server=on,wait=on",
             "-serial", f"unix:{self.sockets}/s1,server=on,wait=on"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.terminal = Serial(f"{self.sockets}/s0", self.qemu)
            self.control = Serial(f"{self.sockets}/s1", self.qemu)
            self.control.wait_for_count("guest-ready", 1, BOOT_TIMEOUT_S)
        except (RuntimeError, TimeoutError) as e:
            self.qemu.kill()
            raise RuntimeError(f"{e}; QEMU said: {open(self.log_path).read().strip()}")
        self.commands = 0

    def shell(self, command, timeout_s=120):
        """Runs one line in the guest's shell: its output and status."""
        self.commands += 1
        marker = f"@@{self.commands}@@"
        self.control.clear()
        self.control.send(f"{command}; echo {marker}$?{marker}\n".encode())
        deadline = time.monotonic() + timeout_s
        while self.control.text().count(marker) < 2:
            if self.qemu.poll() is not None or time.monotonic() > deadline:
                raise TimeoutError(f"guest shell: {command!r} gave {self.control.text()[-400:]!r}")
            time.sleep(0.005)
        output, status, _ = self.control.text().split(marker)
        return output.replace("\r", ""), int(status)

    def power_off(self):
        """Ends the guest; QEMU closes the recording as it exits."""
        self.control.send(b"poweroff -f\n")
        try:
            self.qemu.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.qemu.kill()  # the guest's shell is stuck: the recording is cut
            self.qemu.wait()
        self.log.close()
        shutil.rmtree(self.sockets, ignore_errors=True)
