#include <cstdio>

#include "cli/commands.h"

namespace quorvel::cli {

int RunConvert(const Args&) {
  std::fprintf(stderr, "Error: convert is not available in this build\n");
  return 1;
}

}  // namespace quorvel::cli
