"""Writes the benchmark-scale models into OUTDIR/models, both with the SHARP interface (inputs
"image" [1, 3, 1536, 1536] and "disparity_factor" [1]) and exactly 1,179,648 Gaussians
(2 x 768 x 768) in one [1, N, 14] output, the layout and size of the real model's output:

    sharp_scale.onnx       the demo model's curved cards (tests/fixtures/demo_model.py) at full
                           size: two layers of 768 x 768 Gaussians coloured from the photo
    sharp_scale_lean.onnx  every Gaussian the same row (coloured with the photo's mean colour),
                           made by one Expand: ONNX Runtime holds little besides the output
                           itself, so a conversion's peak memory shows the pipeline's own buffers
    sharp_heavy.onnx       the real model's weight: the card model's Gaussians, nudged by a
                           network of about 1.2 GB of fp16 weights (each cast to float, as the CPU
                           runs them) in real convolutions and matrix products, so that loading,
                           fp16 handling, graph optimisation and the run cost what a model of that
                           size costs; see build_heavy_model

Usage: python3 make_bench_models.py OUTDIR
"""

import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "fixtures"))
import demo_model  # noqa: E402

SHARP_GAUSSIANS = 2 * 768 * 768


def build_lean_model(count):
    side = demo_model.INPUT_SIZE
    geometry = np.array([[[0.0, 0.0, 2.0, 0.004, 0.004, 0.001, 1.0, 0.0, 0.0, 0.0]]], np.float32)
    inits = [
        numpy_helper.from_array(geometry, "geometry"),
        numpy_helper.from_array(np.array([[[0.9]]], np.float32), "opacity"),
        numpy_helper.from_array(np.array([1.0], np.float32), "one"),
        numpy_helper.from_array(np.array([1, 1, 3], np.int64), "colour_shape"),
        numpy_helper.from_array(np.array([1, count, 14], np.int64), "out_shape"),
    ]
    n = helper.make_node
    nodes = [
        n("ReduceMean", ["image"], ["mean"], axes=[2, 3], keepdims=0),       # [1, 3]
        n("Reshape", ["mean", "colour_shape"], ["colour"]),
        # A runtime 1 keeps the optimiser from folding the row into a constant.
        n("Max", ["disparity_factor", "one"], ["at_least_one"]),
        n("Min", ["at_least_one", "one"], ["runtime_one"]),
        n("Mul", ["geometry", "runtime_one"], ["geometry_row"]),
        n("Concat", ["geometry_row", "colour", "opacity"], ["row"], axis=2),
        n("Expand", ["row", "out_shape"], ["gaussians"]),
    ]
    graph = helper.make_graph(
        nodes, "lean_sharp_scale",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, side, side]),
         helper.make_tensor_value_info("disparity_factor", TensorProto.FLOAT, [1])],
        [helper.make_tensor_value_info("gaussians", TensorProto.FLOAT, [1, count, 14])],
        inits)
    model = helper.make_model(graph, producer_name="quorvel-bench",
                              opset_imports=[helper.make_opsetid("", demo_model.OPSET)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


# The heavy model's network: a patch convolution turns the image into TOKENS x TOKENS tokens
# of WIDTH channels; STAGES stages of one 3 x 3 convolution and BLOCKS residual MLP blocks
# (WIDTH -> 4 WIDTH -> WIDTH) work on them; a head turns each token into 2,048 Gaussian rows.
WIDTH = 1024
PATCH = 96
TOKENS = 1536 // PATCH          # 16 x 16 = 256 tokens
STAGES = 6
BLOCKS = 9
NUDGE = 1e-5                    # the network's share of the output: small enough to keep the
                                # card's Gaussians valid (positive scales, opacities in [0, 1])


def build_heavy_model(count):
    """The card model (2 x 768 x 768 Gaussians from the photo) plus NUDGE x the output of a
    network of 604 M fp16 weights (1.21 GB) that really runs: 0.31 TFLOP per inference. Weights
    are random (fixed seed), scaled so that activations neither grow nor vanish."""
    rows_per_token = count // (TOKENS * TOKENS)
    if rows_per_token * TOKENS * TOKENS != count:
        raise SystemExit("the Gaussian count must be a multiple of the token count")
    card = demo_model.build_splat_model(grid=768, layers=2, name="sharp_heavy")
    graph = card.graph
    card_out = graph.output[0].name
    for node in graph.node:
        node.output[:] = ["card" if o == card_out else o for o in node.output]
    rng = np.random.default_rng(20251218)
    n = helper.make_node
    nodes, inits = [], []

    def weight(name, shape, fan_in):
        w = rng.standard_normal(shape, dtype=np.float32) * np.float32(0.5 / np.sqrt(fan_in))
        inits.append(numpy_helper.from_array(w.astype(np.float16), name + "_fp16"))
        nodes.append(n("Cast", [name + "_fp16"], [name], to=TensorProto.FLOAT))
        return name

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    w = weight("patch_w", [WIDTH, 3, PATCH, PATCH], 3 * PATCH * PATCH)
    nodes.append(n("Conv", ["image", w], ["t0"], kernel_shape=[PATCH, PATCH],
                   strides=[PATCH, PATCH]))
    x = "t0"
    tokens_shape = const("tokens_shape", np.array([1, WIDTH, TOKENS * TOKENS], np.int64))
    grid_shape = const("grid_shape", np.array([1, WIDTH, TOKENS, TOKENS], np.int64))
    for s in range(STAGES):
        w = weight(f"s{s}_conv_w", [WIDTH, WIDTH, 3, 3], WIDTH * 9)
        nodes += [n("Conv", [x, w], [f"s{s}_c"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
                  n("Relu", [f"s{s}_c"], [f"s{s}_r"]),
                  n("Add", [x, f"s{s}_r"], [f"s{s}_grid"]),
                  n("Reshape", [f"s{s}_grid", tokens_shape], [f"s{s}_cn"]),
                  n("Transpose", [f"s{s}_cn"], [f"s{s}_t0"], perm=[0, 2, 1])]
        x = f"s{s}_t0"
        for b in range(BLOCKS):
            p = f"s{s}_b{b}"
            w1 = weight(p + "_w1", [WIDTH, 4 * WIDTH], WIDTH)
            w2 = weight(p + "_w2", [4 * WIDTH, WIDTH], 4 * WIDTH)
            nodes += [n("MatMul", [x, w1], [p + "_h"]),
                      n("Relu", [p + "_h"], [p + "_a"]),
                      n("MatMul", [p + "_a", w2], [p + "_o"]),
                      n("Add", [x, p + "_o"], [p + "_x"])]
            x = p + "_x"
        if s + 1 < STAGES:
            nodes += [n("Transpose", [x], [f"s{s}_back"], perm=[0, 2, 1]),
                      n("Reshape", [f"s{s}_back", grid_shape], [f"s{s}_next"])]
            x = f"s{s}_next"
    w = weight("head_w", [WIDTH, rows_per_token * 14], WIDTH)
    nodes += [n("MatMul", [x, w], ["head"]),
              n("Reshape", ["head", const("heavy_shape", np.array([1, count, 14], np.int64))],
                ["head_rows"]),
              n("Mul", ["head_rows", const("nudge", np.array([NUDGE], np.float32))], ["nudged"]),
              n("Add", ["card", "nudged"], [card_out])]
    graph.node.extend(nodes)
    graph.initializer.extend(inits)
    return card


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    models = Path(argv[1]) / "models"
    models.mkdir(parents=True, exist_ok=True)
    count = demo_model.save_splat_model(models / "sharp_scale.onnx", grid=768, layers=2)
    if count != SHARP_GAUSSIANS:
        raise SystemExit(f"sharp_scale.onnx has {count} Gaussians, expected {SHARP_GAUSSIANS}")
    onnx.save(build_lean_model(SHARP_GAUSSIANS), str(models / "sharp_scale_lean.onnx"))
    onnx.save(build_heavy_model(SHARP_GAUSSIANS), str(models / "sharp_heavy.onnx"))


if __name__ == "__main__":
    main(sys.argv)
