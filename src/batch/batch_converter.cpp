#include "batch/batch_converter.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "pipeline/conversion_job.h"
#include "pipeline/preprocess.h"
#include "platform/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

const wchar_t kScanFailed[] = L"Failed to scan input directory.";
const wchar_t kCheckFailed[] = L"Failed to check existing output files.";
const wchar_t kNoFreeName[] = L"No free output file name can be found.";
const wchar_t kNoOutputFolder[] = L"The output folder does not exist.";

// ASCII-only lower-casing: ".JPG" takes part, other letters are compared as they stand.
bool IsSupportedExtension(const fs::path& file) {
  std::wstring ext = WideFromPath(file.extension());
  for (wchar_t& c : ext) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  for (const wchar_t* decodable : kImageExtensions) {
    if (ext == decodable) return true;
  }
  return false;
}

// Direct entries of dir that are regular files (links followed) with a supported extension, in
// natural name order. The reason when the folder cannot be read.
std::error_code ScanInputs(const fs::path& dir, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec;
    std::error_code statusError;
    const fs::file_status status = it->status(statusError);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::unknown ||
        statusError == std::errc::too_many_symbolic_link_levels) {
      continue;  // a dangling link, a link loop or an entry of no known type
    }
    if (statusError) return statusError;
    if (status.type() == fs::file_type::regular && IsSupportedExtension(it->path().filename())) {
      files.push_back(dir / it->path().filename());
    }
  }
  if (ec) return ec;
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return NaturalLess(WideFromPath(a.filename()), WideFromPath(b.filename()));
  });
  return {};
}

// P's folder / stem + "(k)" + extension for the first k = 1, 2, ... that names no file.
bool UniquePath(const fs::path& taken, fs::path& result) {
  const fs::path folder = taken.parent_path();
  const std::wstring stem = WideFromPath(taken.stem());
  const std::wstring ext = WideFromPath(taken.extension());
  for (unsigned long long k = 1;; ++k) {
    const fs::path candidate = folder / PathFromWide(stem + L"(" + std::to_wstring(k) + L")" + ext);
    std::error_code ec;
    const bool exists = fs::exists(candidate, ec);
    if (ec) return false;
    if (!exists) {
      result = candidate;
      return true;
    }
  }
}

// The key under which an output counts as written by this run. Windows file names differ only
// in case to the eye: photo.ply and Photo.ply are one file there.
fs::path SameRunKey(const fs::path& output) {
#ifdef _WIN32
  std::wstring name = output.filename().wstring();
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
#else
  return output.filename();
#endif
}

fs::path DefaultOutputPath(const fs::path& outputDir, const fs::path& input) {
  fs::path name = input.stem();
  name += ".ply";
  return outputDir / name;
}

// Empties the job's callbacks when the run ends, however it ends.
struct JobCallbackReset {
  ConversionJob* job;
  ~JobCallbackReset() {
    job->onProgress = nullptr;
    job->onComplete = nullptr;
  }
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

bool NaturalLess(const std::wstring& a, const std::wstring& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the numbers without their leading zeros: first by length, then digit by digit.
      std::size_t endA = i, endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      std::size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == L'0') ++startA;
      while (startB + 1 < endB && b[startB] == L'0') ++startB;
      if (endA - startA != endB - startB) return endA - startA < endB - startB;
      const int digits = a.compare(startA, endA - startA, b, startB, endB - startB);
      if (digits != 0) return digits < 0;
      i = endA;
      j = endB;
      continue;
    }
    const wchar_t x = FoldAscii(a[i]), y = FoldAscii(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  return a < b;
}

BatchConverter::BatchConverter(ConversionJob* conversionJob) : job(conversionJob) {}

void BatchConverter::RequestCancel() {
  cancelRequested_.store(true);
  job->RequestCancel();  // the running file stops too and leaves no output behind
}

