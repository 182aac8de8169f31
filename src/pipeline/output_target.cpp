#include "pipeline/output_target.h"

#include <filesystem>
#include <system_error>

#include "pipeline/conversion_error.h"
#include "platform/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

bool SameFile(const fs::path& a, const std::wstring& b) {
  std::error_code ec;
  return !b.empty() && fs::equivalent(a, PathFromWide(b), ec) && !ec;
}

}  // namespace

void CheckOutputTarget(const std::wstring& outputPath, const std::wstring& imagePath,
                       const std::wstring& modelPath) {
  const fs::path target = PathFromWide(outputPath);
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);  // links followed
  const char* reason = nullptr;
  switch (status.type()) {
    case fs::file_type::not_found:
      return;
    case fs::file_type::regular:
      if (SameFile(target, imagePath)) reason = "it is the input image";
      else if (SameFile(target, modelPath)) reason = "it is the model";
      // The new file replaces the old one by a rename, which a read-only file does not stop:
      // honour the protection as cp does (also for root, whom the system would let through).
      else if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
        reason = "the file is write-protected";
      }
      break;
    case fs::file_type::directory:
      reason = "it is a folder";
      break;
    case fs::file_type::none:
      return;  // cannot be examined (e.g. no access): creating the file will tell
    default:
      reason = "not a regular file; only regular files are replaced";
      break;
  }
  if (reason) {
    throw ConversionFailure(ConversionErrorCode::OpenOutput, {}, {},
                            outputPath + L": " + WideFromUtf8(reason));
  }
}

}  // namespace quorvel
