#pragma once
// Whether the standard streams are attached to a terminal (for questions and progress bars).

namespace quorvel {

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

}  // namespace quorvel
