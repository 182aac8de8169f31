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
      {"\xED\xA0\x80", L"\uFFFD"},          // encoded surrogate
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(WideFromUtf8(c.in), c.out) << c.in;
}

TEST(Text, PathsKeepNonAsciiNames) {
  const std::wstring name = L"/tmp/写真 #1&2.jpg";
  EXPECT_EQ(quorvel::WideFromPath(quorvel::PathFromWide(name)), name);
}
