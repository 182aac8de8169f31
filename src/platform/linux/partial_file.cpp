/*
 * Wraps the POSIX calls on one descriptor, fd_, for a file that grows piece by piece. Create and
 * Reopen first close the file held before and set fd_ only to a descriptor that opened, so after a
 * failure it is negative and the object counts as closed. On a closed object, Size and ReadAt give
 * 0, while Truncate and Append return an error. Interrupted reads and writes are retried.
 */
#include "platform/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {
namespace {

std::error_code Errno() { return std::error_code(errno, std::generic_category()); }

}  // namespace

// The result of Close is lost here; call Close directly to learn of a late write error.
PartialFile::~PartialFile() { Close(); }

bool PartialFile::IsOpen() const { return fd_ >= 0; }

std::error_code PartialFile::Create(const std::filesystem::path& path) {
  Close();
  // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says so again.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd_ < 0 ? Errno() : std::error_code();
}

std::error_code PartialFile::Reopen(const std::filesystem::path& path) {
  Close();
  // O_NONBLOCK: a FIFO opens at once instead of waiting for its other end, and is refused below.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return {};
}

std::uint64_t PartialFile::Size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// pread leaves the file position alone; a result shorter than size is possible before the end.
std::size_t PartialFile::ReadAt(std::uint64_t offset, char* data, std::size_t size) {
  if (fd_ < 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
}

std::error_code PartialFile::Truncate(std::uint64_t size) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Errno();
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return Errno();
  return {};
}

std::error_code PartialFile::Append(const char* data, std::size_t size) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::lseek(fd_, 0, SEEK_END) < 0) return Errno();
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is treated as a full disk, since retrying it could loop forever.
    if (n <= 0) return n < 0 ? Errno() : std::make_error_code(std::errc::no_space_on_device);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code PartialFile::Close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  fd_ = -1;
  // On Linux the descriptor is released even when close reports EINTR, so it is neither retried
  // nor treated as an error.
  return rc != 0 && errno != EINTR ? Errno() : std::error_code();
}

}  // namespace quorvel
