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

// Path text: as above, except that on Linux, where a file name is any bytes, bytes that are not
// UTF-8 map to U+DC80..U+DCFF and back, so that every name round-trips. Use these only for
// paths (command-line path arguments, names from the file system); show them with Utf8FromWide.
std::wstring WidePathFromUtf8(std::string_view utf8);
std::string Utf8PathFromWide(std::wstring_view wide);

// A wide path as the operating system sees it, and back (losslessly, as above).
std::filesystem::path PathFromWide(const std::wstring& wide);
std::wstring WideFromPath(const std::filesystem::path& path);

}  // namespace quorvel
