/*
 * Keeps the small JSON record that lets a later download continue a partial file, and derives both
 * file names from the destination. The token links the two: NewPartialToken makes it, the record
 * stores it and PartialPath builds the partial file's name from it. Loading treats the record as
 * untrusted input and yields either a fully checked state or none.
 */
#include "download/resume_state.h"

#include <cstdio>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTokenLength = 12;
constexpr std::size_t kLargestState = 8192;

// The token read from disk becomes part of a file name that may be deleted, so anything but hex
// digits, such as a path separator, has to be refused.
bool IsToken(const std::string& token) {
  if (token.size() != kTokenLength) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Header values go back into a request: no control characters, nothing oversized.
bool IsHeaderValue(const std::string& value) {
  if (value.size() > 1024) return false;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// symlink_status looks at the link itself rather than its target, so a link is not taken for a
// regular file. Errors are dropped: removal is best effort.
void RemoveIfRegular(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::regular) fs::remove(path, ec);
}

}  // namespace

std::string ResumeState::Validator() const {
  // If-Range needs a strong validator, so W/"abc" is passed over in favour of lastModified.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;  // weak ETags cannot validate
  return lastModified;
}

fs::path ResumeStatePath(const fs::path& dest) {
  fs::path path = dest;
  path += ".download";
  return path;
}

fs::path PartialPath(const fs::path& dest, const std::string& token) {
  fs::path path = dest;
  path += "." + token + ".tmp";
  return path;
}

std::string NewPartialToken() {
  std::random_device random;
  char digits[kTokenLength + 1];
  // Each draw is masked to 24 bits, which is six hex digits; zero padding keeps the length at the
  // twelve that IsToken demands.
  std::snprintf(digits, sizeof digits, "%06x%06x", static_cast<unsigned>(random()) & 0xFFFFFFu,
                static_cast<unsigned>(random()) & 0xFFFFFFu);
  return digits;
}

std::optional<ResumeState> LoadResumeState(const fs::path& dest) {
  std::FILE* file = OpenFile(WideFromPath(ResumeStatePath(dest)), "rb");
  if (file == nullptr) return std::nullopt;
  // One byte more than the limit is requested, so that an oversized file shows itself instead of
  // being silently cut.
  std::string text(kLargestState + 1, '\0');
  const std::size_t size = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  if (size > kLargestState) return std::nullopt;
  text.resize(size);
  // With exceptions off, malformed text yields a discarded value, which the is_object test
  // rejects.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  ResumeState state;
  const auto field = [&](const char* name, std::string& into) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!field("url", state.url) || !field("partial", state.token) || !IsToken(state.token)) {
    return std::nullopt;
  }
  // Optional: a missing or non-string validator stays empty and does not spoil the state.
  field("etag", state.etag);
  field("lastModified", state.lastModified);
  if (!IsHeaderValue(state.etag) || !IsHeaderValue(state.lastModified)) return std::nullopt;
  return state;
}

bool SaveResumeState(const fs::path& dest, const ResumeState& state) {
  nlohmann::json json = {{"url", state.url},
                         {"partial", state.token},
                         {"etag", state.etag},
                         {"lastModified", state.lastModified}};
  // Header values from a server need not be UTF-8: replace what is not.
  const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return !WriteFileReplacing(ResumeStatePath(dest),
                            {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

void DiscardResume(const fs::path& dest, const std::optional<ResumeState>& state) {
  // The partial file goes first: if the work is interrupted in between, the record still names it.
  if (state) RemoveIfRegular(PartialPath(dest, state->token));
  RemoveIfRegular(ResumeStatePath(dest));
}

}  // namespace quorvel
