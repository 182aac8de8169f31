#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

namespace quorvel {
namespace {

// Opens for reading without blocking (a FIFO would wait for a writer in open) and keeps the
// descriptor only when it is a regular file.
std::FILE* OpenRegularForReading(const std::string& path, const char* mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int reason = S_ISDIR(info.st_mode) ? EISDIR : ENOENT;
    ::close(fd);
    errno = reason;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) ::close(fd);
  return f;
}

}  // namespace

std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  if (mode == nullptr) return nullptr;
  const std::string native = PathFromWide(path).native();
  const std::string m(mode);
  if (m.find('r') != std::string::npos && m.find('+') == std::string::npos) {
    return OpenRegularForReading(native, mode);
  }
  return std::fopen(native.c_str(), mode);
}

bool IsRegularFile(const std::wstring& path) {
  struct stat info {};
  return ::stat(PathFromWide(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace quorvel
