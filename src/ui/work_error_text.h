#pragma once
// The texts of long work's stages and failures in the user's language, from the string table.
#include <string>

#include "batch/batch_error.h"
#include "download/download_error.h"
#include "pipeline/conversion_error.h"

namespace quorvel {

// Why a download failed, such as "Download incomplete: received 1000 of 2000 bytes." (a
// cancel reads "Download cancelled. Download again to resume.").
std::wstring DownloadErrorText(const DownloadError& error);

// Why a conversion failed, such as "Failed to open file for stb_image" (the line only: the
// error's detail is shown apart from it, if at all).
std::wstring ConversionErrorText(const ConversionError& error);
// Why a batch run could not go on, such as "The output folder does not exist." (the line only:
// the error's detail is shown apart from it).
std::wstring BatchErrorText(const BatchError& error);

// A conversion's stage, such as "Running ONNX inference (CPU)…".
std::wstring ConversionStageText(const ConversionProgress& progress);

}  // namespace quorvel
