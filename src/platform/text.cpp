/*
 * Converts text between UTF-8 bytes and wide strings, and between wide strings and file system
 * paths. The public functions are thin wrappers over one decoder and one encoder, whose
 * escapeBytes flag chooses between replacing malformed input and carrying it through. Outside
 * Windows the path functions set that flag in both directions, so a name must be decoded and
 * encoded by the path pair to keep its bytes. Nothing is shared between calls, and malformed input
 * is never reported to the caller.
 */
#include "platform/text.h"

namespace quorvel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Bytes that are not UTF-8 in a Linux file name travel as U+DC80..U+DCFF (lone surrogates,
// which no valid UTF-8 text decodes to, and which UTF-32 strings can hold).
constexpr char32_t kEscapeBase = 0xDC00;

// Checks nothing itself: the caller must have ruled out surrogates and values above 0x10FFFF.
// U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendWide(std::wstring& out, char32_t cp) {
  // Where wchar_t has 16 bits, a code point from 0x10000 up needs a surrogate pair: U+1F600 leaves
  // 0xF600, which splits into D83D and DE00.
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      return;
    }
  }
  out += static_cast<wchar_t>(cp);
}

// Decodes UTF-8. An invalid sequence becomes U+FFFD, or with escapeBytes each of its bytes b
// becomes the lone surrogate U+DC00 + b, which EncodeUtf8 turns back into the byte.
std::wstring DecodeUtf8(std::string_view s, bool escapeBytes) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. It rejects overlong forms: C0 80 would
    // decode to 0, below 0x80.
    char32_t minimum = 0;
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; minimum = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; minimum = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; minimum = 0x10000; }
    else {
      AppendWide(out, escapeBytes ? kEscapeBase + b0 : kReplacement);
      ++i;
      continue;
    }

    // Counts the lead byte too, so it is at least 1 and the skip below always advances. Stopping
    // at the first non-continuation byte keeps a cut sequence from swallowing its neighbour: in E2
    // 41 the 41 is still decoded as "A".
    int taken = 1;
    while (taken < len && i + taken < s.size() &&
           (static_cast<unsigned char>(s[i + taken]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + taken]) & 0x3F);
      ++taken;
    }
    if (taken < len || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      if (escapeBytes) {
        // Only the lead byte is escaped: what follows is decoded afresh.
        AppendWide(out, kEscapeBase + b0);
        ++i;
        continue;
      }
      AppendWide(out, kReplacement);
      i += taken;  // skip the malformed sequence as one unit
      continue;
    }
    AppendWide(out, cp);
    i += len;
  }
  return out;
}

std::string EncodeUtf8(std::wstring_view w, bool escapeBytes) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    auto cp = static_cast<char32_t>(w[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate without a low one after it, or at the end of the string, falls through
      // and becomes U+FFFD.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
        const auto lo = static_cast<char32_t>(w[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
          ++i;
          continue;
        }
      }
    }
    // Must come before the surrogate check below, which would turn the escaped bytes into U+FFFD.
    // The range starts at 0x80 because the decoder never escapes an ASCII byte.
    if (escapeBytes && cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
      out += static_cast<char>(cp - kEscapeBase);
      continue;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view s) { return DecodeUtf8(s, false); }
std::string Utf8FromWide(std::wstring_view w) { return EncodeUtf8(w, false); }

std::wstring WidePathFromUtf8(std::string_view s) {
#ifdef _WIN32
  return DecodeUtf8(s, false);
#else
  return DecodeUtf8(s, true);
#endif
}

std::string Utf8PathFromWide(std::wstring_view w) {
#ifdef _WIN32
  return EncodeUtf8(w, false);
#else
  return EncodeUtf8(w, true);
#endif
}

std::filesystem::path PathFromWide(const std::wstring& wide) {
#ifdef _WIN32
  return std::filesystem::path(wide);
#else
  return std::filesystem::path(Utf8PathFromWide(wide));
#endif
}

std::wstring WideFromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return path.wstring();
#else
  return WidePathFromUtf8(path.native());
#endif
}

}  // namespace quorvel
