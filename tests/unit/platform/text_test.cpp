#include <gtest/gtest.h>

#include "platform/text.h"

using quorvel::Utf8FromWide;
using quorvel::WideFromUtf8;

TEST(Text, RoundTripsEveryPlane) {
  const std::wstring wide = L"ascii é ∑ 日本語 … \U0001F600";
  EXPECT_EQ(WideFromUtf8(Utf8FromWide(wide)), wide);
  EXPECT_EQ(Utf8FromWide(L"\u2026"), "\xE2\x80\xA6");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  struct Case { std::string in; std::wstring out; } cases[] = {
      {"a\xFF" "b", L"a\uFFFDb"},           // stray byte
      {"\xE2\x80", L"\uFFFD"},              // truncated sequence
      {"\xC0\xAF", L"\uFFFD"},              // overlong form
      {"\xED\xA0\x80", L"\uFFFD"},          // encoded surrogate: the first,
      {"\xED\xB2\x80", L"\uFFFD"},          // one in the range that escapes bytes,
      {"\xED\xBF\xBF", L"\uFFFD"},          // and the last
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(WideFromUtf8(c.in), c.out) << c.in;
}

TEST(Text, PathsKeepNonAsciiNames) {
  const std::wstring name = L"/tmp/写真 #1&2.jpg";
  EXPECT_EQ(quorvel::WideFromPath(quorvel::PathFromWide(name)), name);
}

#ifndef _WIN32
// Linux file names are bytes: every one round-trips through the wide form, and what is valid
// UTF-8 reads as the characters it encodes.
TEST(Text, PathsKeepBytesThatAreNotUtf8) {
  const std::string names[] = {
      "bad\xFF\xFE.ply", "\xE2\x80", "\xC0\xAF", "\xED\xA0\x80", "a\xED\xB2\x80", "\xED\xBF\xBF",
      "caf\xC3\xA9\xE9", "\x80",
      std::string("\xF4\x90\x80\x80", 4),  // beyond U+10FFFF
  };
  for (const auto& name : names) {
    const std::wstring wide = quorvel::WidePathFromUtf8(name);
    EXPECT_EQ(quorvel::Utf8PathFromWide(wide), name) << name;
    EXPECT_EQ(quorvel::PathFromWide(quorvel::WideFromPath(std::filesystem::path(name))).native(),
              name);
  }
  EXPECT_EQ(quorvel::WidePathFromUtf8("caf\xC3\xA9\xE9"), L"caf\u00e9\xDCE9");
  // Shown to the user, an escaped byte is a replacement character.
  EXPECT_EQ(Utf8FromWide(quorvel::WidePathFromUtf8("a\xFF")), "a\xEF\xBF\xBD");
}
#endif
