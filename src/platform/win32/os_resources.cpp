#include "platform/resources.h"

#include <windows.h>

namespace quorvel {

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

}  // namespace quorvel
