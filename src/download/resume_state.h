#pragma once
// What a download keeps beside its destination so that the next one can resume: the URL, the
// token that names the partial file and the validator the server gave for the file. It lives in
// destination + ".download"; the partial file is destination + "." + token + ".tmp".
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

struct ResumeState {
  std::string url;           // the URL as it was split (scheme, host, port, path)
  std::string token;         // 12 lower-case hex digits
  std::string etag;          // strong ETag of the file, or empty
  std::string lastModified;  // Last-Modified of the file, or empty

  // The If-Range value: the strong ETag, else Last-Modified; empty when the server gave none
  // and a resumed request could not be validated.
  std::string Validator() const;
};

std::filesystem::path ResumeStatePath(const std::filesystem::path& dest);
std::filesystem::path PartialPath(const std::filesystem::path& dest, const std::string& token);
// A fresh token for a new partial file.
std::string NewPartialToken();

// The state kept for dest; nullopt when there is none or it is unreadable or malformed. Only a
// regular file of a few kilobytes is read.
std::optional<ResumeState> LoadResumeState(const std::filesystem::path& dest);
// Writes the state in one step (a new file renamed over the old one); false on failure.
bool SaveResumeState(const std::filesystem::path& dest, const ResumeState& state);
// Removes the state and the partial file it names; a link or anything but a regular file at
// either name is left alone.
void DiscardResume(const std::filesystem::path& dest, const std::optional<ResumeState>& state);

}  // namespace quorvel
