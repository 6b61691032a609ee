"""A QEMU PC running Debian's kernel with tones-pcspkr in its initramfs
(tests/guest/build-guest), its PC speaker recorded to a WAV file.

The first serial port is the program's terminal; the second is a shell the
test types commands into (tests/guest/init, tones.guest=control). Under
`-icount shift=2` every guest instruction takes 4 ns of guest time, so a
busy-wait pass of three instructions takes 12 ns whatever the host's speed
or load, and the recording's lengths repeat run after run."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

QEMU = "qemu-system-x86_64"
BOOT_TIMEOUT_S = 300  # a loaded 2-core machine boots the kernel in 10-60 s


class CannotStart(Exception):
    """QEMU is missing or refuses to start: the one reason to skip."""


class Serial:
    """One serial port of the guest, through its unix socket; everything the
    guest writes is kept, so the guest never waits on the test."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(path)
                break
            except OSError:
                self.socket.close()
                if time.monotonic() > deadline:
                    raise CannotStart(f"no serial socket {path}")
                time.sleep(0.02)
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
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited {timeout_s} s for {text!r}; got {self.text()[-400:]!r}")
            time.sleep(0.005)


class Guest:
    def __init__(self, folder, wav_path):
        if shutil.which(QEMU) is None:
            raise CannotStart(f"{QEMU} is not installed")
        self.sockets = tempfile.mkdtemp(prefix="tones-guest-")  # short: socket paths max 107
        self.log_path = wav_path + ".qemu.log"
        self.log = open(self.log_path, "w")
        self.qemu = subprocess.Popen(
            [QEMU, "-M", "pc,pcspk-audiodev=snd0", "-audiodev", f"wav,id=snd0,path={wav_path}",
             "-accel", "tcg", "-icount", "shift=2", "-m", "256", "-display", "none",
             "-monitor", "none", "-nic", "none", "-no-reboot",
             "-kernel", os.path.join(folder, "vmlinuz"),
             "-initrd", os.path.join(folder, "initrd.img"),
             "-append", "console=ttyS1 panic=-1 quiet loglevel=1 tones.guest=control",
             "-chardev", f"socket,id=s0,path={self.sockets}/s0,server=on,wait=on",
             "-serial", "chardev:s0",
             "-chardev", f"socket,id=s1,path={self.sockets}/s1,server=on,wait=on",
             "-serial", "chardev:s1"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        try:
            self.terminal = Serial(f"{self.sockets}/s0", deadline)
            self.control = Serial(f"{self.sockets}/s1", deadline)
        except CannotStart as e:
            self.qemu.kill()
            raise CannotStart(f"{e}; QEMU said: {open(self.log_path).read().strip()}")
        self.commands = 0
        self.control.wait_for_count("guest-ready", 1, BOOT_TIMEOUT_S)

    def shell(self, command, timeout_s=120):
        """Runs one line in the guest's shell: its output and status."""
        self.commands += 1
        marker = f"@@{self.commands}@@"
        self.control.clear()
        self.control.send(f"{command}; echo {marker}$?{marker}\n".encode())
        deadline = time.monotonic() + timeout_s
        while self.control.text().count(marker) < 2:
            if time.monotonic() > deadline:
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
