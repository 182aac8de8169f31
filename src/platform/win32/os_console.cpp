/*
 * Tests the standard streams with _isatty, which accepts any character device, NUL included.
 */
#include <io.h>

#include <cstdio>

#include "platform/console.h"

namespace quorvel {

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace quorvel
