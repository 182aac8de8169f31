#include "download/model_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"
#include "unit/download/local_http_server.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::LocalHttpServer;

constexpr std::size_t kTwoMiB = 2097152;

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

struct Outcome {
  std::vector<std::pair<double, std::wstring>> progress;
  int doneCalls = 0;
  bool ok = false;
  std::wstring text;
  bool busyAtDone = true;
};

class ModelDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BypassProxyForLoopback();
    dir_ = fs::temp_directory_path() /
           ("quorvel-download-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Download(const std::string& url, const fs::path& dest) {
    ModelDownloader downloader;
    downloader.modelUrl = WideFromUtf8(url);
    Outcome out;
    downloader.busy = true;  // as Start leaves it
    downloader.Download(
        WideFromPath(dest),
        [&](double f, const std::wstring& t) { out.progress.emplace_back(f, t); },
        [&](bool ok, const std::wstring& t) {
          ++out.doneCalls;
          out.ok = ok;
          out.text = t;
          out.busyAtDone = downloader.busy.load();
        });
    return out;
  }

  fs::path dir_;
};

TEST(SplitDownloadUrlTest, AcceptsHttpUrlsAndDropsTheQuery) {
  struct Case {
    const wchar_t* url;
    bool secure;
    const wchar_t* host;
    int port;
    const wchar_t* path;
  } cases[] = {
      {L"https://huggingface.co/a/b/resolve/main/sharp_fp16.onnx?download=true#x", true,
       L"huggingface.co", 443, L"/a/b/resolve/main/sharp_fp16.onnx"},
      {L"HTTP://Example.org:8080", false, L"Example.org", 8080, L"/"},
      {L"http://127.0.0.1:65535/m%20x.onnx", false, L"127.0.0.1", 65535, L"/m%20x.onnx"},
      {L"https://[::1]:9000/m", true, L"::1", 9000, L"/m"},
      {L"http://host?q=/x", false, L"host", 80, L"/"},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    ASSERT_TRUE(SplitDownloadUrl(c.url, r)) << Utf8FromWide(c.url);
    EXPECT_EQ(r.secure, c.secure);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.userAgent, L"Quorvel/1.0");
  }
}

TEST(SplitDownloadUrlTest, RejectsWhatCannotBeRequested) {
  const std::wstring longHost(256, L'h');
  const std::wstring longPath = L"/" + std::wstring(1023, L'p');
  const std::wstring bad[] = {
      L"", L"ftp://host/m", L"file:///m.onnx", L"https://", L"https:///m", L"http://host:0/",
      L"http://host:65536/", L"http://host:8x/", L"http://user:pw@host/m", L"http://ho st/m",
      L"http://host/a b", L"http://host/\u00e9", L"http://[::1/m", L"http://" + longHost + L"/",
      L"http://host" + longPath,
  };
  for (const auto& url : bad) {
    HttpRequest r;
    EXPECT_FALSE(SplitDownloadUrl(url, r)) << Utf8FromWide(url);
  }
  HttpRequest r;
  EXPECT_TRUE(SplitDownloadUrl(L"http://" + std::wstring(255, L'h') + L"/" +
                                   std::wstring(1022, L'p'),
                               r));
}

TEST_F(ModelDownloaderTest, DownloadsWithContentLengthIntoNewFoldersAndReplacesTheOldModel) {
  LocalHttpServer server;
  const std::string body = Pattern(kTwoMiB);
  server.Route("/model.onnx", LocalHttpServer::Ok(body));
  const fs::path dest = dir_ / "a" / "b" / "sharp_fp16.onnx";

  Outcome out = Download(server.Url("/model.onnx?download=true"), dest);
  ASSERT_EQ(out.doneCalls, 1);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(out.text, WideFromPath(dest));
  EXPECT_FALSE(out.busyAtDone);
  EXPECT_EQ(ReadFile(dest), body);
  EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));

  ASSERT_FALSE(out.progress.empty());
  for (std::size_t i = 1; i < out.progress.size(); ++i) {
    EXPECT_LE(out.progress[i - 1].first, out.progress[i].first);
  }
  EXPECT_EQ(out.progress.back().first, 1.0);
  EXPECT_EQ(out.progress.back().second, L"Downloading\u2026 2 MB / 2 MB");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /model.onnx HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Quorvel/1.0"), std::string::npos);

  // A second download replaces the existing file.
  server.Route("/model.onnx", LocalHttpServer::Ok("new"));
  out = Download(server.Url("/model.onnx"), dest);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadFile(dest), "new");
}

TEST_F(ModelDownloaderTest, WithoutContentLengthTheSizeIsUnknown) {
  LocalHttpServer server;
  const std::string body = Pattern(kTwoMiB - 1000);
  server.Route("/m", LocalHttpServer::Ok(body, /*withLength=*/false));
  const fs::path dest = dir_ / "m.onnx";

  const Outcome out = Download(server.Url("/m"), dest);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadFile(dest), body);
  ASSERT_FALSE(out.progress.empty());
  for (const auto& [fraction, text] : out.progress) {
    EXPECT_EQ(fraction, 0.0);
    EXPECT_EQ(text.find(L" / "), std::wstring::npos) << Utf8FromWide(text);
  }
  EXPECT_EQ(out.progress.back().second, L"Downloading\u2026 1 MB");
}

