/*
 * Checks that WithoutSourceLocations takes source paths, line numbers, function signatures and
 * stack traces out of ONNX Runtime's messages. Each case pairs a message with the exact text that
 * must remain, for Unix and Windows build paths alike.
 */
#include "pipeline/model_file.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WithoutSourceLocations, DropsTheRuntimesBuildPathsAndStackTraces) {
  // A signature ends at its closing bracket or at a const behind it, and the text right after,
  // such as "axis == 1", must stay whole. The op_kernel.h case has no signature, so "bad shape"
  // must not be taken for one. A newline at the end goes too. Adjacent literals are joined by the
  // compiler, so the breaks between them are not part of the message.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Load model from /m/e.onnx failed:/onnxruntime_src/onnxruntime/core/graph/model.cc:177 "
       "onnxruntime::Model::Model(onnx::ModelProto&&, const onnxruntime::PathString&, const "
       "onnxruntime::logging::Logger&, const onnxruntime::ModelOptions&) ModelProto does not "
       "have a graph.\n",
       "Load model from /m/e.onnx failed:ModelProto does not have a graph."},
      {"[ONNXRuntimeError] : 2 : INVALID_ARGUMENT : /onnxruntime_src/include/onnxruntime/core/"
       "framework/op_kernel.h:42 bad shape\nStacktrace:\n#0 0x1 in foo\n",
       "[ONNXRuntimeError] : 2 : INVALID_ARGUMENT : bad shape"},
      {"D:\\a\\_work\\1\\s\\onnxruntime\\core\\session\\inference_session.cc:123 "
       "onnxruntime::InferenceSession::Load() const Exception",
       "Exception"},
      // A signature with its return type, inside a message of a failed node.
      {"Non-zero status code returned while running Add node. Name:'add' Status Message: "
       "/onnxruntime_src/onnxruntime/core/providers/cpu/math/element_wise_ops.h:560 void "
       "onnxruntime::BroadcastIterator::Append(ptrdiff_t, ptrdiff_t) axis == 1 || axis == "
       "largest was false. Attempting to broadcast an axis by a dimension other than 1. 3 by 5",
       "Non-zero status code returned while running Add node. Name:'add' Status Message: axis == "
       "1 || axis == largest was false. Attempting to broadcast an axis by a dimension other "
       "than 1. 3 by 5"},
      // Paths that are not source files stay: they are the user's.
      {"Load model from /home/u/sharp.onnx failed:Load model /home/u/sharp.onnx failed. File "
       "doesn't exist",
       "Load model from /home/u/sharp.onnx failed:Load model /home/u/sharp.onnx failed. File "
       "doesn't exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutSourceLocations(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvel
