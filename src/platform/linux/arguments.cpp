/*
 * Copies the arguments after argv[0] into paths, bytes unchanged; argc below 2 gives none.
 */
#include "platform/arguments.h"

namespace quorvel {

std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv) {
  std::vector<std::filesystem::path> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace quorvel
