#!/usr/bin/env python3
"""Runs every benchmark of tones and prints one table of figures.

Each section is a function returning rows (what, figure, peer, target, met).
A section whose program is not built says so in its row instead of a figure.
"""
import argparse
import os
import re
import subprocess
import sys


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def busy_wait_rows(build):
    bench = os.path.join(build, "bench", "busy_wait_bench")
    if not os.path.exists(bench):
        return [("busy-wait pass, host", "not built", "", "", "")]
    out = run([bench]).stdout
    ns = float(re.search(r"ns_per_pass (\S+)", out).group(1))
    per_s = float(re.search(r"passes_per_second (\S+)", out).group(1))
    rows = [("busy-wait pass, host (ns)", f"{ns:.3f}", "", "", ""),
            ("busy-wait passes per second, host", f"{per_s:.3g}", "", "", "")]
    counts = []
    for passes in (1_000_000, 2_000_000):
        out_file = f"/tmp/tones-callgrind.{os.getpid()}.{passes}"
        result = run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                      bench, str(passes)])
        match = re.search(r"Collected : (\d+)", result.stderr)
        if os.path.exists(out_file):
            os.remove(out_file)
        if not match:
            return rows + [("instructions per pass, host", "valgrind failed", "", "<= 4", "")]
        counts.append(int(match.group(1)))
    per_pass = (counts[1] - counts[0]) / 1_000_000
    rows.append(("instructions per pass, host (callgrind)", f"{per_pass:.3f}", "", "<= 4",
                 "yes" if per_pass <= 4 else "NO"))
    return rows


SECTIONS = [busy_wait_rows]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    rows = []
    for section in SECTIONS:
        rows.extend(section(args.build))
    header = ("benchmark", "tones", "peer", "target", "met")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
    line = "| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |"
    print(line)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
