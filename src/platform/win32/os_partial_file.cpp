// The partial file over a Win32 handle: CREATE_NEW for a new one; a reopened one must be a
// plain disk file, not a reparse point (a link or junction is opened as itself and refused).
#include <windows.h>

#include "platform/partial_file.h"

namespace quorvel {
namespace {

// Must run straight after the failed call, as a further Win32 call can overwrite the thread's last
// error.
std::error_code LastError() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

HANDLE Native(void* handle) { return static_cast<HANDLE>(handle); }

}  // namespace

PartialFile::~PartialFile() { Close(); }

bool PartialFile::IsOpen() const { return handle_ != nullptr; }

// Fails when the path already exists, and the object is then left closed. While the file is open
// others may read, rename or delete it, but not open it for writing.
std::error_code PartialFile::Create(const std::filesystem::path& path) {
  Close();
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  handle_ = file;
  return {};
}

std::error_code PartialFile::Reopen(const std::filesystem::path& path) {
  Close();
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  // The checks go by the open handle, not the path, so replacing the name in between changes
  // nothing. A link count above 1 is refused too, since writes would show under the file's other
  // name.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1) {
    CloseHandle(file);
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  handle_ = file;
  return {};
}

std::uint64_t PartialFile::Size() const {
  LARGE_INTEGER size{};
  if (handle_ == nullptr || !GetFileSizeEx(Native(handle_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Returns 0 for end of file, a failed read and a closed object alike; a single call reads at most
// 1 GiB.
std::size_t PartialFile::ReadAt(std::uint64_t offset, char* data, std::size_t size) {
  if (handle_ == nullptr) return 0;
  OVERLAPPED at{};
  // The offset is passed in two halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and OffsetHigh
  // 1.
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!ReadFile(Native(handle_), data, wanted, &read, &at)) return 0;
  return read;
}

std::error_code PartialFile::Truncate(std::uint64_t size) {
  if (handle_ == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends the file at the file pointer, hence the seek first. Append does
  // not rely on where this leaves the pointer: it seeks to the end itself.
  if (!SetFilePointerEx(Native(handle_), to, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(Native(handle_))) {
    return LastError();
  }
  return {};
}

std::error_code PartialFile::Append(const char* data, std::size_t size) {
  if (handle_ == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(Native(handle_), zero, nullptr, FILE_END)) return LastError();
  // A short write continues with the rest. After an error, the pieces already written stay in the
  // file.
  while (size > 0) {
    const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(Native(handle_), data, piece, &written, nullptr)) return LastError();
    // Without this, a write that succeeds with no progress would repeat for ever.
    if (written == 0) return std::make_error_code(std::errc::no_space_on_device);
    data += written;
    size -= written;
  }
  return {};
}

std::error_code PartialFile::Close() {
  if (handle_ == nullptr) return {};
  const bool closed = CloseHandle(Native(handle_)) != 0;
  // Cleared even when CloseHandle fails, so the same handle value is not closed twice.
  handle_ = nullptr;
  return closed ? std::error_code() : LastError();
}

}  // namespace quorvel
