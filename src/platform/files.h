#pragma once
// Files by wide path.
#include <cstdio>
#include <string>

namespace quorvel {

// std::fopen by a wide path; nullptr on failure. Close with std::fclose. A file opened for
// reading ("r" modes) must be a regular file: a folder, FIFO, device or socket fails at once
// (nothing blocks waiting for a writer), with errno set.
std::FILE* OpenFile(const std::wstring& path, const char* mode);

// The path names a regular file (links followed).
bool IsRegularFile(const std::wstring& path);

}  // namespace quorvel
