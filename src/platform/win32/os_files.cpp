// Files by wide path: the C runtime's wide fopen, so every Unicode name opens.
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  if (mode == nullptr) return nullptr;
  const std::string m(mode);
  // Reading only regular files: a pipe or device would block or stream without end.
  if (m.find('r') != std::string::npos && m.find('+') == std::string::npos &&
      !IsRegularFile(path)) {
    errno = ENOENT;
    return nullptr;
  }
  const std::wstring wideMode = WideFromUtf8(mode);
  return _wfopen(path.c_str(), wideMode.c_str());
}

bool IsRegularFile(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace quorvel
