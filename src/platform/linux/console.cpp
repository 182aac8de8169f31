/*
 * Asks isatty about the standard descriptors; a file, pipe or closed descriptor gives false.
 */
#include <unistd.h>

#include "platform/console.h"

namespace quorvel {

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace quorvel