TEST_F(ModelDownloaderTest, FollowsARedirect) {
  LocalHttpServer server;
  server.Route("/resolve/main/m.onnx", LocalHttpServer::Redirect("/cdn/m.onnx"));
  server.Route("/cdn/m.onnx", LocalHttpServer::Ok("model bytes"));
  const fs::path dest = dir_ / "m.onnx";

  const Outcome out = Download(server.Url("/resolve/main/m.onnx"), dest);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadFile(dest), "model bytes");
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Every failure: one report, the old model untouched, no temporary file left.
TEST_F(ModelDownloaderTest, FailuresKeepTheExistingModel) {
  LocalHttpServer server;
  server.Route("/404", LocalHttpServer::Status(404, "Not Found"));
  server.Route("/500", LocalHttpServer::Status(500, "Internal Server Error"));
  server.Route("/loop", LocalHttpServer::Redirect("/loop"));
  server.Route("/elsewhere", LocalHttpServer::Redirect("ftp://127.0.0.1/m.onnx"));
  LocalHttpServer::Reply cut = LocalHttpServer::Ok(Pattern(kTwoMiB));
  cut.bodyBytesToSend = 1048575;
  server.Route("/cut", cut);
  LocalHttpServer::Reply dropped;
  dropped.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  dropped.body = "10000\r\n" + Pattern(0x10000) + "\r\n10000\r\n" + Pattern(0x8000);
  dropped.resetAfterBody = true;
  server.Route("/dropped", dropped);

  std::uint16_t closedPort;
  {
    LocalHttpServer closed;
    closedPort = closed.port();
  }

  struct Case {
    std::string url;
    std::wstring text;  // whole text, or its beginning when prefixOnly
    bool prefixOnly = false;
  } cases[] = {
      {server.Url("/404"), L"HTTP error: 404"},
      {server.Url("/500"), L"HTTP error: 500"},
      {server.Url("/loop"), L"HTTP error: 302"},  // after ten redirects
      {server.Url("/elsewhere"), L"HTTP request failed."},  // only HTTP(S) is followed
      {server.Url("/cut"), L"Download incomplete: received 1048575 of 2097152 bytes."},
      {server.Url("/dropped"), L"Download interrupted after ", true},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/m", L"HTTP request failed."},
      {"ftp://127.0.0.1/m", L"Failed to parse download URL."},
  };
  const fs::path dest = dir_ / "sharp_fp16.onnx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WriteFile(dest, "old model");
    const Outcome out = Download(c.url, dest);
    ASSERT_EQ(out.doneCalls, 1);
    EXPECT_FALSE(out.ok);
    if (c.prefixOnly) {
      EXPECT_EQ(out.text.substr(0, c.text.size()), c.text) << Utf8FromWide(out.text);
    } else {
      EXPECT_EQ(out.text, c.text) << Utf8FromWide(out.text);
    }
    EXPECT_FALSE(out.busyAtDone);
    EXPECT_EQ(ReadFile(dest), "old model");
    EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));
    if (c.url.ends_with("/cut")) {
      EXPECT_EQ(out.progress.back().second, L"Downloading\u2026 0 MB / 2 MB");
    }
    if (c.url.ends_with("/404")) {
      EXPECT_TRUE(out.progress.empty());
    }
  }
}

TEST_F(ModelDownloaderTest, FileSystemFailuresAreReported) {
  LocalHttpServer server;
  server.Route("/m", LocalHttpServer::Ok("model bytes"));

  // The destination's folder is a file.
  WriteFile(dir_ / "file", "x");
  Outcome out = Download(server.Url("/m"), dir_ / "file" / "m.onnx");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, L"Cannot create folder: " + WideFromPath(dir_ / "file"));
  EXPECT_TRUE(server.Requests().empty());

  // The temporary file cannot be created.
  fs::create_directories(dir_ / "t" / "m.onnx.tmp");
  out = Download(server.Url("/m"), dir_ / "t" / "m.onnx");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, L"Cannot create output file: " + WideFromPath(dir_ / "t" / "m.onnx.tmp"));

  // The destination is a folder: the complete download stays in the temporary file.
  fs::create_directories(dir_ / "d" / "m.onnx" / "inside");
  out = Download(server.Url("/m"), dir_ / "d" / "m.onnx");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, L"Failed to move downloaded file: " + WideFromPath(dir_ / "d" / "m.onnx"));
  EXPECT_EQ(ReadFile(dir_ / "d" / "m.onnx.tmp"), "model bytes");
  EXPECT_EQ(out.doneCalls, 1);
}

TEST_F(ModelDownloaderTest, StartWhileBusyIgnoresTheSecondCall) {
  LocalHttpServer server;
  LocalHttpServer::Reply held = LocalHttpServer::Ok("first");
  held.holdUntilReleased = true;
  server.Route("/m", held);

  ModelDownloader downloader;
  downloader.modelUrl = WideFromUtf8(server.Url("/m"));
  std::promise<std::pair<bool, std::wstring>> done;
  std::atomic<int> secondCalls{0};
  downloader.Start(WideFromPath(dir_ / "first.onnx"), nullptr,
                   [&](bool ok, const std::wstring& t) { done.set_value({ok, t}); });
  EXPECT_TRUE(downloader.busy.load());
  downloader.Start(
      WideFromPath(dir_ / "second.onnx"), [&](double, const std::wstring&) { ++secondCalls; },
      [&](bool, const std::wstring&) { ++secondCalls; });
  server.Release();

  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto [ok, text] = future.get();
  EXPECT_TRUE(ok) << Utf8FromWide(text);
  EXPECT_FALSE(downloader.busy.load());
  EXPECT_EQ(secondCalls.load(), 0);
  EXPECT_EQ(ReadFile(dir_ / "first.onnx"), "first");
  EXPECT_FALSE(fs::exists(dir_ / "second.onnx"));
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace quorvel
