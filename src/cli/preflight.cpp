/*
 * Turns a path into either an empty string or one line that names the trouble and a remedy. Each
 * check first asks for the status through an error code, so that call reports failure without
 * throwing, and then, where the status lets it go on, opens a file to learn whether access is
 * really granted. The checks share no state and depend on no order among themselves; a file they
 * open is closed before they return.
 */
#include "cli/preflight.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "download/onnx_envelope.h"
#include "pipeline/image_check.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quorvel::cli {

namespace fs = std::filesystem;

namespace {

constexpr char kDownloadHint[] = "download it with `quorvel-cli download`";

std::string Shown(const fs::path& path) { return Utf8PathFromWide(WideFromPath(path)); }

// The generic category explains errno values, so a native Windows error code must not be passed
// here.
std::string Reason(int errorNumber) { return std::generic_category().message(errorNumber); }

// Enough of the file to tell a model from a page, a text or random bytes; the whole file of a
// real model would take seconds to read.
constexpr std::size_t kEnvelopeBytes = 1 << 20;

}  // namespace

std::string CheckModel(const fs::path& model) {
  std::error_code ec;
  const fs::file_status status = fs::status(model, ec);
  if (status.type() == fs::file_type::not_found) {
    return "model not found: " + Shown(model) + " \u2014 " + kDownloadHint;
  }
  // A folder or a device (and below, an empty file): the pipeline's own check says so before
  // it loads anything.
  if (status.type() != fs::file_type::regular) return {};
  std::FILE* file = OpenFile(WideFromPath(model), "rb");
  if (!file) {
    return "cannot read the model: " + Shown(model) + " (" + Reason(errno) +
           ") \u2014 check its permissions";
  }
  std::vector<char> head(kEnvelopeBytes);
  // A model shorter than the buffer gives a short count: 300 bytes on disk make got 300, and only
  // those are fed.
  const std::size_t got = std::fread(head.data(), 1, head.size(), file);
  std::fclose(file);
  OnnxEnvelopeCheck envelope;
  // Complete is not asked, because the head of a larger model ends before the model does.
  if (got > 0 && !envelope.Feed(head.data(), got)) {
    return "not an ONNX model: " + Shown(model) + " \u2014 give the .onnx model file or " +
           kDownloadHint;
  }
  return {};
}

std::string CheckImage(const fs::path& image) {
  std::error_code ec;
  const fs::file_status status = fs::status(image, ec);
  if (status.type() == fs::file_type::not_found) {
    return "image not found: " + Shown(image) + " \u2014 check the path given to --input";
  }
  if (status.type() == fs::file_type::directory) {
    return "the input is a folder, not an image: " + Shown(image) +
           " \u2014 give an image file, or convert the folder with `quorvel-cli batch`";
  }
  // A status that could not be read has type none and goes on to the open below, whose errno
  // supplies the reason.
  if (status.type() != fs::file_type::regular && status.type() != fs::file_type::none) {
    return "the input is not a file: " + Shown(image) + " \u2014 give an image file";
  }
  std::FILE* file = OpenFile(WideFromPath(image), "rb");
  if (!file) {
    return "cannot read the image: " + Shown(image) + " (" + Reason(errno) +
           ") \u2014 check its permissions";
  }
  const bool known = HasKnownImageFormat(file);
  std::fclose(file);
  if (!known) {
    return "not an image that can be read: " + Shown(image) +
           " (unknown image type) \u2014 give a JPEG, PNG or BMP picture";
  }
  return {};
}

std::string CheckOutputFolder(const fs::path& folder) {
  // The parent path of a bare name such as "out.ply" is empty and means the current folder.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (status.type() == fs::file_type::not_found) {
    return "output folder not found: " + Shown(dir) + " \u2014 create it or choose another one";
  }
  if (status.type() != fs::file_type::directory && status.type() != fs::file_type::none) {
    return "the output folder is not a folder: " + Shown(dir) + " \u2014 choose a folder";
  }
  // Permissions do not tell (an administrator, a read-only mount, access lists): try it.
  const fs::path probe = TemporarySibling(dir / "probe", ".quorvel-probe-");
  std::FILE* file = OpenFile(WideFromPath(probe), "wb");
  if (!file) {
    return "cannot write to the output folder: " + Shown(dir) + " (" + Reason(errno) +
           ") \u2014 choose another folder or check its permissions";
  }
  // Closed before the removal, since Windows normally refuses to delete an open file.
  std::fclose(file);
  // A failed removal is ignored: creating the probe has already answered the question.
  fs::remove(probe, ec);
  return {};
}

}  // namespace quorvel::cli
