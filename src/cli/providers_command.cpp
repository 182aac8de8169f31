#include <cstdio>

#include "cli/commands.h"

namespace quorvel::cli {

int RunProviders(const Args&) {
  std::fprintf(stderr, "Error: providers is not available in this build\n");
  return 1;
}

}  // namespace quorvel::cli
