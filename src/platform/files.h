#pragma once
// Files by wide path.
#include <cstdio>
#include <string>

namespace quorvel {

// std::fopen by a wide path; nullptr on failure. Close with std::fclose.
std::FILE* OpenFile(const std::wstring& path, const char* mode);

}  // namespace quorvel
