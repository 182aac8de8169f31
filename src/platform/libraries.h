#pragma once
// Whether shared libraries can be loaded, asked before a library the program loads late
// (ONNX Runtime on Windows) is first used, so that a missing one is named instead of ending the
// process in the system's loader.
#include <optional>
#include <span>
#include <string>

namespace quorvel {

// The first of `names` that the system's library search cannot load (each one is loaded and
// released again); nothing when all load. Always nothing on Linux, where the program's libraries
// are loaded when it starts.
std::optional<std::string> FirstUnloadableLibrary(std::span<const char* const> names);

}  // namespace quorvel
