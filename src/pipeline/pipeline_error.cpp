/*
 * Explains a failed open by querying the path again after the failure, falling back on the
 * caller's errno when the file type gives no reason.
 */
#include "pipeline/pipeline_error.h"

#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace quorvel {

std::wstring FileFailureDetail(const std::wstring& path, int errorNumber) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromWide(path), ec);
  std::string reason;
  if (status.type() == fs::file_type::not_found) {
    reason = "no such file";
  } else if (status.type() == fs::file_type::directory) {
    reason = "it is a folder";
  } else if (!ec && status.type() != fs::file_type::regular) {
    reason = "not a regular file";
  } else {
    // Also reached when the status query itself failed, so that its unknown type does not pass for
    // a non-regular file.
    reason = std::error_code(errorNumber, std::generic_category()).message();
  }
  return path + L": " + WideFromUtf8(reason);
}

}  // namespace quorvel
