"""Writes the benchmark-scale models into OUTDIR/models, both with the SHARP interface (inputs
"image" [1, 3, 1536, 1536] and "disparity_factor" [1]) and exactly 1,179,648 Gaussians
(2 x 768 x 768) in one [1, N, 14] output, the layout and size of the real model's output:

    sharp_scale.onnx       the demo model's curved cards (tests/fixtures/demo_model.py) at full
                           size: two layers of 768 x 768 Gaussians coloured from the photo
    sharp_scale_lean.onnx  every Gaussian the same row (coloured with the photo's mean colour),
                           made by one Expand: ONNX Runtime holds little besides the output
                           itself, so a conversion's peak memory shows the pipeline's own buffers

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


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    models = Path(argv[1]) / "models"
    models.mkdir(parents=True, exist_ok=True)
    count = demo_model.save_splat_model(models / "sharp_scale.onnx", grid=768, layers=2)
    if count != SHARP_GAUSSIANS:
        raise SystemExit(f"sharp_scale.onnx has {count} Gaussians, expected {SHARP_GAUSSIANS}")
    onnx.save(build_lean_model(SHARP_GAUSSIANS), str(models / "sharp_scale_lean.onnx"))


if __name__ == "__main__":
    main(sys.argv)
