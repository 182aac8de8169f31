// The replacement of a file by a finished new one, on the rename each backend provides.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {

namespace fs = std::filesystem;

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
  std::error_code error;
  std::FILE* out = OpenFile(WideFromPath(temp), "wb");
  if (!out) return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  int reason = 0;
  const auto failed = [] { return errno != 0 ? errno : EIO; };
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) reason = failed();
  if (std::fclose(out) != 0 && reason == 0) reason = failed();
  if (reason != 0) {
    error = std::error_code(reason, std::generic_category());
  } else {
    error = ReplaceFile(temp, target, Replacement::InOneStep);
  }
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return error;
}

}  // namespace quorvel
