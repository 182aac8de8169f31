// quorvel-cli batch: every image of a folder into PLY files through the batch converter.
#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "batch/batch_converter.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/preflight.h"
#include "pipeline/conversion_job.h"
#include "pipeline/execution_provider.h"
#include "pipeline/model_cache.h"
#include "pipeline/run_timings.h"
#include "platform/console.h"
#include "platform/stop_signals.h"
#include "platform/text.h"

namespace quorvel::cli {

namespace {

// A run stopped by a signal returns the signal's status instead of these.
constexpr int kExitComplete = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 2;

// Matches the exact lower-case words. An unknown word returns false and leaves policy as it was.
bool ParsePolicy(const std::string& text, BatchConflictPolicy& policy) {
  if (text == "overwrite") {
    policy = BatchConflictPolicy::Overwrite;
  } else if (text == "rename") {
    policy = BatchConflictPolicy::Rename;
  } else if (text == "cancel") {
    policy = BatchConflictPolicy::Cancel;
  } else {
    return false;
  }
  return true;
}

// "3 output files already exist in OUT: a.ply, b.ply, c.ply" (the first few named).
std::string ExistingText(const std::vector<std::wstring>& names, const std::string& outputDir) {
  constexpr std::size_t kNamed = 3;
  std::string text = std::to_string(names.size()) +
                     (names.size() == 1 ? " output file already exists in " : " output files already exist in ") +
                     outputDir + ": ";
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) {
    text += (i ? ", " : "") + Utf8PathFromWide(names[i]);
  }
  // With three names nothing is added; with four the text names three and ends in the ellipsis.
  if (names.size() > kNamed) text += ", \u2026";
  return text;
}

// Asks on the terminal; end of input cancels.
BatchConflictPolicy AskPolicy(const std::string& existing) {
  // An unknown answer, an empty line included, brings the question again.
  for (;;) {
    std::fprintf(stderr,
                 "%s.\n"
                 "Overwrite them, write under new names, or cancel? [o]verwrite/[r]ename/[c]ancel: ",
                 existing.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      // No Enter was typed at end of input, so this newline ends the prompt's line.
      std::fputs("\n", stderr);
      return BatchConflictPolicy::Cancel;
    }
    if (answer == "o" || answer == "overwrite") return BatchConflictPolicy::Overwrite;
    if (answer == "r" || answer == "rename") return BatchConflictPolicy::Rename;
    if (answer == "c" || answer == "cancel") return BatchConflictPolicy::Cancel;
  }
}

}  // namespace

