#!/usr/bin/env python3
"""The card behind a test's ALSA configuration: the default device is ALSA's `file`
plugin over a `null` slave, writing into a FIFO this reads at the pace a 48 kHz mono card
takes its samples, so that a program playing through plain ALSA is paced as by hardware.
What it takes goes to stdout, silence where nothing came, as a card's monitor would give.

    alsa_card.py FIFO
"""

import fcntl
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
from harness import SAMPLE_RATE_HZ  # noqa: E402

FRAME_BYTES = 2
TICK_S = 0.002
# The card's buffer, in pages: a page the card has begun to read takes no more samples, so
# with one page alone the FIFO would run dry before the writer could refill it.
PIPE_BYTES = 16384  # about 170 ms
F_SETPIPE_SZ = 1031


def main():
    fifo = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(fifo, F_SETPIPE_SZ, PIPE_BYTES)
    out = sys.stdout.buffer
    started = time.monotonic()
    taken = 0  # frames since the card started
    carry = b""  # half a frame read before its other byte
    while True:
        time.sleep(TICK_S)
        due = int((time.monotonic() - started) * SAMPLE_RATE_HZ) - taken
        if due <= 0:
            continue
        try:
            data = carry + os.read(fifo, due * FRAME_BYTES - len(carry))
        except BlockingIOError:
            data = carry
        usable = len(data) - len(data) % FRAME_BYTES
        data, carry = data[:usable], data[usable:]
        if not data:
            data = bytes(due * FRAME_BYTES)  # nothing came: the card plays silence
        out.write(data)
        out.flush()
        # A card plays on at its own pace: when this reader itself ran late, what it missed is
        # not owed, or it would drain the FIFO faster than a card and hear gaps of its own.
        taken += due


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
