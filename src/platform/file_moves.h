#pragma once
// What each backend provides for ReplaceFile (platform/files.h); not for other callers.
#include <filesystem>
#include <system_error>

namespace quorvel::file_moves {

// Renames from over to in one step, replacing a file there atomically. With durable, from's data is on
// the disk before the rename and the rename itself once this returns.
std::error_code MoveOver(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool durable);

}  // namespace quorvel::file_moves
