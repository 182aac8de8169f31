/*
 * Keeps one output mode for the process and answers from it what may be written.
 */
#include "cli/output.h"

#include "pipeline/pipeline_log.h"
#include "platform/console.h"

namespace quorvel::cli {

namespace {
OutputMode gMode;
}  // namespace

void SetOutputMode(OutputMode mode) {
  gMode = mode;
  // Quiet wins over verbose here.
  SetTraceEnabled(!mode.quiet && (mode.verbose || !StdoutIsTerminal()));
}

bool ShowProgress() { return !gMode.quiet; }

bool ShowResult() { return !gMode.quiet && StdoutIsTerminal(); }

}  // namespace quorvel::cli
