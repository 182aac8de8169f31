"""Prints the benchmark medians, the ratios of each side-by-side pair and whether each goal is met.

Usage: python3 summarize.py RESULTS.json [MEMORY.txt]

RESULTS.json is quorvel_bench's --benchmark_out (JSON, with repetitions); MEMORY.txt holds the
"key value" lines of quorvel_peak_memory's runs, each prefixed by its mode ("convert.peak_rss_kib
123456").
"""

import json
import os
import sys
from collections import defaultdict
from statistics import median

SHARP_GAUSSIANS = 2 * 768 * 768
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load_runs(path):
    """{benchmark name: [entries of each repetition]} and the run's context."""
    with open(path) as f:
        data = json.load(f)
    runs = defaultdict(list)
    for entry in data["benchmarks"]:
        if entry.get("run_type") == "aggregate" or entry.get("error_occurred"):
            continue
        runs[entry["run_name"].removesuffix("/real_time")].append(entry)
    return runs, data.get("context", {})


def median_ms(runs, name):
    entries = runs.get(name)
    if not entries:
        return None
    return median(e["real_time"] * TO_MS[e["time_unit"]] for e in entries)


def verdict(ok):
    return "met" if ok else "MISSED"


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    runs, context = load_runs(argv[1])
    reps = max((len(v) for v in runs.values()), default=0)
    print(f"machine: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs "
          f"at {context.get('mhz_per_cpu', '?')} MHz, load average "
          f"{', '.join(f'{x:.1f}' for x in context.get('load_avg', [])) or '?'}; "
          f"medians of {reps} repetitions, interleaved")
    print()
    print(f"{'benchmark':44s} {'median ms':>10s}")
    def natural(name):
        head, _, tail = name.partition(":")
        return (head, int(tail) if tail.isdigit() else 0)

    for name in sorted(runs, key=natural):
        print(f"{name:44s} {median_ms(runs, name):10.2f}")
    print()

    def pair(title, ours, bare, goal):
        a, b = median_ms(runs, ours), median_ms(runs, bare)
        if a is None or b is None:
            print(f"{title}: not measured")
            return
        ratio = a / b
        print(f"{title}: {a:.1f} ms vs {b:.1f} ms = {ratio:.3f} x (goal <= {goal}) "
              f"{verdict(ratio <= goal)}")

    pair("Preprocessing 12 MP JPEG vs bare stb decode + resize",
         "BM_Preprocess_Pipeline", "BM_Preprocess_BareStb", 1.3)
    pair("RunInference vs bare ONNX Runtime run", "BM_Inference_Pipeline",
         "BM_Inference_BareOrt", 1.05)

    threads = sorted(int(n.split(":")[1]) for n in runs
                     if n.startswith("BM_Unproject/threads:"))
    if 1 in threads:
        t1 = median_ms(runs, "BM_Unproject/threads:1")
        per = t1 * 1e6 / SHARP_GAUSSIANS
        print(f"Unprojection, 1 thread: {t1:.1f} ms = {per:.0f} ns per Gaussian (goal <= 450) "
              f"{verdict(per <= 450)}")
        for p in threads[1:]:
            name = f"BM_Unproject/threads:{p}"
            tp = median_ms(runs, name)
            eff = t1 / (p * tp)
            same = all(e.get("same_bits_as_1_thread", 0) == 1 for e in runs[name])
            goal = f" (goal >= 70 %) {verdict(eff >= 0.70)}" if p == threads[-1] else ""
            print(f"  {p:2d} threads: {tp:7.1f} ms, speed-up {t1 / tp:5.2f}, parallel efficiency "
                  f"{eff * 100:5.1f} %, {'same bits as 1 thread' if same else 'RESULT DIFFERS'}"
                  f"{goal}")
    pair("WritePly vs writing a buffer of the same size", "BM_Ply_WritePly",
         "BM_Ply_WriteBuffer", 1.5)

    if len(argv) == 3 and os.path.exists(argv[2]):
        mem = {}
        with open(argv[2]) as f:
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
        if peak and budget:
            print(f"Peak memory of one conversion (12 MP photo, lean model): {mib(peak):.0f} MiB vs "
                  f"budget {mib(budget):.0f} MiB (outputs {mib(mem['convert.output_kib']):.0f} MiB"
                  f" x 2 + image buffers {mib(mem['convert.image_buffers_kib']):.0f} MiB + 50 MiB)"
                  f" {verdict(peak <= budget)}")
            for key, label in (
                    ("baseline.peak_rss_kib", "process with ONNX Runtime loaded"),
                    ("bare.peak_rss_kib", "bare ONNX Runtime session + run + one copy, lean model"),
                    ("cli.peak_rss_kib", "quorvel-cli convert, lean model (time -v)"),
                    ("card_bare.peak_rss_kib", "bare ONNX Runtime run, card model"),
                    ("card_convert.peak_rss_kib", "conversion, card model")):
                if key in mem:
                    print(f"  {label}: {mib(mem[key]):.0f} MiB")
        else:
            print("Peak memory: not measured")


if __name__ == "__main__":
    main(sys.argv)
