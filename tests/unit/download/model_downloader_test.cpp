#include "download/model_downloader.h"
#include "download/onnx_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/text.h"
#include "support/files.h"
#include "support/local_http_server.h"
#include "support/model_body.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::LocalHttpServer;
using test::ModelBody;
using test::ReadBytes;
using test::WriteBytes;

constexpr std::size_t kTwoMiB = 2097152;

std::string Pattern(std::size_t size) { return ModelBody(size); }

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

  Outcome Download(const std::string& url, const fs::path& dest,
                   std::uint64_t limit = kDownloadSizeLimit,
                   const std::string& knownSha256 = "") {
    ModelDownloader downloader;
    downloader.modelUrl = WideFromUtf8(url);
    downloader.sizeLimit = limit;
    if (!knownSha256.empty()) downloader.knownModels.push_back({WideFromUtf8(url), knownSha256});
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
  EXPECT_EQ(ReadBytes(dest), body);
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
  server.Route("/model.onnx", LocalHttpServer::Ok(ModelBody(20)));
  out = Download(server.Url("/model.onnx"), dest);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), ModelBody(20));
}

TEST_F(ModelDownloaderTest, WithoutContentLengthTheSizeIsUnknown) {
  LocalHttpServer server;
  const std::string body = Pattern(kTwoMiB - 1000);
  server.Route("/m", LocalHttpServer::Ok(body, /*withLength=*/false));
  const fs::path dest = dir_ / "m.onnx";

  const Outcome out = Download(server.Url("/m"), dest);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), body);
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
  server.Route("/cdn/m.onnx", LocalHttpServer::Ok(ModelBody(11)));
  const fs::path dest = dir_ / "m.onnx";

  const Outcome out = Download(server.Url("/resolve/main/m.onnx"), dest);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), ModelBody(11));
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

  // Hostile answers to a download that would otherwise succeed.
  server.Route("/empty", LocalHttpServer::Ok(""));
  LocalHttpServer::Reply html = LocalHttpServer::Ok("<!DOCTYPE html><html>Sign in</html>\n");
  html.head += "Content-Type: text/html\r\n";
  server.Route("/html", html);
  server.Route("/text", LocalHttpServer::Ok("model bytes"));
  server.Route("/half-model", LocalHttpServer::Ok(ModelBody(4096).substr(0, 2048)));
  LocalHttpServer::Reply huge = LocalHttpServer::Ok(ModelBody(100), /*withLength=*/false);
  huge.head += "Content-Length: 214748364800\r\n";  // 200 GB
  server.Route("/huge", huge);
  LocalHttpServer::Reply moreThanAnnounced;  // chunked, so the client cannot stop at the length
  moreThanAnnounced.head =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n";
  moreThanAnnounced.body = "400\r\n" + ModelBody(1024) + "\r\n0\r\n\r\n";
  server.Route("/more", moreThanAnnounced);
  server.Route("/endless", LocalHttpServer::Ok(ModelBody(kTwoMiB), /*withLength=*/false));
  server.Route("/model", LocalHttpServer::Ok(ModelBody(kTwoMiB)));

  std::uint16_t closedPort;
  {
    LocalHttpServer closed;
    closedPort = closed.port();
  }

  struct Case {
    std::string url;
    std::wstring text;  // whole text, or its beginning when prefixOnly
    bool prefixOnly = false;
    std::uint64_t limit = kDownloadSizeLimit;
    std::string knownSha256 = "";
  } cases[] = {
      {server.Url("/404"), L"HTTP error: 404"},
      {server.Url("/500"), L"HTTP error: 500"},
      {server.Url("/loop"), L"HTTP request failed: too many redirects."},
      {server.Url("/elsewhere"), L"HTTP request failed."},  // only HTTP(S) is followed
      {server.Url("/cut"), L"Download incomplete: received 1048575 of 2097152 bytes."},
      {server.Url("/dropped"), L"Download interrupted after ", true},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/m", L"HTTP request failed."},
      {"ftp://127.0.0.1/m", L"Failed to parse download URL."},
      {server.Url("/empty"), L"The server sent an empty file."},
      {server.Url("/html"), L"The downloaded file is not an ONNX model."},
      {server.Url("/text"), L"The downloaded file is not an ONNX model."},
      {server.Url("/half-model"), L"The downloaded file is not an ONNX model."},
      {server.Url("/huge"),
       L"Download refused: the server announces 204800 MB, more than the limit of 16384 MB."},
      {server.Url("/huge"), L"Not enough free space for the download: 204800 MB needed, ", true,
       ~std::uint64_t{0}},
      {server.Url("/more"), L"Download stopped: the server sent more than the 10 bytes it "
                            L"announced."},
      {server.Url("/endless"), L"Download stopped: larger than 1 MB.", false, 1048576},
      {server.Url("/model"), L"The downloaded file does not match the model's SHA-256 checksum.",
       false, kDownloadSizeLimit, std::string(64, '0')},
  };
  const fs::path dest = dir_ / "sharp_fp16.onnx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WriteBytes(dest, "old model");
    WriteBytes(dest.string() + ".tmp", "left by an interrupted download");
    const Outcome out = Download(c.url, dest, c.limit, c.knownSha256);
    ASSERT_EQ(out.doneCalls, 1);
    EXPECT_FALSE(out.ok);
    if (c.prefixOnly) {
      EXPECT_EQ(out.text.substr(0, c.text.size()), c.text) << Utf8FromWide(out.text);
    } else {
      EXPECT_EQ(out.text, c.text) << Utf8FromWide(out.text);
    }
    EXPECT_FALSE(out.busyAtDone);
    EXPECT_EQ(ReadBytes(dest), "old model");
    EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));
    if (c.url.ends_with("/cut")) {
      EXPECT_EQ(out.progress.back().second, L"Downloading\u2026 0 MB / 2 MB");
    }
    if (c.url.ends_with("/404") || c.url.ends_with("/html") || c.url.ends_with("/huge")) {
      EXPECT_TRUE(out.progress.empty());  // stopped before a byte was written
    }
  }
}

