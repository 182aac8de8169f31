#pragma once
// A file being received piece by piece beside its destination. It is only ever created anew
// (nothing may be at its name: no file, no link) or reopened when it is a regular file with one
// name, opened without following a link and without waiting on a FIFO. So a link or a device
// planted at the name is never written through, and a stale name never blocks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace quorvel {

class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates an empty file at path, failing (file_exists) when anything is there already.
  std::error_code Create(const std::filesystem::path& path);
  // Opens an existing file for reading and writing; refused unless it is a regular file with a
  // single link (a link there: too_many_symbolic_link_levels or similar; a FIFO, device or
  // folder: operation_not_permitted).
  std::error_code Reopen(const std::filesystem::path& path);

  bool IsOpen() const;
  // The file's size; 0 when it cannot be read.
  std::uint64_t Size() const;
  // Reads up to size bytes at offset; the number read (0 at the end or on failure).
  std::size_t ReadAt(std::uint64_t offset, char* data, std::size_t size);
  // Cuts the file to size bytes; the next Append writes there.
  std::error_code Truncate(std::uint64_t size);
  // Writes all bytes at the end of the file.
  std::error_code Append(const char* data, std::size_t size);
  // Closes the file; the error of the last write-out, if any.
  std::error_code Close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace quorvel
