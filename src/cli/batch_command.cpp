#include <cstdio>

#include "cli/commands.h"

namespace quorvel::cli {

int RunBatch(const Args&) {
  std::fprintf(stderr, "Error: batch is not available in this build\n");
  return 1;
}

}  // namespace quorvel::cli
