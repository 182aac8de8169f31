"""Times two quorvel-cli builds side by side: the same conversion with the previous build
("before") and this one ("now"), alternately, REPS times each, each run a process of its own.
Prints "key value" lines: medians in ms, the median of the per-pair ratios now / before, and
the peak resident memory of each (KiB, the largest over its runs).

Usage: python3 cli_pair.py REPS BEFORE_CLI NOW_CLI MODEL IMAGE OUTDIR
"""

import os
import subprocess
import sys
import time
from statistics import median


def run(cli, model, image, output):
    start = time.perf_counter()
    proc = subprocess.Popen([cli, "convert", "--model", model, "--input", image,
                             "--output", output], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = (time.perf_counter() - start) * 1000.0
    if status != 0:
        raise SystemExit(f"{cli} convert failed ({status})")
    return elapsed, usage.ru_maxrss


def main(argv):
    if len(argv) != 7:
        raise SystemExit(__doc__)
    reps, before, now, model, image, outdir = int(argv[1]), *argv[2:]
    times = {"before": [], "now": []}
    peaks = {"before": 0, "now": 0}
    ratios = []
    for i in range(reps):
        order = ("before", "now") if i % 2 == 0 else ("now", "before")
        got = {}
        for side in order:
            cli = before if side == "before" else now
            ms, peak = run(cli, model, image, os.path.join(outdir, f"cli_{side}.ply"))
            got[side] = ms
            times[side].append(ms)
            peaks[side] = max(peaks[side], peak)
        ratios.append(got["now"] / got["before"])
    for side in ("before", "now"):
        print(f"{side}_ms {median(times[side]):.0f}")
        print(f"{side}_peak_kib {peaks[side]}")
    print(f"ratio {median(ratios):.3f}")
    for side in ("before", "now"):
        os.remove(os.path.join(outdir, f"cli_{side}.ply"))


if __name__ == "__main__":
    main(sys.argv)
