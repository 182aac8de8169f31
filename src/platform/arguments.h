#pragma once
// The program's command-line arguments as paths, in the platform's own encoding of them.
#include <filesystem>
#include <vector>

namespace quorvel {

// The arguments after the program name. Linux: argv's bytes as they are. Windows: the process's
// UTF-16 command line (the narrow argv has lost every character outside the ANSI code page).
std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv);

}  // namespace quorvel
