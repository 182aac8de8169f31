/*
 * Rebuilds the arguments from the process's wide command line, ignoring main's parameters, so that
 * every Unicode path survives.
 */
#include <windows.h>

#include <shellapi.h>

#include "platform/arguments.h"

namespace quorvel {

std::vector<std::filesystem::path> ProgramArguments(int, char**) {
  std::vector<std::filesystem::path> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  // Word 0 is the program itself.
  for (int i = 1; i < count; ++i) arguments.emplace_back(words[i]);
  LocalFree(words);
  return arguments;
}

}  // namespace quorvel
