// Files by wide path: the C runtime's wide fopen, so every Unicode name opens; replacement by
// MoveFileExW.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {

namespace file_moves {

// MoveFileExW with MOVEFILE_REPLACE_EXISTING replaces the old file in one step and leaves it
// alone when it fails. ReplaceFileW is not used: it needs an existing target, and some of its
// failures leave the old file only under a backup name.
std::error_code MoveOver(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool durable) {
  DWORD flags = MOVEFILE_REPLACE_EXISTING;
  if (durable) {
    const HANDLE file = CreateFileW(from.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    const DWORD reason = GetLastError();
    CloseHandle(file);
    if (!flushed) return std::error_code(static_cast<int>(reason), std::system_category());
    flags |= MOVEFILE_WRITE_THROUGH;
  }
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
  return {};
}

}  // namespace file_moves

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
