"""Prints the benchmark figures, the ratio of each side-by-side pair and whether each goal is met.

Usage: python3 summarize.py RESULTS.json [MEMORY.txt [HEAVY.json [CLI.txt [START.txt
       [PROFILE.json]]]]]

RESULTS.json is quorvel_bench's --benchmark_out (JSON, with repetitions). Each benchmark runs
the pipeline's operation and its baseline alternately and reports, per repetition, the medians
ours_ms and bare_ms and the median per-pair ratio; this script takes the median of those over
the repetitions. MEMORY.txt holds the "key value" lines of quorvel_peak_memory's runs, each
prefixed by its mode ("convert.peak_rss_kib 123456"). HEAVY.json is the run of the heavy
model's benchmarks (one repetition), CLI.txt the "key value" lines of cli_pair.py, START.txt
those of start_pair.py (program starts with the heavy model), PROFILE.json ONNX Runtime's
profile of two runs of the heavy model (the second one's longest kernel bounds a cancel).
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
    heavy, heavy_bare = mem.get("heavy_convert.peak_rss_kib"), mem.get("heavy_bare.peak_rss_kib")
    if heavy and heavy_bare:
        print(f"Peak memory of the first conversion, heavy model: {mib(heavy):.0f} MiB vs bare "
              f"session + run {mib(heavy_bare):.0f} MiB + 150 MiB "
              f"{verdict(heavy <= heavy_bare + 150 * 1024)}")
    if "heavy_convert.idle_rss_kib" in mem:
        print(f"  held while idle with the heavy session kept: "
              f"{mib(mem['heavy_convert.idle_rss_kib']):.0f} MiB; once released: "
              f"{mib(mem['heavy_convert.released_rss_kib']):.0f} MiB")
    if "card_convert.idle_rss_kib" in mem:
        print(f"  held while idle with the card model's session kept: "
              f"{mib(mem['card_convert.idle_rss_kib']):.0f} MiB; once released: "
              f"{mib(mem['card_convert.released_rss_kib']):.0f} MiB")


def summarize_heavy(path):
    runs, _ = load_runs(path)
    first = runs.get("BM_HeavyFirst")
    if first:
        c = lambda k: counter(runs, "BM_HeavyFirst", k)  # noqa: E731
        print(f"First conversion's inference, heavy model: {c('ours_ms'):.0f} ms vs bare "
              f"{c('bare_ms'):.0f} ms (session creation {c('bare_create_ms'):.0f} ms + run "
              f"{c('bare_run_ms'):.0f} ms), ratio {c('ratio'):.3f}; with the session kept the "
              f"pipeline's inference takes {c('ours_run_ms'):.0f} ms")
    batch = runs.get("BM_HeavyBatch")
    if batch:
        c = lambda k: counter(runs, "BM_HeavyBatch", k)  # noqa: E731
        print(f"Batch of 10 photos, heavy model: {c('ours_ms') / 1000:.1f} s vs session per file "
              f"{c('bare_ms') / 1000:.1f} s, ratio {c('ratio'):.3f} (goal <= 0.35) "
              f"{verdict(c('ratio') <= 0.35)}")
        print(f"  per photo after the first: {c('per_photo_ms'):.0f} ms (session per file "
              f"{c('old_per_photo_ms'):.0f} ms) vs a bare run {c('bare_run_ms'):.0f} ms, ratio "
              f"{c('per_photo_ratio'):.3f} (goal <= 1.10) {verdict(c('per_photo_ratio') <= 1.10)}")


def read_values(path):
    values = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                try:
                    values[parts[0]] = float(parts[1])
                except ValueError:
                    pass
    return values


def longest_kernel(path):
    """(ms, node name, operator) of the longest kernel in the profile's last run, or None."""
    with open(path) as f:
        events = json.load(f)
    runs = [e for e in events if e.get("cat") == "Session" and e.get("name") == "model_run"]
    if not runs:
        return None
    last = max(runs, key=lambda e: e["ts"])
    begin, end = last["ts"], last["ts"] + last["dur"]
    kernels = [e for e in events if e.get("cat") == "Node"
               and e.get("name", "").endswith("_kernel_time") and begin <= e["ts"] <= end]
    if not kernels:
        return None
    top = max(kernels, key=lambda e: e["dur"])
    return (top["dur"] / 1000.0, top["name"][:-len("_kernel_time")],
            top.get("args", {}).get("op_name", "?"))


