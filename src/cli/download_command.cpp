#include <cstdio>

#include "cli/commands.h"

namespace quorvel::cli {

int RunDownload(const Args&) {
  std::fprintf(stderr, "Error: download is not available in this build\n");
  return 1;
}

}  // namespace quorvel::cli
