// quorvel-cli: the conversion pipeline and the core services for scripting and headless use.
#include <cstdio>
#include <string>
#include <vector>

#include "app/version.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "platform/text.h"

namespace quorvel::cli {

// Main finds the command by name here and both help texts print from it, so a new command needs
// only a row and its function. Continuation lines carry their own indent: six spaces in a summary
// match the six that the help printers put before its first line.
static const Command kCommands[] = {
    {"convert",
     "convert --model MODEL --input IMAGE --output OUT.ply [--provider cpu|cuda] [--keep-ratio R]\n"
     "        [--no-model-cache]",
     "Converts one image into a Gaussian splat PLY file. Trace lines go to standard output\n"
     "      (on a terminal only with --verbose), stage texts to standard error. The output\n"
     "      folder must exist; the model, the image and the folder are checked before\n"
     "      anything runs.\n"
     "      SIGINT or SIGTERM stops it without writing the output (exit 130 or 143). The first\n"
     "      load of a model writes its optimised copy into the user's cache folder, which later\n"
     "      loads use; --no-model-cache loads the model file itself and writes nothing there.",
     RunConvert},
    {"batch",
     "batch --model MODEL --input-dir IN --output-dir OUT [--provider cpu|cuda]\n"
     "        [--on-conflict overwrite|rename|cancel] [--no-model-cache]",
     "Converts every image of a folder, in name order, into PLY files in another folder,\n"
     "      which must exist (it is checked, with the model, before the first file). Without\n"
     "      --on-conflict it asks on a terminal when outputs exist, and cancels when there is\n"
     "      none. Exit 0: all converted; 1: scan failure, failed files or a model that cannot\n"
     "      run; 2: cancelled; 130 or 143: stopped by SIGINT or SIGTERM (the file being\n"
     "      converted is not written).",
     RunBatch},
    {"download", "download [--url URL] [--output PATH] [--restart]",
     "Downloads the model (by default the SHARP model into the models folder) with progress.\n"
     "      A download cut short (failure, SIGINT, SIGTERM) keeps its partial file and the next\n"
     "      one resumes it; --restart starts over.",
     RunDownload},
    {"providers", "providers",
     "Lists the execution providers of the loaded ONNX Runtime, one a line.", RunProviders},
};

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing.
static void PrintHelp(FILE* out) {
  std::fprintf(out, "Usage: quorvel-cli COMMAND [OPTIONS]\n\nCommands:\n");
  for (const auto& c : kCommands) {
    std::fprintf(out, "  %s\n      %s\n\n", c.usage, c.summary);
  }
  std::fprintf(out,
               "  COMMAND --help\n      Shows the usage of one command.\n\n"
               "  --help\n      Shows this text.\n\n"
               "  --version\n      Shows the program's version.\n\n"
               "Options of every command:\n"
               "  --verbose   the timestamped trace also on a terminal (elsewhere it is always "
               "written)\n"
               "  --quiet     no trace, no progress, no \"Saved\" line: errors (and what a command\n"
               "              lists, such as providers or the downloaded file) only\n");
}

static void PrintCommandHelp(const Command& c) {
  std::printf("Usage: quorvel-cli %s [--verbose|--quiet]\n\n      %s\n", c.usage, c.summary);
}

static bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Leaves value alone when the name is absent, so callers can preset a default. With "--provider
// cpu --provider cuda" the second match overwrites the first and value ends as "cuda".
bool FindOption(const Args& args, const std::string& name, std::string& value) {
  bool found = false;
  // The bound keeps args[i + 1] valid; a name in last place, without a value, is not matched.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      value = args[i + 1];
      found = true;
      // Steps over the value, so a value that looks like an option name is not taken for one.
      ++i;
    }
  }
  return found;
}

// Drops every occurrence, so a repeated flag does no harm. rest must be another object than args,
// because it is cleared before args is read.
bool TakeFlag(const Args& args, const std::string& flag, Args& rest) {
  bool found = false;
  rest.clear();
  for (const auto& a : args) {
    if (a == flag) {
      found = true;
    } else {
      rest.push_back(a);
    }
  }
  return found;
}

// Reads args as strict pairs of name and value, so flags without a value must be taken out before.
// It stops at the first error.
bool CheckOptions(const Args& args, const std::vector<std::string>& known, const char* command) {
  for (size_t i = 0; i < args.size(); ++i) {
    bool isKnown = false;
    for (const auto& k : known) isKnown = isKnown || args[i] == k;
    if (!isKnown) {
      std::fprintf(stderr, "Error: unknown option for %s: %s\n", command, args[i].c_str());
      return false;
    }
    // For "--model m --input" the loop reaches index 2 of 3 and finds nothing after it.
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "Error: option %s needs a value\n", args[i].c_str());
      return false;
    }
    ++i;  // skip the value
  }
  return true;
}

}  // namespace quorvel::cli

namespace {

// Arguments arrive as UTF-8 whatever the platform's own encoding of the command line.
int Main(std::vector<std::string> argv) {
  using namespace quorvel::cli;
  const size_t argc = argv.size();
  // The first element is the program's name, so fewer than two means no command was given: the
  // help then goes to standard error with exit code 1, while asked-for help returns 0.
  if (argc < 2 || argv[1] == "--help" || argv[1] == "-h") {
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  if (argv[1] == "--version") {
    std::printf("quorvel-cli %s\n", QUORVEL_VERSION);
    return 0;
  }
  // A reference into argv, which is not changed after this.
  const std::string& name = argv[1];
  // The flags every command takes are taken out here; the rest is the command's.
  Args args;
  OutputMode mode;
  bool help = false;
  for (size_t i = 2; i < argc; ++i) {
    if (argv[i] == "--verbose") {
      mode.verbose = true;
    } else if (argv[i] == "--quiet") {
      mode.quiet = true;
    } else {
      // Help is noticed anywhere after the command's name. It also lands in args, which does not
      // matter, because the command is not run when help is set.
      help = help || IsHelp(argv[i]);
      args.push_back(argv[i]);
    }
  }
  for (const auto& c : kCommands) {
    if (name != c.name) continue;
    // Comes before the other checks, so "convert --help" works without the required options.
    if (help) {
      PrintCommandHelp(c);
      return 0;
    }
    if (mode.verbose && mode.quiet) {
      std::fprintf(stderr, "Error: --verbose and --quiet exclude each other\n");
      return 1;
    }
    // Has to precede the command, whose progress and result lines ask for this mode.
    SetOutputMode(mode);
    return c.run(args);
  }
  // Reached only when no row of the table has this name.
  std::fprintf(stderr, "Error: unknown command: %s (see quorvel-cli --help)\n", name.c_str());
  return 1;
}

}  // namespace

#ifdef _WIN32
// The wide entry point: the narrow argv of Windows goes through the ANSI code page and loses
// every character outside it.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Converted before anything is compared, so Main and the commands see UTF-8 only.
  for (int i = 0; i < argc; ++i) args.push_back(quorvel::Utf8FromWide(argv[i]));
  return Main(std::move(args));
}
#else
// Copies the argc arguments and leaves out the null pointer that ends argv.
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv, argv + argc)); }
#endif
