// The replacement of a file by a finished new one, on the rename each backend provides.
#include <atomic>
#include <cstdio>
#include <random>

#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/partial_file.h"

namespace quorvel {

namespace fs = std::filesystem;

// Replaces a file by writing the new content under a temporary name in the target's folder and
// renaming it over the target. WriteFileReplacing takes the name from TemporarySibling, fills and
// closes a PartialFile there, then hands it to ReplaceFile, which checks what is at the target
// before MoveOver renames. Staying in one folder is what lets a plain rename do the job.
fs::path TemporarySibling(const fs::path& target, const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08x%04x", static_cast<unsigned>(random()),
                counter.fetch_add(1) & 0xFFFFu);
  return target.parent_path() / (prefix + digits + ".tmp");
}

std::error_code ReplaceFile(const fs::path& source, const fs::path& target, Replacement how) {
  std::error_code error;
  const fs::file_status existing = fs::symlink_status(target, error);
  // Tested before error, because symlink_status may also set error for a missing target, which is
  // no failure here.
  if (existing.type() == fs::file_type::not_found) {
    return file_moves::MoveOver(source, target, how == Replacement::Durable);
  }
  if (error) return error;
  if (existing.type() != fs::file_type::regular && existing.type() != fs::file_type::symlink) {
    return std::make_error_code(fs::is_directory(existing) ? std::errc::is_a_directory
                                                           : std::errc::operation_not_permitted);
  }
  return file_moves::MoveOver(source, target, how == Replacement::Durable);
}

std::error_code WriteFileReplacing(const fs::path& target, std::span<const unsigned char> bytes) {
  const fs::path temp = TemporarySibling(target, ".save-");
  PartialFile file;
  std::error_code error = file.Create(temp);
  if (error) return error;
  error = file.Append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Closes even after a failed Append, and before the rename; the first error is the one kept.
  if (const std::error_code closed = file.Close(); !error) error = closed;
  if (!error) error = ReplaceFile(temp, target, Replacement::InOneStep);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return error;
}

}  // namespace quorvel