void BatchConverter::Run(const std::wstring& modelPath, const std::wstring& inputDir,
                         const std::wstring& outputDir, std::int32_t provider) {
  cancelRequested_.store(false);
  job->ClearCancel();
  auto deliver = [this](const BatchProgressInfo& info) {
    if (onProgress) onProgress(info);
  };
  auto closeWithError = [&](const wchar_t* message, std::wstring detail) {
    BatchProgressInfo info;
    info.errorMessage = message;
    info.errorDetail = std::move(detail);
    deliver(info);
  };

  std::vector<fs::path> files;
  if (const std::error_code scan = ScanInputs(PathFromWide(inputDir), files)) {
    closeWithError(kScanFailed, inputDir + L": " + WideFromUtf8(scan.message()));
    return;
  }
  if (files.empty()) {
    BatchProgressInfo info;
    info.finished = true;
    deliver(info);
    return;
  }

  if (checkBeforeFirstFile) {
    const std::wstring problem = checkBeforeFirstFile();
    if (!problem.empty()) {
      BatchProgressInfo info;
      info.errorMessage = problem;
      deliver(info);
      return;
    }
  }
  const fs::path outDir = PathFromWide(outputDir);
  {
    std::error_code ec;
    if (!fs::is_directory(outDir, ec)) {
      closeWithError(kNoOutputFolder, outputDir);
      return;
    }
  }

  BatchConflictPolicy policy = BatchConflictPolicy::Overwrite;
  existingOutputs_.clear();
  for (const fs::path& file : files) {
    std::error_code ec;
    const fs::path output = DefaultOutputPath(outDir, file);
    const bool exists = fs::exists(output, ec);
    if (ec) {
      closeWithError(kCheckFailed, outputDir + L": " + WideFromUtf8(ec.message()));
      return;
    }
    if (exists) existingOutputs_.push_back(WideFromPath(output.filename()));
  }
  if (!existingOutputs_.empty() && onConflict) {
    policy = onConflict(std::wstring());
    if (policy == BatchConflictPolicy::Cancel) {
      BatchProgressInfo info;
      info.cancelled = true;
      deliver(info);
      return;
    }
  }

  const JobCallbackReset reset{job};
  const auto total = static_cast<std::int32_t>(files.size());
  std::int32_t failed = 0;
  // Outputs this run has written: a later file with the same stem (photo.jpg, photo.png) must
  // not replace one, whatever the policy.
  std::set<fs::path> written;
  for (std::int32_t i = 0; i < total; ++i) {
    if (cancelRequested_.load()) break;
    const fs::path& input = files[static_cast<std::size_t>(i)];
    const std::wstring fileName = WideFromPath(input.filename());
    auto reportFile = [&, i] {
      BatchProgressInfo info;
      info.current = i + 1;
      info.total = total;
      info.fileName = fileName;
      deliver(info);
    };
    fs::path output = DefaultOutputPath(outDir, input);
    bool named = true;
    if (policy == BatchConflictPolicy::Rename || written.count(SameRunKey(output)) != 0) {
      std::error_code ec;
      const bool exists = fs::exists(output, ec);
      named = !ec && (!exists || UniquePath(output, output));
    }
    if (!named) {
      // No free name can be checked (e.g. the longer name is too long): this file fails.
      reportFile();
      ++failed;
      if (onFileFailed) onFileFailed(fileName, kNoFreeName, WideFromPath(output));
    } else {
      job->onProgress = [&](const ConversionProgress&) { reportFile(); };
      job->onComplete = nullptr;
      const ConversionResult result =
          job->Run(modelPath, WideFromPath(input), WideFromPath(output), 1.0f, provider);
      if (result.ok()) {
        written.insert(SameRunKey(output));
      } else if (result.error->code != ConversionErrorCode::Cancelled) {
        ++failed;
        if (result.error->stage == ConversionStage::Inference) {
          // The next files would repeat the same failure: one error for the run instead.
          BatchProgressInfo info;
          info.errorMessage = EnglishText(*result.error);
          info.errorDetail = result.error->detail;
          info.modelError = result.error;
          info.failed = failed;
          deliver(info);
          return;
        }
        if (onFileFailed) onFileFailed(fileName, EnglishText(*result.error), result.error->detail);
      }
    }
    if (cancelRequested_.load()) break;
  }

  BatchProgressInfo info;
  info.cancelled = cancelRequested_.load();
  info.finished = !info.cancelled;
  info.failed = failed;
  deliver(info);
}

}  // namespace quorvel
