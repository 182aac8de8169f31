#pragma once
// What quorvel-cli writes besides its errors. On a terminal a person reads the progress and the
// result, and the timestamped trace only with --verbose; on a pipe or a file the trace is kept,
// so that scripts keep their logs. --quiet leaves only the errors (and the exit code).
namespace quorvel::cli {

struct OutputMode {
  bool verbose = false;
  bool quiet = false;
};

// Sets the mode for the rest of the process and turns the pipeline's trace on or off by it.
void SetOutputMode(OutputMode mode);
// Progress lines and stage texts may be written (not --quiet).
bool ShowProgress();
// The result line of a command on a terminal ("Saved ..."); nothing on a pipe, where the trace
// says it already.
bool ShowResult();

}  // namespace quorvel::cli
