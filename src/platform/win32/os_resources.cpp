/*
 * Gives access to data embedded in the running executable and loads a DLL from a given path.
 */
#include "platform/resources.h"

#include <windows.h>

namespace quorvel {

// The span points into the loaded module, so nothing is copied or freed. It is empty for an id
// outside 1 to 65535 and for an absent or empty resource.
std::span<const unsigned char> ExecutableRawResource(int id) {
  if (id <= 0 || id > 0xFFFF) return {};
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)), RT_RCDATA);
  if (info == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, info);
  if (loaded == nullptr) return {};
  const void* data = LockResource(loaded);
  const DWORD size = SizeofResource(module, info);
  if (data == nullptr || size == 0) return {};
  return {static_cast<const unsigned char*>(data), static_cast<std::size_t>(size)};
}

// The module handle is not kept, so nothing here unloads the library again.
bool LoadLibraryAt(const std::filesystem::path& path) {
  // The library's own folder first for the DLLs it imports in turn, then System32.
  return LoadLibraryExW(path.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
}

}  // namespace quorvel
