/*
 * Runs the tool's `providers` command and checks its exit status and its output line by line, then
 * that a bad call fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_runner.h"

namespace {

using quorvel::test::RunCli;

TEST(CliProviders, ListsTheLoadedRuntimesProvidersOneALine) {
  const auto r = RunCli({"providers"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_TRUE(line.ends_with("ExecutionProvider")) << line;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CPUExecutionProvider"), lines.end());

  // The extra arguments must end the command with status 1, not be ignored.
  EXPECT_EQ(RunCli({"providers", "--all", "x"}).exitCode, 1);
}

}  // namespace
