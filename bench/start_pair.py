"""A program start's first conversion, as whole processes: `quorvel-cli convert` with the
model's optimised copy in the cache folder ("copy"), the same without the cache ("original",
--no-model-cache), and a bare ONNX Runtime process that makes the session from the original
model and runs it once (`quorvel_peak_memory bare`, "bare"), REPS rounds, each round running
the three in a rotating order. The first `quorvel-cli convert` writes the copy (timed apart as
"writing"). The cache folder is the one XDG_CACHE_HOME (LOCALAPPDATA) names.

Prints "key value" lines: each side's median in ms and its largest peak resident memory (KiB),
the medians of the per-round ratios copy / bare and original / bare, and the load averages at
the start and the end.

Usage: python3 start_pair.py REPS CLI PEAK_MEMORY MODEL IMAGE OUTDIR
"""

import glob
import os
import subprocess
import sys
import time
from statistics import median


def run(command):
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = (time.perf_counter() - start) * 1000.0
    errors = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if status != 0:
        raise SystemExit(f"{' '.join(command)} failed ({status}): {errors.strip()}")
    return elapsed, usage.ru_maxrss


def copies():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    return glob.glob(os.path.join(base, "quorvel", "ModelCache", "*", "entry.json"))


def main(argv):
    if len(argv) != 7:
        raise SystemExit(__doc__)
    reps, cli, peak, model, image, outdir = int(argv[1]), *argv[2:]
    output = os.path.join(outdir, "start_pair.ply")
    commands = {
        "copy": [cli, "convert", "--model", model, "--input", image, "--output", output],
        "original": [cli, "convert", "--model", model, "--input", image, "--output", output,
                     "--no-model-cache"],
        "bare": [peak, "bare", model],
    }
    print(f"load_start {os.getloadavg()[0]:.1f}")
    had_copy = bool(copies())
    ms, _ = run(commands["copy"])
    if not copies():
        raise SystemExit("quorvel-cli convert wrote no optimised copy")
    if not had_copy:
        print(f"writing_ms {ms:.0f}")
    times = {side: [] for side in commands}
    peaks = {side: 0 for side in commands}
    ratios = {"copy": [], "original": []}
    sides = list(commands)
    for i in range(reps):
        order = sides[i % 3:] + sides[:i % 3]
        got = {}
        for side in order:
            got[side], rss = run(commands[side])
            times[side].append(got[side])
            peaks[side] = max(peaks[side], rss)
        for side in ratios:
            ratios[side].append(got[side] / got["bare"])
    for side in sides:
        print(f"{side}_ms {median(times[side]):.0f}")
        print(f"{side}_min_ms {min(times[side]):.0f}")
        print(f"{side}_max_ms {max(times[side]):.0f}")
        print(f"{side}_peak_kib {peaks[side]}")
    for side in ratios:
        print(f"{side}_ratio {median(ratios[side]):.3f}")
    print(f"rounds {reps}")
    print(f"load_end {os.getloadavg()[0]:.1f}")
    os.remove(output)


if __name__ == "__main__":
    main(sys.argv)