def summarize_long_work(start_path, heavy_path, memory_path, profile_path):
    """The long-work goals (a)-(d), heavy model."""
    print("Long work, heavy model:")
    start = read_values(start_path) if start_path and os.path.exists(start_path) else {}
    if "copy_ratio" in start:
        print(f"  (a) program start's first conversion, quorvel-cli convert with the optimised "
              f"copy: {start['copy_ms']:.0f} ms vs a bare process (session from the original + "
              f"one run) {start['bare_ms']:.0f} ms, ratio {start['copy_ratio']:.3f} (goal <= "
              f"0.45) {verdict(start['copy_ratio'] <= 0.45)}; {start['rounds']:.0f} rounds, "
              f"load {start['load_start']:.1f} -> {start['load_end']:.1f}")
        print(f"      without the copy (--no-model-cache): {start['original_ms']:.0f} ms, ratio "
              f"{start['original_ratio']:.3f}; peak memory copy / original / bare "
              f"{start['copy_peak_kib'] / 1024:.0f} / {start['original_peak_kib'] / 1024:.0f} / "
              f"{start['bare_peak_kib'] / 1024:.0f} MiB"
              + (f"; the convert that wrote the copy: {start['writing_ms']:.0f} ms"
                 if "writing_ms" in start else ""))
    else:
        print("  (a) program start: not measured")
    runs = load_runs(heavy_path)[0] if heavy_path and os.path.exists(heavy_path) else {}
    for arg, label in (("1", "from the optimised copy"), ("0", "from the original")):
        name = f"BM_HeavyPrepared/copy:{arg}"
        if not runs.get(name):
            print(f"  (b) Generate with the session prepared {label}: not measured")
            continue
        c = lambda k: counter(runs, name, k)  # noqa: E731
        print(f"  (b) Generate to the written PLY, session prepared {label} when the model was "
              f"chosen: {c('ours_ms'):.0f} ms vs a bare run on a made session {c('bare_ms'):.0f} "
              f"ms, ratio {c('ratio'):.3f} (goal <= 1.15) {verdict(c('ratio') <= 1.15)}")
        print(f"      stages: to the inference {c('preprocessing_ms'):.0f} ms, inference "
              f"{c('inference_ms'):.0f} ms, unprojection and PLY {c('after_inference_ms'):.0f} ms;"
              f" a second conversion on the session {c('second_ms'):.0f} ms, a second bare run "
              f"{c('bare_second_ms'):.0f} ms; sessions from the copy {c('loads_from_copy'):.0f}; "
              f"preparation {c('prepare_ms'):.0f} ms, bare creation {c('bare_create_ms'):.0f} ms")
    kernel = longest_kernel(profile_path) if profile_path and os.path.exists(profile_path) else None
    if runs.get("BM_HeavyCancel"):
        c = lambda k: counter(runs, "BM_HeavyCancel", k)  # noqa: E731
        bound = max(500.0, kernel[0]) if kernel else 500.0
        which = ("the longest kernel" if kernel and kernel[0] > 500.0 else "0.5 s")
        print(f"  (c) Cancel to idle: longest {c('cancel_max_ms'):.0f} ms, median "
              f"{c('cancel_median_ms'):.0f} ms over {c('cancels'):.0f} cancels (in inference: "
              f"longest {c('cancel_inference_max_ms'):.0f}, median "
              f"{c('cancel_inference_median_ms'):.0f} ms; in preprocessing "
              f"{c('cancel_preprocessing_max_ms'):.0f} ms; in writing "
              f"{c('cancel_writing_max_ms'):.0f} ms; {c('not_cancelled'):.0f} ended before the "
              f"request); bound {bound:.0f} ms ({which}) {verdict(c('cancel_max_ms') <= bound)}")
        if kernel:
            print(f"      longest kernel of a run: {kernel[0]:.0f} ms ({kernel[1]}, {kernel[2]}); "
                  f"the inference took {c('inference_ms'):.0f} ms")
    else:
        print("  (c) Cancel to idle: not measured")
    mem = read_values(memory_path) if memory_path and os.path.exists(memory_path) else {}
    copy, original = mem.get("heavy_copy.peak_rss_kib"), mem.get("heavy_convert.peak_rss_kib")
    if copy and original:
        used = mem.get("heavy_copy.loads_from_copy", 0) >= 1
        print(f"  (d) peak memory of the first conversion with the optimised copy "
              f"{copy / 1024:.0f} MiB vs without {original / 1024:.0f} MiB "
              f"({(copy - original) / 1024:+.0f} MiB)"
              + ("" if used else " -- THE COPY WAS NOT USED"))
        print(f"      held while idle with the session kept: copy "
              f"{mem['heavy_copy.idle_rss_kib'] / 1024:.0f} MiB (of it mapped from files "
              f"{mem.get('heavy_copy.idle_rss_file_kib', 0) / 1024:.0f} MiB), original "
              f"{mem['heavy_convert.idle_rss_kib'] / 1024:.0f} MiB (mapped from files "
              f"{mem.get('heavy_convert.idle_rss_file_kib', 0) / 1024:.0f} MiB)")
    else:
        print("  (d) peak memory with and without the copy: not measured")


def summarize_cli(path):
    values = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                values[parts[0]] = float(parts[1])
    if "ratio" not in values:
        print("quorvel-cli convert, before vs now: not measured")
        return
    print(f"quorvel-cli convert, 12 MP photo, card model: {values['now_ms']:.0f} ms vs before "
          f"{values['before_ms']:.0f} ms, ratio {values['ratio']:.3f}; peak memory "
          f"{values['now_peak_kib'] / 1024:.0f} MiB vs {values['before_peak_kib'] / 1024:.0f} MiB")


def main(argv):
    if len(argv) not in (2, 3, 4, 5, 6, 7):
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

    pair("Preprocessing 12 MP JPEG vs the previous implementation", "BM_Preprocess", 0.7)
    floor = counter(runs, "BM_PreprocessFloor", "ratio")
    if floor is not None:
        print(f"  beside the bare stb decode alone (the floor): "
              f"{counter(runs, 'BM_PreprocessFloor', 'ours_ms'):.1f} ms vs "
              f"{counter(runs, 'BM_PreprocessFloor', 'bare_ms'):.1f} ms, ratio {floor:.3f}")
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

    if len(argv) >= 3 and os.path.exists(argv[2]):
        summarize_memory(argv[2])
    if len(argv) >= 4 and os.path.exists(argv[3]):
        summarize_heavy(argv[3])
    if len(argv) >= 5 and os.path.exists(argv[4]):
        summarize_cli(argv[4])
    if len(argv) >= 6:
        arg = lambda i: argv[i] if len(argv) > i else None  # noqa: E731
        summarize_long_work(arg(5), arg(3), arg(2), arg(6))


if __name__ == "__main__":
    main(sys.argv)
