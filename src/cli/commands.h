#pragma once
// quorvel-cli subcommands. Each takes the arguments after its name and returns the exit code.
#include <string>
#include <vector>

namespace quorvel::cli {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;    // one line: "convert --model MODEL ..."
  const char* summary;  // what it does, a few lines
  int (*run)(const Args& args);
};

int RunConvert(const Args& args);
int RunBatch(const Args& args);
int RunDownload(const Args& args);
int RunProviders(const Args& args);

// Finds the value of "--name VALUE"; returns false when absent. Repeated options: the last wins.
bool FindOption(const Args& args, const std::string& name, std::string& value);
// Rejects options other than the listed ones and options missing their value; prints the reason.
// Copies args into rest without the flag (an option that takes no value); true when it was there.
bool TakeFlag(const Args& args, const std::string& flag, Args& rest);
bool CheckOptions(const Args& args, const std::vector<std::string>& known, const char* command);

}  // namespace quorvel::cli
