"""Prints the benchmark figures, the ratio of each side-by-side pair and whether each goal is met.

Usage: python3 summarize.py RESULTS.json [MEMORY.txt]

RESULTS.json is quorvel_bench's --benchmark_out (JSON, with repetitions). Each benchmark runs
the pipeline's operation and its baseline alternately and reports, per repetition, the medians
ours_ms and bare_ms and the median per-pair ratio; this script takes the median of those over
the repetitions. MEMORY.txt holds the "key value" lines of quorvel_peak_memory's runs, each
prefixed by its mode ("convert.peak_rss_kib 123456").
"""

import json
import os
import sys
from collections import defaultdict
from statistics import median

SHARP_GAUSSIANS = 2 * 768 * 768


def base_name(run_name):
    parts = [p for p in run_name.split("/")
             if not p.startswith("iterations:") and p not in ("manual_time", "real_time")]
    return "/".join(parts)


def load_runs(path):
    with open(path) as f:
        data = json.load(f)
    runs = defaultdict(list)
    for entry in data["benchmarks"]:
        if entry.get("run_type") == "aggregate" or entry.get("error_occurred"):
            continue
        runs[base_name(entry["run_name"])].append(entry)
    return runs, data.get("context", {})


def counter(runs, name, key):
    values = [e[key] for e in runs.get(name, []) if key in e]
    return median(values) if values else None


def verdict(ok):
    return "met" if ok else "MISSED"


def summarize_memory(path):
    mem = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                try:
                    mem[parts[0]] = float(parts[1])
                except ValueError:
                    pass
    mib = lambda kib: kib / 1024.0  # noqa: E731
    peak = mem.get("convert.peak_rss_kib")
    budget = mem.get("convert.budget_kib")
    if not (peak and budget):
        print("Peak memory: not measured")
        return
    print(f"Peak memory of one conversion (12 MP photo, lean model): {mib(peak):.0f} MiB vs budget "
          f"{mib(budget):.0f} MiB (outputs {mib(mem['convert.output_kib']):.0f} MiB x 2 + image "
          f"buffers {mib(mem['convert.image_buffers_kib']):.0f} MiB + 50 MiB) "
          f"{verdict(peak <= budget)}")
    for key, label in (
            ("baseline.peak_rss_kib", "process with ONNX Runtime loaded"),
            ("bare.peak_rss_kib", "bare ONNX Runtime session + run + one copy, lean model"),
            ("cli.peak_rss_kib", "quorvel-cli convert, lean model (time -v)"),
            ("card_bare.peak_rss_kib", "bare ONNX Runtime session + run + one copy, card model"),
            ("card_convert.peak_rss_kib", "conversion, card model")):
        if key in mem:
            print(f"  {label}: {mib(mem[key]):.0f} MiB")


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    runs, context = load_runs(argv[1])
    reps = max((len(v) for v in runs.values()), default=0)
    load = ", ".join(f"{x:.1f}" for x in context.get("load_avg", [])) or "?"
    print(f"machine: {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"load average at the end {load}; {reps} repetitions, each pair run alternately")
    print()

    def pair(title, name, goal):
        ours, bare, ratio = (counter(runs, name, k) for k in ("ours_ms", "bare_ms", "ratio"))
        if ratio is None:
            print(f"{title}: not measured")
            return
        print(f"{title}: {ours:.1f} ms vs {bare:.1f} ms, ratio {ratio:.3f} (goal <= {goal}) "
              f"{verdict(ratio <= goal)}")

    pair("Preprocessing 12 MP JPEG vs bare stb decode + resize", "BM_Preprocess", 1.3)
    pair("RunInference vs bare ONNX Runtime run", "BM_Inference", 1.05)

    names = sorted((n for n in runs if n.startswith("BM_Unproject/threads:")),
                   key=lambda n: int(n.split(":")[1]))
    if names:
        per = median(e["ns_per_gaussian_1t"] for n in names for e in runs[n])
        print(f"Unprojection, 1 thread: {per:.0f} ns per Gaussian (goal <= 450) "
              f"{verdict(per <= 450)}")
        for i, name in enumerate(names):
            p = int(name.split(":")[1])
            tp, t1 = counter(runs, name, "ours_ms"), counter(runs, name, "bare_ms")
            eff = counter(runs, name, "efficiency")
            same = all(e.get("same_bits_as_1_thread") == 1 for e in runs[name])
            last = i == len(names) - 1
            goal = f" (goal >= 70 %) {verdict(eff >= 0.70 and same)}" if last else ""
            print(f"  {p:2d} threads: {tp:6.1f} ms beside 1 thread {t1:6.1f} ms, parallel efficiency "
                  f"{eff * 100:5.1f} %, {'same bits as 1 thread' if same else 'RESULT DIFFERS'}"
                  f"{goal}")
    pair("WritePly (all encoder threads) vs writing a buffer of the same size", "BM_Ply", 1.5)
    if "BM_Ply_2_threads" in runs:
        pair("WritePly (2 encoder threads) vs writing a buffer of the same size",
             "BM_Ply_2_threads", 1.5)

    if len(argv) == 3 and os.path.exists(argv[2]):
        summarize_memory(argv[2])


if __name__ == "__main__":
    main(sys.argv)
