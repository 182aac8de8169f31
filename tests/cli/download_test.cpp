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
  const std::string body = quorvel::test::ModelBody(3 * 1048576 + 5);
  server.Route("/m.onnx", LocalHttpServer::Ok(body));
  const auto r = RunProcess({"/usr/bin/env", "XDG_DATA_HOME=" + dir_.string(), QUORVEL_CLI,
                             "download", "--url", server.Url("/m.onnx")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path dest = dir_ / "Quorvel" / "Models" / "sharp_fp16.onnx";
  EXPECT_EQ(ReadBytes(dest), body);
  EXPECT_EQ(r.out, dest.string() + "\n");
  // Without a terminal: the downloader's texts, each once.
  EXPECT_NE(r.err.find("Downloading\u2026 0 MB / 3 MB\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Downloading\u2026 3 MB / 3 MB\n"), std::string::npos) << r.err;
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

// SIGINT or SIGTERM during a transfer ends the tool without leaving the temporary file.
TEST_F(CliDownload, SignalsRemoveTheTemporaryFile) {
  LocalHttpServer::Reply stalled = LocalHttpServer::Ok(quorvel::test::ModelBody(4 * 1048576));
  stalled.holdAfterBodyBytes = 1048576;
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    LocalHttpServer server;  // one per run: the stalled answer holds its connection
    server.Route("/m.onnx", stalled);
    const fs::path dest = dir_ / "m.onnx";
    WriteOld(dest);
    // The shell waits for the temporary file, then signals the tool and reports its status.
    const std::string script =
        "\"$0\" download --url \"$1\" --output \"$2\" 2>/dev/null & pid=$!; "
        "while [ ! -s \"$2.tmp\" ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done; kill -" + std::string(signal) +
        " $pid; wait $pid; echo $?";
    const auto r = RunProcess({"/bin/sh", "-c", script, QUORVEL_CLI, server.Url("/m.onnx"),
                               dest.string()});
    EXPECT_EQ(r.out, std::string(signal) == "INT" ? "130\n" : "143\n");
    EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));
    EXPECT_EQ(ReadBytes(dest), "old model");
  }
}

}  // namespace
