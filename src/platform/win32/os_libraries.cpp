#include <windows.h>

#include "platform/libraries.h"

namespace quorvel {

std::optional<std::string> FirstUnloadableLibrary(std::span<const char* const> names) {
  // No "missing DLL" box of the system: the caller reports it in its own words.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::optional<std::string> missing;
  for (const char* name : names) {
    // The standard search, as the delay-load helper and the loader of the library use it.
    HMODULE library = LoadLibraryA(name);
    if (library == nullptr) {
      missing = name;
      break;
    }
    FreeLibrary(library);
  }
  SetErrorMode(previous);
  return missing;
}

}  // namespace quorvel