TEST(Sha256Test, DigestsKnownVectorsFedInPieces) {
  Sha256 empty;
  EXPECT_EQ(empty.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  abc.Update("a", 1);
  abc.Update("bc", 2);
  EXPECT_EQ(abc.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ModelDownloaderTest, AKnownModelWithItsChecksumReplacesTheOldOne) {
  LocalHttpServer server;
  const std::string body = ModelBody(kTwoMiB + 17);
  server.Route("/model", LocalHttpServer::Ok(body));
  Sha256 sha;
  sha.Update(body.data(), body.size());
  const fs::path dest = dir_ / "sharp_fp16.onnx";
  WriteBytes(dest, "old model");
  const Outcome out = Download(server.Url("/model"), dest, kDownloadSizeLimit, sha.HexDigest());
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), body);
  // The default URL is a known one.
  EXPECT_EQ(ModelDownloader().knownModels.at(0).url, kDefaultModelUrl);
  EXPECT_EQ(ModelDownloader().knownModels.at(0).sha256, kDefaultModelSha256);
}

TEST_F(ModelDownloaderTest, FileSystemFailuresAreReported) {
  LocalHttpServer server;
  server.Route("/m", LocalHttpServer::Ok(ModelBody(11)));

  // The destination's folder is a file.
  WriteBytes(dir_ / "file", "x");
  Outcome out = Download(server.Url("/m"), dir_ / "file" / "m.onnx");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, L"Cannot create folder: " + WideFromPath(dir_ / "file"));
  EXPECT_TRUE(server.Requests().empty());

  // The temporary file cannot be created.
  fs::create_directories(dir_ / "t" / "m.onnx.tmp");
  out = Download(server.Url("/m"), dir_ / "t" / "m.onnx");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, L"Cannot create output file: " + WideFromPath(dir_ / "t" / "m.onnx.tmp"));

  // The destination is a folder: refused before the request, nothing left behind.
  fs::create_directories(dir_ / "d" / "m.onnx" / "inside");
  const std::size_t requests = server.Requests().size();
  out = Download(server.Url("/m"), dir_ / "d" / "m.onnx");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, L"Cannot download to " + WideFromPath(dir_ / "d" / "m.onnx") +
                          L": it is a folder.");
  EXPECT_FALSE(fs::exists(dir_ / "d" / "m.onnx.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "d" / "m.onnx" / "inside"));
  EXPECT_EQ(server.Requests().size(), requests);
  EXPECT_EQ(out.doneCalls, 1);
}

TEST_F(ModelDownloaderTest, StartWhileBusyIgnoresTheSecondCall) {
  LocalHttpServer server;
  LocalHttpServer::Reply held = LocalHttpServer::Ok(ModelBody(5));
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
  EXPECT_EQ(ReadBytes(dir_ / "first.onnx"), ModelBody(5));
  EXPECT_FALSE(fs::exists(dir_ / "second.onnx"));
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Real model files, as the ONNX library writes them, pass the download's model check whole
// and fail it cut short; other bytes fail at once.
TEST(OnnxEnvelopeCheckTest, AcceptsWholeModelFilesOnly) {
  int models = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(QUORVEL_FIXTURE_DIR) / "models")) {
    if (entry.path().extension() != ".onnx") continue;
    ++models;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = ReadBytes(entry.path());
    OnnxEnvelopeCheck whole;
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      ASSERT_TRUE(whole.Feed(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at)));
    }
    EXPECT_TRUE(whole.Complete());
    OnnxEnvelopeCheck cut;
    EXPECT_TRUE(cut.Feed(bytes.data(), bytes.size() - 1));
    EXPECT_FALSE(cut.Complete());
  }
  EXPECT_GE(models, 10);
  for (const std::string& junk : {std::string("<html>"), std::string("{\"error\":1}"),
                                 std::string("\x08\x07", 2) /* no graph */}) {
    OnnxEnvelopeCheck check;
    EXPECT_FALSE(check.Feed(junk.data(), junk.size()) && check.Complete()) << junk;
  }
}

}  // namespace
}  // namespace quorvel
