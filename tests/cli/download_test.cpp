/*
 * Checks the download command against a local HTTP server: where the file goes, what is printed,
 * and what stays on disk after a failure or a signal. The fixture gives each test an empty folder
 * that is removed afterwards. Most tests set up routes on a server, run the tool against its URL,
 * then compare the received bytes with the body served. The signal test runs the tool twice per
 * signal, and its second download depends on the partial file left by the first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/cli_runner.h"
#include "support/files.h"
#include "support/local_http_server.h"
#include "support/model_body.h"

namespace {

namespace fs = std::filesystem;
using quorvel::test::LocalHttpServer;
using quorvel::test::ReadBytes;
using quorvel::test::RunCli;
using quorvel::test::RunProcess;

void WriteOld(const fs::path& p) { std::ofstream(p, std::ios::binary) << "old model"; }

class CliDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::test::BypassProxyForLoopback();
    dir_ = fs::temp_directory_path() / ("quorvel-cli-download-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CliDownload, DownloadsIntoTheModelsFolderByDefault) {
  LocalHttpServer server;
  // The five extra bytes keep the length off a whole number of mebibytes, while the progress text
  // still reads 3 MB.
  const std::string body = quorvel::test::ModelBody(3 * 1048576 + 5);
  server.Route("/m.onnx", LocalHttpServer::Ok(body));
  // env sets the variable for the tool alone and leaves the test process's own environment
  // unchanged.
  const auto r = RunProcess({"/usr/bin/env", "XDG_DATA_HOME=" + dir_.string(), QUORVEL_CLI,
                             "download", "--url", server.Url("/m.onnx")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path dest = dir_ / "Quorvel" / "Models" / "sharp_fp16.onnx";
  EXPECT_EQ(ReadBytes(dest), body);
  EXPECT_EQ(r.out, dest.string() + "\n");
  // Without a terminal: the downloader's texts, each once.
  EXPECT_NE(r.err.find("Downloading\u2026 0 MB / 3 MB\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Downloading\u2026 3 MB / 3 MB\n"), std::string::npos) << r.err;
  // The first and last match coincide when the text occurs once. They are also equal when it does
  // not occur, so a fast transfer may skip this step.
  EXPECT_EQ(r.err.find("Downloading\u2026 1 MB / 3 MB\n"),
            r.err.rfind("Downloading\u2026 1 MB / 3 MB\n"));
}

TEST_F(CliDownload, FailuresExitWithTheDownloadersText) {
  LocalHttpServer server;
  const fs::path dest = dir_ / "x.onnx";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"download", "--url", server.Url("/missing"), "--output", dest.string()},
       "Error: HTTP error: 404\n"},
      {{"download", "--url", "gopher://127.0.0.1/", "--output", dest.string()},
       "Error: Failed to parse download URL.\n"},
      {{"download", "--to", dest.string()}, "Error: unknown option for download: --to\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dest));
  }
}

// Matches names such as m.onnx.1.tmp for m.onnx; the dot added to the prefix and the .tmp ending
// leave out the finished file itself. The parent folder must exist.
std::vector<fs::path> PartialFiles(const fs::path& dest) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dest.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(dest.filename().string() + ".", 0) == 0 && name.ends_with(".tmp")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

LocalHttpServer::Reply Resumable(const std::string& body) {
  LocalHttpServer::Reply r = LocalHttpServer::Ok(body);
  // An ETag lets a client make sure that the rest of the file belongs to the same version as the
  // part it already has.
  r.head += "ETag: \"cli\"\r\n";
  r.ranges = true;
  return r;
}

// SIGINT or SIGTERM during a transfer ends the tool with 130 or 143 and keeps the part received;
// the next download resumes it, or with --restart starts over.
TEST_F(CliDownload, SignalsKeepThePartialFileForTheNextDownload) {
  const std::string body = quorvel::test::ModelBody(4 * 1048576);
  LocalHttpServer::Reply stalled = Resumable(body);
  stalled.holdAfterBodyBytes = 1048576;
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    LocalHttpServer server;  // one per run: the stalled answer holds its connection
    // The first request meets the answer that stalls after 1 MiB, the second one that can
    // complete.
    server.Route("/m.onnx", std::vector<LocalHttpServer::Reply>{stalled, Resumable(body)});
    const fs::path dest = dir_ / "m.onnx";
    WriteOld(dest);
    // The shell waits for the partial file to hold the first mebibyte, then signals the tool
    // and reports its status.
    const std::string script =
        "\"$0\" download --url \"$1\" --output \"$2\" 2>/dev/null & pid=$!; "
        "while [ \"$(cat \"$2\".*.tmp 2>/dev/null | wc -c)\" -lt 1048576 ] && kill -0 $pid 2>/dev/null; "
        "do sleep 0.05; done; kill -" + std::string(signal) + " $pid; wait $pid; echo $?";
    // kill -0 only tests whether the tool is alive, so the wait ends if it exits early. A
    // non-interactive shell starts background commands with SIGINT ignored, so the INT pass needs
    // the tool to install its own handler.
    const auto r = RunProcess({"/bin/sh", "-c", script, QUORVEL_CLI, server.Url("/m.onnx"),
                               dest.string()});
    // The statuses are 128 plus the signal number: 2 for SIGINT and 15 for SIGTERM.
    EXPECT_EQ(r.out, std::string(signal) == "INT" ? "130\n" : "143\n");
    ASSERT_EQ(PartialFiles(dest).size(), 1u);
    EXPECT_EQ(fs::file_size(PartialFiles(dest)[0]), 1048576u);
    // The old model must survive an interrupted transfer, so received bytes may not go straight
    // into the destination.
    EXPECT_EQ(ReadBytes(dest), "old model");

    // After SIGINT the next download resumes; after SIGTERM, --restart starts over.
    const bool restart = std::string(signal) == "TERM";
    server.Release();
    std::vector<std::string> args{"download", "--url", server.Url("/m.onnx"), "--output",
                                  dest.string()};
    if (restart) args.push_back("--restart");
    const auto again = RunCli(args);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadBytes(dest), body);
    // A resumed request starts at the number of bytes already on disk. With --restart the header
    // must be absent, hence the comparison with !restart.
    EXPECT_EQ(server.Requests().back().find("Range: bytes=1048576-") != std::string::npos,
              !restart);
    // A partial file left here would also break the count of one in the next pass, which uses the
    // same destination.
    EXPECT_TRUE(PartialFiles(dest).empty());
  }
}

// On a terminal: one line redrawn in place with the bar, the bytes and the speed.
TEST_F(CliDownload, DrawsAProgressBarOnATerminal) {
  LocalHttpServer server;
  server.Route("/m.onnx", LocalHttpServer::Ok(quorvel::test::ModelBody(3 * 1048576)));
  const fs::path dest = dir_ / "t.onnx";
  const std::string command = std::string(QUORVEL_CLI) + " download --url " +
                              server.Url("/m.onnx") + " --output " + dest.string();
  // script runs the command on a pseudo-terminal, so both output streams arrive in r.out. Its -e
  // option passes on the tool's exit code, and the recording goes to /dev/null.
  const auto r = RunProcess({"script", "-qec", command, "/dev/null"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\r[##############################] 100% 3 MB / 3 MB"), std::string::npos)
      << r.out;
  // This sequence erases to the end of the line, so a shorter redraw leaves no remains of a longer
  // one.
  EXPECT_NE(r.out.find("\x1b[K"), std::string::npos);
  EXPECT_EQ(r.out.find("Downloading"), std::string::npos);  // no plain lines
}

}  // namespace
