// A new folder with a unique name: CreateDirectoryW fails on any existing entry, so a folder is
// never shared with another process. The per-user temporary folder is private to the user.
#include <windows.h>

#include <string>

#include "platform/folders.h"
#include "platform/text.h"

namespace quorvel {

std::optional<std::filesystem::path> CreateUniqueFolder(const std::filesystem::path& parent,
                                                        const std::string& prefix) {
  const std::wstring widePrefix = WideFromUtf8(prefix);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  unsigned long long seed =
      static_cast<unsigned long long>(counter.QuadPart) ^ (GetCurrentProcessId() * 2654435761ull);
  constexpr wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::wstring suffix;
    for (unsigned long long bits = seed >> 16; suffix.size() < 6; bits /= 36) {
      suffix.push_back(kDigits[bits % 36]);
    }
    std::filesystem::path folder = parent / (widePrefix + suffix);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quorvel