// Works in three steps: it checks the options, wires the converter's callbacks to the terminal,
// then blocks in Run and turns the closing record into a summary and an exit code. The callbacks
// hold references to locals of this function, so these must live until Run has returned.
int RunBatch(const Args& given) {
  Args args;
  // The flag has to go before CheckOptions, which expects a value after each option. From here on
  // args is read, not given.
  SetModelCacheEnabled(!TakeFlag(given, "--no-model-cache", args));
  if (!CheckOptions(args,
                    {"--model", "--input-dir", "--output-dir", "--provider", "--on-conflict"},
                    "batch")) {
    return kExitFailed;
  }
  std::string model, inputDir, outputDir, providerName = "cpu", policyName;
  // The pairs hold pointers, so FindOption writes straight into model, inputDir and outputDir.
  for (auto [name, value] : {std::pair{"--model", &model}, std::pair{"--input-dir", &inputDir},
                             std::pair{"--output-dir", &outputDir}}) {
    if (!FindOption(args, name, *value)) {
      std::fprintf(stderr, "Error: batch needs %s (see quorvel-cli --help)\n", name);
      return kExitFailed;
    }
  }
  // The result can be ignored: without the option FindOption leaves the preset "cpu" in place.
  FindOption(args, "--provider", providerName);
  std::int32_t provider = kProviderCpu;
  if (providerName == "cuda") {
    provider = kProviderCuda;
  } else if (providerName != "cpu") {
    std::fprintf(stderr, "Error: --provider must be cpu or cuda, not %s\n", providerName.c_str());
    return kExitFailed;
  }
  // The starting value only fills the variable; onConflict reads it only when hasPolicy is true.
  BatchConflictPolicy fixedPolicy = BatchConflictPolicy::Overwrite;
  const bool hasPolicy = FindOption(args, "--on-conflict", policyName);
  if (hasPolicy && !ParsePolicy(policyName, fixedPolicy)) {
    std::fprintf(stderr, "Error: --on-conflict must be overwrite, rename or cancel, not %s\n",
                 policyName.c_str());
    return kExitFailed;
  }

  ConversionJob job;
  // Declared before the signal handler, as is asking, because the handler's lambda refers to both
  // and locals are destroyed in reverse order.
  BatchConverter converter(&job);
  // SIGINT / SIGTERM stop the running file (its output is not written) and the run. While the
  // conflict question waits for an answer nothing has been written: the program ends at once.
  std::atomic<bool> asking{false};
  const StopSignals stop([&] {
    if (asking.load()) {
      std::fputs("\n", stderr);
      // _Exit ends the process without running destructors or exit handlers, so it does not depend
      // on AskPolicy coming back from its wait for input.
      std::_Exit(stop.ExitStatus());
    }
    converter.RequestCancel();
  });
  RunTimings timings(DefaultRunTimingsFile());
  job.timings = &timings;
  // Stands in for the measured average until the first file is done; it may hold no value, and
  // then no estimate is passed on.
  const std::optional<double> expectedPerFile =
      timings.ExpectedSeconds(WidePathFromUtf8(model), provider);
  // On a terminal one line that is drawn again for each file; plain lines otherwise.
  const bool bar = StderrIsTerminal();
  bool barShown = false;
  // Ends the redrawn line so that the next message starts on a line of its own. A second call
  // prints nothing, because barShown is reset.
  const auto endBar = [&] {
    if (barShown) std::fputs("\n", stderr);
    barShown = false;
  };
  const auto runStart = std::chrono::steady_clock::now();
  BatchProgressInfo closing;
  std::int32_t lastFile = 0;
  converter.onProgress = [&](const BatchProgressInfo& info) {
    if (info.Closing()) {
      // Only stored here; the summary after Run reads it.
      closing = info;
      return;
    }
    if (info.current == lastFile) return;  // one line per file, not per stage
    // Set before the quiet check because the final count of converted files needs it with --quiet
    // too.
    lastFile = info.current;
    if (!ShowProgress()) return;
    // Trace lines still buffered for standard output come out first, which keeps the order right
    // when both streams go to the same place.
    std::fflush(stdout);
    if (!bar) {
      std::fprintf(stderr, "Processing %d / %d: %s\n", info.current, info.total,
                   Utf8PathFromWide(info.fileName).c_str());
      return;
    }
    // The current file has only started, so the files before it count as done, failed ones
    // included.
    const int done = info.current - 1;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - runStart;
    // With 10 files, the fifth starting and 20 s spent, done is 4 and the average 5 s, so 6 * 5 =
    // 30 s is passed to RemainingSeconds below.
    const std::optional<double> perFile =
        done > 0 ? std::optional<double>(spent.count() / done) : expectedPerFile;
    std::string line = "\r[";
    constexpr int kWidth = 30;
    // Integer division rounds down: 4 of 10 files give 4 * 30 / 10 = 12 '#' and 18 dots. A total
    // of 0 gives an empty bar instead of a division by zero.
    const int filled = info.total > 0 ? done * kWidth / info.total : 0;
    line += std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
            std::to_string(done) + "/" + std::to_string(info.total) + " files  " +
            Utf8PathFromWide(info.fileName);
    if (auto left = RemainingSeconds(perFile ? std::optional<double>(*perFile * (info.total - done))
                                             : std::nullopt,
                                     0.0)) {
      line += "  about " + std::to_string(*left) + " s left";
    }
    // The leading "\r" goes back to the start of the line and "\x1b[K" clears what a longer
    // previous file name left behind.
    std::fputs((line + "\x1b[K").c_str(), stderr);
    std::fflush(stderr);
    barShown = true;
  };
  converter.onFileFailed = [&](const std::wstring& fileName, const std::wstring& message,
                               const std::wstring& detail) {
    // Without this the failure text would continue on the bar's line; the next file draws the bar
    // anew.
    endBar();
    std::fflush(stdout);
    std::fprintf(stderr, "Failed: %s: %s\n", Utf8PathFromWide(fileName).c_str(),
                 Utf8PathFromWide(message).c_str());
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", Utf8PathFromWide(detail).c_str());
  };
  converter.onConflict = [&](const std::wstring&) {
    // The option wins over the question, so a run with --on-conflict never waits for input.
    if (hasPolicy) return fixedPolicy;
    const std::string existing = ExistingText(converter.ExistingOutputs(), outputDir);
    if (StdinIsTerminal()) {
      // Set only around the question: a signal in that time ends the program, while one after the
      // reset goes through RequestCancel.
      asking.store(true);
      const BatchConflictPolicy answer = AskPolicy(existing);
      asking.store(false);
      return answer;
    }
    std::fprintf(stderr,
                 "%s; there is no terminal to ask (use --on-conflict overwrite|rename|cancel).\n",
                 existing.c_str());
    // With nobody to ask, existing outputs are kept and the run ends.
    return BatchConflictPolicy::Cancel;
  };
  // Told before the first file, not after the model has run for every one.
  converter.checkBeforeFirstFile = [&]() -> std::wstring {
    // Both checks run before the loop starts, since the list is built first. If both find a
    // problem, the output folder's is the one reported. An empty text means no problem, and the
    // empty return below lets the run go on.
    for (const std::string& problem : {CheckOutputFolder(PathFromWide(WidePathFromUtf8(outputDir))),
                                       CheckModel(PathFromWide(WidePathFromUtf8(model)))}) {
      if (!problem.empty()) return WideFromUtf8(problem);
    }
    return {};
  };

  // The callbacks above run during this call; closing and lastFile hold their final values once it
  // returns.
  converter.Run(WidePathFromUtf8(model), WidePathFromUtf8(inputDir), WidePathFromUtf8(outputDir),
                provider);
  endBar();
  std::fflush(stdout);

  // Tested before the cancel case, so a run that could not go on returns 1 and prints no count.
  if (closing.error) {
    std::fprintf(stderr, "Error: %s\n", Utf8PathFromWide(EnglishText(*closing.error)).c_str());
    if (!closing.error->detail.empty()) {
      std::fprintf(stderr, "  %s\n", Utf8PathFromWide(closing.error->detail).c_str());
    }
    return kExitFailed;
  }
  // A file stopped half-way is neither converted nor failed.
  const int converted = lastFile - closing.failed - (job.LastRunCancelled() ? 1 : 0);
  if (closing.cancelled) {
    std::fprintf(stderr, "Batch conversion cancelled. %d converted, %d failed.\n", converted,
                 closing.failed);
    // A signal's status comes first; a Cancel answer without a signal gives 2.
    return stop.ExitStatus() != 0 ? stop.ExitStatus() : kExitCancelled;
  }
  // With --quiet the summary still appears when files failed.
  if (ShowProgress() || closing.failed > 0) {
    std::fprintf(stderr, "Batch conversion complete! %d converted, %d failed.\n", converted,
                 closing.failed);
  }
  return closing.failed > 0 ? kExitFailed : kExitComplete;
}

}  // namespace quorvel::cli
