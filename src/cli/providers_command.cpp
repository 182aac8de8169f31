// quorvel-cli providers: the execution providers of the loaded ONNX Runtime, one a line.
#include <cstdio>
#include <exception>

#include "cli/commands.h"
#include "pipeline/inference.h"

namespace quorvel::cli {

int RunProviders(const Args& args) {
  if (!CheckOptions(args, {}, "providers")) return 1;
  try {
    for (const auto& name : GetAvailableProviders()) std::printf("%s\n", name.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace quorvel::cli
