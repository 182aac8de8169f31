// quorvel-cli --version: the number of project(VERSION ...), on standard output, exit 0.
#include <gtest/gtest.h>

#include "support/cli_runner.h"

namespace quorvel::test {
namespace {

TEST(VersionOption, PrintsTheProjectVersion) {
  const CliResult r = RunCli({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("quorvel-cli ") + QUORVEL_PROJECT_VERSION + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(RunCli({"--help"}).out.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::test
