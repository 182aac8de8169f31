#pragma once
// A pipeline failure with a fixed text (what() - the text the user interface shows) and, kept
// apart from it, what a user needs to act on it: the path, the operating system's reason.
#include <stdexcept>
#include <string>

namespace quorvel {

class PipelineError : public std::runtime_error {
 public:
  PipelineError(const std::string& text, std::wstring detail)
      : std::runtime_error(text), detail_(std::move(detail)) {}
  const std::wstring& detail() const { return detail_; }

 private:
  std::wstring detail_;
};

// "<path>: <reason>" for a file that could not be opened, errorNumber being errno of the
// failed call: a missing file, a folder or a non-regular file (device, FIFO, socket) are told
// apart from the operating system's own reasons.
std::wstring FileFailureDetail(const std::wstring& path, int errorNumber);

}  // namespace quorvel
