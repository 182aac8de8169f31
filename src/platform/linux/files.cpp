#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/text.h"

namespace quorvel {

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  std::FILE* f = std::fopen(PathFromWide(path).c_str(), mode);
  // A folder opens for reading here but not on Windows: treat it as not a file everywhere.
  struct stat info {};
  if (f && fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

}  // namespace quorvel
