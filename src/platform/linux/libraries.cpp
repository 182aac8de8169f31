/*
 * Reports no unloadable library, whatever names are passed, without checking them.
 */
#include "platform/libraries.h"

namespace quorvel {

std::optional<std::string> FirstUnloadableLibrary(std::span<const char* const>) { return {}; }

}  // namespace quorvel
