#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_moves.h"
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

// fsync of a file or folder by path; false with errno when it cannot be done.
bool SyncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int reason = errno;
  ::close(fd);
  errno = reason;
  return synced;
}

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

}  // namespace

namespace file_moves {

std::error_code MoveOver(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool durable) {
  if (durable && !SyncPath(from, 0)) return LastError();
  if (std::rename(from.c_str(), to.c_str()) != 0) return LastError();
  // The rename is done; a folder that cannot be flushed leaves it to the kernel's own time.
  if (durable) SyncPath(to.has_parent_path() ? to.parent_path() : ".", O_DIRECTORY);
  return {};
}

}  // namespace file_moves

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
