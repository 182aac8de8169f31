#pragma once
// Files by wide path, and the replacement of a file by a finished new one.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace quorvel {

// std::fopen by a wide path; nullptr on failure. Close with std::fclose. A file opened for
// reading ("r" modes) must be a regular file: a folder, FIFO, device or socket fails at once
// (nothing blocks waiting for a writer), with errno set.
std::FILE* OpenFile(const std::wstring& path, const char* mode);

// An open file that closes itself, such as UniqueFile(OpenFile(path, "rb")).
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The path names a regular file (links followed).
bool IsRegularFile(const std::wstring& path);

// How ReplaceFile puts the new file in place of an old one.
enum class Replacement {
  // One rename over the old file.
  InOneStep,
  // InOneStep once the new file's data is on the disk, and the folder's entry flushed after:
  // a crash at any moment leaves the old file or the whole new one.
  Durable,
};

// Moves the finished file `source` (beside `target`, in the same folder) to `target` in one
// atomic step: at every moment target names the old file or the new one, never nothing. Only a
// regular file or a link at target is replaced; a folder (is_a_directory) or a device, FIFO or
// socket (operation_not_permitted) is refused. On failure source stays where it is, the old
// file at target, and the reason is returned.
std::error_code ReplaceFile(const std::filesystem::path& source,
                            const std::filesystem::path& target, Replacement how);

// Writes `bytes` to a hidden file beside target, then puts it in place with ReplaceFile: an old
// file at target stays whole until the new one is complete. On failure nothing new is left in
// the folder and the reason is returned.
std::error_code WriteFileReplacing(const std::filesystem::path& target,
                                   std::span<const unsigned char> bytes);

// A hidden name beside target for a file on its way to or from target: prefix, random hex
// digits and ".tmp". Its length does not grow with target's, so any name the folder accepts
// works.
std::filesystem::path TemporarySibling(const std::filesystem::path& target,
                                       const std::string& prefix);

}  // namespace quorvel
