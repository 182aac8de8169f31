#pragma once
// The texts of long work's stages and failures in the user's language, from the string table.
#include <initializer_list>
#include <string>

#include "download/download_error.h"
#include "pipeline/conversion_error.h"

namespace quorvel {

// The format with each %s or %d replaced by the next argument.
std::wstring FillText(const wchar_t* format, std::initializer_list<std::wstring> args);

// Why a download failed, such as "Download incomplete: received 1000 of 2000 bytes." (a
// cancel reads "Download cancelled. Download again to resume.").
std::wstring DownloadErrorText(const DownloadError& error);

// Why a conversion failed, such as "Failed to open file for stb_image" (the line only: the
// error's detail is shown apart from it, if at all).
std::wstring ConversionErrorText(const ConversionError& error);
// A conversion's stage, such as "Running ONNX inference (CPU)…".
std::wstring ConversionStageText(const ConversionProgress& progress);

}  // namespace quorvel
