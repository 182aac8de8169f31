/*
 * Guards the step before ONNX Runtime opens a model and tidies the text it reports afterwards.
 * WithoutSourceLocations copies a message character by character and, wherever a source location
 * starts, skips it together with a function signature directly behind it. The two helpers return
 * the length to skip, with 0 meaning no match, so unmatched text passes through unchanged.
 */
#include "pipeline/model_file.h"

#include <filesystem>
#include <system_error>

#include "pipeline/conversion_error.h"
#include "platform/text.h"

namespace quorvel {
namespace {

bool IsSourceFile(const std::string& token) {
  for (const char* ext : {".cc", ".cpp", ".cxx", ".h", ".hpp", ".cu", ".c"}) {
    if (token.ends_with(ext)) return true;
  }
  return false;
}

// Length of "path/file.cc:123 " at text[at], 0 when none starts there.
std::size_t SourceLocationAt(const std::string& text, std::size_t at) {
  if (text[at] != '/' && !(at + 2 < text.size() && text[at + 1] == ':' && text[at + 2] == '\\')) {
    return 0;
  }
  // Starting two characters on steps over the colon of a drive such as "C:\". For "/a/model.cc:177
  // x" the colon is at 11, the digits end at 15 and the space makes the length 16.
  const std::size_t colon = text.find(':', at + 2);
  if (colon == std::string::npos) return 0;
  const std::string file = text.substr(at, colon - at);
  // A space or another extension means ordinary text, so a path like "/tmp/model.onnx:" stays in
  // the message.
  if (file.find(' ') != std::string::npos || !IsSourceFile(file)) return 0;
  std::size_t end = colon + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == colon + 1) return 0;
  if (end < text.size() && text[end] == ' ') ++end;
  return end - at;
}

// Length of a C++ signature "[return type ]ns::Name(args) [const] " at text[at]: up to its
// balanced ')'. What comes before the '(' must hold a qualified name and read like no sentence.
std::size_t SignatureAt(const std::string& text, std::size_t at) {
  const std::size_t open = text.find('(', at);
  if (open == std::string::npos || open == at || open - at > 200 ||
      text.find("::", at) > open) {
    return 0;
  }
  const std::string head = text.substr(at, open - at);
  if (head.find(". ") != std::string::npos || head.find(": ") != std::string::npos ||
      head.find('\n') != std::string::npos) {
    return 0;
  }
  // Counting depth finds the outer ')': "ns::F(g(int)) const x" closes at 12, and " const" and the
  // space bring the length to 20.
  int depth = 0;
  std::size_t i = open;
  for (; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) break;
  }
  if (i >= text.size()) return 0;
  ++i;
  if (text.compare(i, 6, " const") == 0) i += 6;
  if (i < text.size() && text[i] == ' ') ++i;
  return i - at;
}

}  // namespace

void CheckModelFile(const std::wstring& modelPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Links are followed, so a link to a folder is refused too. A status that cannot be read gives
  // type none and passes.
  const fs::file_status status = fs::status(PathFromWide(modelPath), ec);
  if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none ||
      status.type() == fs::file_type::regular) {
    return;
  }
  throw ConversionFailure(status.type() == fs::file_type::directory
                              ? ConversionErrorCode::ModelIsFolder
                              : ConversionErrorCode::ModelNotFile,
                          modelPath);
}

std::string WithoutSourceLocations(const std::string& message) {
  std::string text = message;
  const std::size_t trace = text.find("Stacktrace:");
  if (trace != std::string::npos) text.erase(trace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t location = SourceLocationAt(text, i);
    if (location == 0) {
      out += text[i++];
      continue;
    }
    i += location;
    // Without a signature this adds 0, and only the location is dropped.
    i += SignatureAt(text, i);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace quorvel
