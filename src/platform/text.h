#pragma once
// The one place where text changes encoding: wide strings (UTF-16 on Windows, UTF-32 on Linux)
// for the user interface and paths, UTF-8 at the toolkit, HTTP, JSON and stdio edges.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// UTF-8 → wide. Invalid byte sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);
// Wide → UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

// A wide path as the operating system sees it, and back.
std::filesystem::path PathFromWide(const std::wstring& wide);
std::wstring WideFromPath(const std::filesystem::path& path);

}  // namespace quorvel
