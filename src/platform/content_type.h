#pragma once
// The media type a browser view's file under the app origin is served with, by its extension
// (the pages, their scripts and data; everything else, splat files included, as bytes).
#include <cwctype>
#include <filesystem>
#include <string>

#include "platform/text.h"

namespace quorvel::browser {

inline const char* ContentTypeOf(const std::filesystem::path& file) {
  std::wstring extension = WideFromPath(file.extension());  // never throws, whatever the bytes
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  if (extension == L".html") return "text/html";
  if (extension == L".js" || extension == L".mjs") return "text/javascript";
  if (extension == L".json") return "application/json";
  if (extension == L".css") return "text/css";
  return "application/octet-stream";
}

}  // namespace quorvel::browser
