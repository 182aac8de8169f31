// Files by wide path: the C runtime's wide fopen, so every Unicode name opens.
#include <cstdio>
#include <cwchar>

#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  if (mode == nullptr) return nullptr;
  const std::wstring wideMode = WideFromUtf8(mode);
  return _wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace quorvel
