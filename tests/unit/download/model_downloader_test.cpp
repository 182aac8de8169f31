/*
 * Downloads from an HTTP server on the loopback address and checks the resulting file, what is
 * left beside it, the progress reports, the final result and the requests the server saw. A route
 * is given a reply, or a list of replies used one per request, and the replies can be cut, held or
 * slowed to imitate a bad connection. The fixture's Download builds a new ModelDownloader for each
 * call, so whatever one download knows of an earlier one comes from the files beside the
 * destination. Tests of cancelling and of a busy downloader use Start, whose callbacks are awaited
 * through promises. The remaining tests cover URL splitting, speed and time figures, SHA-256 and
 * the check that bytes form a whole ONNX model.
 */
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

#include <sys/stat.h>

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

// The body has to pass the model check, so it comes from ModelBody and not from arbitrary bytes.
std::string Pattern(std::size_t size) { return ModelBody(size); }

// What the callbacks of one download delivered. On success text is the destination path, otherwise
// the English error message; doneCalls shows whether the result came exactly once.
struct Outcome {
  std::vector<std::pair<double, std::wstring>> progress;
  std::vector<DownloadProgress> reports;
  int doneCalls = 0;
  bool ok = false;
  DownloadEnd end = DownloadEnd::Failed;
  std::wstring text;
};

// The partial files a download keeps beside dest ("DEST.<token>.tmp").
std::vector<fs::path> PartialFiles(const fs::path& dest) {
  std::vector<fs::path> found;
  const std::string prefix = dest.filename().string() + ".";
  for (const auto& entry : fs::directory_iterator(dest.parent_path())) {
    const std::string name = entry.path().filename().string();
    // After the prefix come 16 characters, a token of 12 and the 4 of .tmp. For m.onnx the name
    // m.onnx.0123456789ab.tmp matches, while the older fixed name m.onnx.tmp is too short and is
    // not counted.
    if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 16 && name.ends_with(".tmp")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::string Sha256Of(const std::string& bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.HexDigest();
}

// A reply that honours ranges, with a validator header ("ETag: ..." or "Last-Modified: ...").
LocalHttpServer::Reply Resumable(const std::string& body, const std::string& validator) {
  LocalHttpServer::Reply r = LocalHttpServer::Ok(body);
  // An empty validator adds no header.
  if (!validator.empty()) r.head += validator + "\r\n";
  r.ranges = true;
  return r;
}

// The request head has this header line.
bool HasHeader(const std::string& request, const std::string& line) {
  // The line must stand between two line breaks, so part of a longer header does not match. The
  // break added at the end lets the last line of the head match too.
  return (request + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
}

// Takes the reply by value, so the caller's copy stays whole. The head is left alone and goes on
// announcing the full length, which is how the client can tell that bytes are missing. The
// position counts from the start of the whole body, also when the reply answers a range.
LocalHttpServer::Reply CutAt(LocalHttpServer::Reply r, std::size_t at, bool reset = false) {
  r.bodyBytesToSend = at;
  r.resetAfterBody = reset;
  return r;
}

class ModelDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BypassProxyForLoopback();
    dir_ = fs::temp_directory_path() /
           ("quorvel-download-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftover partial files would be counted by PartialFiles or resumed, so every test starts
    // with an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Download(const std::string& url, const fs::path& dest,
                   std::uint64_t limit = kDownloadSizeLimit,
                   const std::string& knownSha256 = "", int retryLimit = kDownloadRetryLimit) {
    ModelDownloader downloader;
    downloader.modelUrl = WideFromUtf8(url);
    downloader.sizeLimit = limit;
    downloader.retryLimit = retryLimit;
    // Short times keep the tests quick: five retries in a row would otherwise be spent mostly
    // waiting, and a stall is recognised after 400 ms without enough data.
    downloader.retryDelay = std::chrono::milliseconds(1);
    downloader.stallWindow = std::chrono::milliseconds(400);
    // Registers the URL together with its checksum, which makes the downloader verify the body.
    // With an empty argument the URL stays unknown and no checksum is compared.
    if (!knownSha256.empty()) downloader.knownModels.push_back({WideFromUtf8(url), knownSha256});
    return Run(downloader, dest);
  }

  static Outcome Run(ModelDownloader& downloader, const fs::path& dest) {
    Outcome out;
    // Download returns only after the result has been delivered, and the callbacks rely on that:
    // they write into a local variable through references.
    downloader.Download(
        WideFromPath(dest),
        [&](const DownloadProgress& p) {
          out.progress.emplace_back(p.fraction, p.text);
          out.reports.push_back(p);
        },
        [&](const DownloadResult& r) {
          ++out.doneCalls;
          out.ok = r.ok();
          out.end = r.end;
          out.text = r.ok() ? r.destination : EnglishText(r.error);
        });
    return out;
  }

  fs::path dir_;
};

// The scheme is matched without case and decides the default port, 443 or 80. The host keeps its
// case and loses the brackets of an IPv6 address, escapes in the path stay as written, and a
// missing path becomes a slash. In the last case the only slash is inside the query, so the path
// is still just a slash.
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

// Covers other schemes, missing hosts, ports outside 1 to 65535 or with letters, user names,
// spaces, unescaped non-ASCII characters, an unclosed bracket and parts that are too long.
TEST(SplitDownloadUrlTest, RejectsWhatCannotBeRequested) {
  // One more than is accepted: a host of 256 characters, and a path of 1024 counting its slash.
  // The check at the end of the test passes with 255 and 1023, so the two together fix both
  // limits.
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
  // The folders a and b do not exist yet; the downloader has to create them.
  const fs::path dest = dir_ / "a" / "b" / "sharp_fp16.onnx";

  Outcome out = Download(server.Url("/model.onnx?download=true"), dest);
  ASSERT_EQ(out.doneCalls, 1);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(out.text, WideFromPath(dest));
  EXPECT_EQ(ReadBytes(dest), body);
  EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));
  EXPECT_TRUE(PartialFiles(dest).empty());
  // The .download file holds the state for resuming, so it must be gone once the model is
  // complete.
  EXPECT_FALSE(fs::exists(dest.string() + ".download"));

  ASSERT_FALSE(out.progress.empty());
  // The fraction may repeat but must not go back, and it ends at exactly 1.
  for (std::size_t i = 1; i < out.progress.size(); ++i) {
    EXPECT_LE(out.progress[i - 1].first, out.progress[i].first);
  }
  EXPECT_EQ(out.progress.back().first, 1.0);
  EXPECT_EQ(out.progress.back().second, L"Downloading\u2026 2 MB / 2 MB");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The query given to Download is missing from the request line, because splitting the URL drops
  // it.
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /model.onnx HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Quorvel/1.0"), std::string::npos);

  // A second download replaces the existing file.
  server.Route("/model.onnx", LocalHttpServer::Ok(ModelBody(20)));
  out = Download(server.Url("/model.onnx"), dest);
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), ModelBody(20));
}

// Without a length there is nothing to divide by, so the fraction stays 0 and the text names no
// total. The body has 2096152 bytes, slightly under 2 MiB, and is shown as 1 MB because the figure
// is rounded down.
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
  // One request for the original path and one for the target of the redirect.
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Every failure: one report and the old model untouched. A transfer cut short keeps its partial
// file for the next download; a body that cannot become the model leaves nothing behind.
TEST_F(ModelDownloaderTest, FailuresKeepTheExistingModel) {
  LocalHttpServer server;
  server.Route("/404", LocalHttpServer::Status(404, "Not Found"));
  server.Route("/500", LocalHttpServer::Status(500, "Internal Server Error"));
  server.Route("/loop", LocalHttpServer::Redirect("/loop"));
  server.Route("/elsewhere", LocalHttpServer::Redirect("ftp://127.0.0.1/m.onnx"));
  LocalHttpServer::Reply cut = LocalHttpServer::Ok(Pattern(kTwoMiB));
  // One byte short of 1 MiB, so the progress text must still say 0 MB.
  cut.bodyBytesToSend = 1048575;
  server.Route("/cut", cut);
  LocalHttpServer::Reply dropped;
  dropped.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  // Chunk sizes are hexadecimal. The first chunk is complete with 65536 bytes; the second
  // announces as many but carries 32768 before the connection is reset.
  dropped.body = "10000\r\n" + Pattern(0x10000) + "\r\n10000\r\n" + Pattern(0x8000);
  dropped.resetAfterBody = true;
  server.Route("/dropped", dropped);

  // Hostile answers to a download that would otherwise succeed.
  server.Route("/empty", LocalHttpServer::Ok(""));
  LocalHttpServer::Reply html = LocalHttpServer::Ok("<!DOCTYPE html><html>Sign in</html>\n");
  html.head += "Content-Type: text/html\r\n";
  server.Route("/html", html);
  server.Route("/text", LocalHttpServer::Ok("model bytes"));
  // The announced length matches the 2048 bytes sent, so the transfer itself is complete and only
  // the model check can find the body wanting. That is why no partial file is kept here, unlike
  // for a transfer that was cut.
  server.Route("/half-model", LocalHttpServer::Ok(ModelBody(4096).substr(0, 2048)));
  LocalHttpServer::Reply huge = LocalHttpServer::Ok(ModelBody(100), /*withLength=*/false);
  // This announces 214748364800 bytes, or 204800 MB, while the body has 100. The refusal must come
  // from the header alone.
  huge.head += "Content-Length: 214748364800\r\n";  // 200 GB
  server.Route("/huge", huge);
  LocalHttpServer::Reply moreThanAnnounced;  // chunked, so the client cannot stop at the length
  moreThanAnnounced.head =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n";
  // The chunk size 400 is hexadecimal for 1024, far more than the 10 bytes in the length header.
  moreThanAnnounced.body = "400\r\n" + ModelBody(1024) + "\r\n0\r\n\r\n";
  server.Route("/more", moreThanAnnounced);
  // No length is announced here, so the size limit can take effect only while the bytes arrive.
  server.Route("/endless", LocalHttpServer::Ok(ModelBody(kTwoMiB), /*withLength=*/false));
  server.Route("/model", LocalHttpServer::Ok(ModelBody(kTwoMiB)));
  // Without a length, a body that ends right after the graph (before the operator set import
  // that follows it in a model file) ended early.
  const std::string model = ModelBody(4096);
  server.Route("/ends-after-graph",
               LocalHttpServer::Ok(model.substr(0, model.size() - test::kOpsetImport.size()),
                                   /*withLength=*/false));

  // The inner server gets a port and is destroyed at the end of the block, which leaves a port
  // where nothing listens and a connection fails.
  std::uint16_t closedPort;
  {
    LocalHttpServer closed;
    closedPort = closed.port();
  }

  struct Case {
    std::string url;
    std::wstring text;  // whole text, or its beginning when prefixOnly
    // Set where the message goes on with a number that differs between runs, such as the bytes
    // received before a reset or the free space on the disk.
    bool prefixOnly = false;
    // The second case for the huge reply raises the limit to the largest 64-bit value, so the size
    // passes that check and the one for free space has to stop it.
    std::uint64_t limit = kDownloadSizeLimit;
    std::string knownSha256 = "";
    bool keepsPartial = false;
  } cases[] = {
      {server.Url("/404"), L"HTTP error: 404"},
      {server.Url("/500"), L"HTTP error: 500"},
      {server.Url("/loop"), L"HTTP request failed: too many redirects."},
      {server.Url("/elsewhere"), L"HTTP request failed."},  // only HTTP(S) is followed
      {server.Url("/cut"), L"Download incomplete: received 1048575 of 2097152 bytes.", false,
       kDownloadSizeLimit, "", true},
      {server.Url("/dropped"), L"Download interrupted after ", true, kDownloadSizeLimit, "", true},
      {server.Url("/ends-after-graph"),
       L"Download incomplete: the file ended after 4092 bytes, before the model was complete.",
       false, kDownloadSizeLimit, "", true},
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
    // A file with the older fixed name must be gone after each failure, even when the URL could
    // not be parsed.
    WriteBytes(dest.string() + ".tmp", "left by an interrupted download");
    const Outcome out = Download(c.url, dest, c.limit, c.knownSha256);
    ASSERT_EQ(out.doneCalls, 1);
    EXPECT_FALSE(out.ok);
    if (c.prefixOnly) {
      EXPECT_EQ(out.text.substr(0, c.text.size()), c.text) << Utf8FromWide(out.text);
    } else {
      EXPECT_EQ(out.text, c.text) << Utf8FromWide(out.text);
    }
    EXPECT_EQ(out.end, DownloadEnd::Failed);
    EXPECT_EQ(ReadBytes(dest), "old model");
    EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));  // an earlier version's fixed name
    EXPECT_EQ(PartialFiles(dest).size(), c.keepsPartial ? 1u : 0u);
    // The partial file and its .download state exist together or not at all.
    EXPECT_EQ(fs::exists(dest.string() + ".download"), c.keepsPartial);
    // All cases share one destination, so what a case leaves has to go before the next.
    // PartialFiles returns a finished list, so removing files does not disturb an open directory
    // iteration.
    for (const fs::path& partial : PartialFiles(dest)) fs::remove(partial);
    fs::remove(dest.string() + ".download");
    if (c.url.ends_with("/cut")) {
      EXPECT_EQ(out.progress.back().second, L"Downloading\u2026 0 MB / 2 MB");
    }
    // These are refused on the status, the announced size or the first bytes, so no progress is
    // reported.
    if (c.url.ends_with("/404") || c.url.ends_with("/html") || c.url.ends_with("/huge")) {
      EXPECT_TRUE(out.progress.empty());  // stopped before a byte was written
    }
  }
}

// A download cut short keeps its partial file; the next one resumes it when the server honours
// the range for the same file, and starts over otherwise. The checksum covers the whole file.
TEST_F(ModelDownloaderTest, ResumesAKeptPartialFileOrStartsOver) {
  const std::string body = ModelBody(kTwoMiB + 333);
  const std::string changed = ModelBody(kTwoMiB + 999);
  const std::string etag = "ETag: \"v1\"";
  const std::string date = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT";
  constexpr std::size_t kCut = 1048576 + 7;
  struct Case {
    const char* what;
    LocalHttpServer::Reply first;   // cut at kCut
    LocalHttpServer::Reply second;  // the next download's answer
    std::string ifRange;            // sent with "Range: bytes=kCut-"; empty: no range asked
    bool resumed;                   // the server answered 206
    std::string result;
  };
  LocalHttpServer::Reply ignoring = Resumable(body, etag);
  // The validator is still sent, so the client asks for a range and gets the whole file instead.
  ignoring.ranges = false;
  const Case cases[] = {
      {"range honoured", Resumable(body, etag), Resumable(body, etag), "\"v1\"", true, body},
      {"range ignored", Resumable(body, etag), ignoring, "\"v1\"", false, body},
      {"file changed", Resumable(body, etag), Resumable(changed, "ETag: \"v2\""), "\"v1\"",
       false, changed},
      {"only Last-Modified", Resumable(body, date), Resumable(body, date),
       "Tue, 01 Dec 2026 10:00:00 GMT", true, body},
      {"weak ETag only", Resumable(body, "ETag: W/\"v1\""), Resumable(body, "ETag: W/\"v1\""),
       "", false, body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalHttpServer server;
    server.Route("/m", std::vector<LocalHttpServer::Reply>{CutAt(c.first, kCut), c.second});
    const fs::path dest = dir_ / "sharp_fp16.onnx";
    WriteBytes(dest, "old model");
    const std::string url = server.Url("/m");

    // No retries, so the cut ends this download; a retry would use up the second reply.
    Outcome out = Download(url, dest, kDownloadSizeLimit, Sha256Of(c.result), /*retryLimit=*/0);
    ASSERT_FALSE(out.ok);
    ASSERT_EQ(PartialFiles(dest).size(), 1u);
    EXPECT_EQ(fs::file_size(PartialFiles(dest)[0]), kCut);
    EXPECT_EQ(ReadBytes(dest), "old model");

    out = Download(url, dest, kDownloadSizeLimit, Sha256Of(c.result));
    ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
    EXPECT_EQ(ReadBytes(dest), c.result);
    EXPECT_TRUE(PartialFiles(dest).empty());
    EXPECT_FALSE(fs::exists(dest.string() + ".download"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    if (c.ifRange.empty()) {
      EXPECT_EQ(requests[1].find("Range:"), std::string::npos) << requests[1];
    } else {
      EXPECT_TRUE(HasHeader(requests[1], "Range: bytes=" + std::to_string(kCut) + "-"))
          << requests[1];
      EXPECT_TRUE(HasHeader(requests[1], "If-Range: " + c.ifRange)) << requests[1];
    }
    // A resumed download counts on from the kept part.
    ASSERT_FALSE(out.reports.empty());
    // The first report of a resumed download already lies beyond the cut, while one that started
    // over begins at or below it.
    EXPECT_EQ(out.reports.front().received > kCut, c.resumed);
    EXPECT_EQ(out.reports.back().received, c.result.size());
    EXPECT_EQ(out.reports.back().total, c.result.size());
    // Removes the model just downloaded, so that the next case starts with an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // A kept part that differs from the server's file fails the checksum of the whole file.
  LocalHttpServer server;
  server.Route("/m", std::vector<LocalHttpServer::Reply>{CutAt(Resumable(body, etag), kCut),
                                                         Resumable(body, etag)});
  const fs::path dest = dir_ / "sharp_fp16.onnx";
  ASSERT_FALSE(Download(server.Url("/m"), dest, kDownloadSizeLimit, Sha256Of(body), 0).ok);
  ASSERT_EQ(PartialFiles(dest).size(), 1u);
  std::string kept = ReadBytes(PartialFiles(dest)[0]);
  // Flips a single bit in the middle of the kept part. Its length is unchanged, so the download
  // resumes normally, and the damage shows only because the checksum also covers the bytes from
  // the first download.
  kept[kCut / 2] = static_cast<char>(kept[kCut / 2] ^ 1);
  WriteBytes(PartialFiles(dest)[0], kept);
  const Outcome out = Download(server.Url("/m"), dest, kDownloadSizeLimit, Sha256Of(body));
  EXPECT_EQ(out.text, L"The downloaded file does not match the model's SHA-256 checksum.");
  EXPECT_FALSE(fs::exists(dest));
  // The damaged part is removed, otherwise each later download would resume from it and fail
  // again.
  EXPECT_TRUE(PartialFiles(dest).empty());
}

// Dropped connections are retried, each retry resuming where the last one stopped.
TEST_F(ModelDownloaderTest, RetriesDroppedConnectionsAndResumes) {
  const std::string body = ModelBody(3 * 1048576 + 5);
  LocalHttpServer server;
  const auto reply = Resumable(body, "ETag: \"abc\"");
  server.Route("/m", std::vector<LocalHttpServer::Reply>{CutAt(reply, 700000),
                                                         CutAt(reply, 1500000), reply});
  const fs::path dest = dir_ / "m.onnx";
  const Outcome out = Download(server.Url("/m"), dest, kDownloadSizeLimit, Sha256Of(body));
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].find("Range:"), std::string::npos);
  EXPECT_TRUE(HasHeader(requests[1], "Range: bytes=700000-")) << requests[1];
  EXPECT_TRUE(HasHeader(requests[2], "Range: bytes=1500000-")) << requests[2];
  // Each retry is announced, counted from 1 again after the bytes the last attempt brought.
  int retries = 0;
  for (const DownloadProgress& p : out.reports) {
    if (p.retry == 0) continue;
    ++retries;
    // Both retries carry number 1, because the attempt before each had brought new bytes. The text
    // says 1 s although the fixture waits 1 ms.
    EXPECT_EQ(p.retry, 1);
    EXPECT_EQ(p.retryLimit, kDownloadRetryLimit);
    EXPECT_EQ(p.text, L"Connection lost; retrying in 1 s (retry 1 of 5)\u2026");
  }
  EXPECT_EQ(retries, 2);

  // Retries in a row are bounded, with growing waits.
  server.Route("/gone", CutAt(LocalHttpServer::Ok(body), 1000));
  const Outcome failed = Download(server.Url("/gone"), dir_ / "g.onnx");
  EXPECT_EQ(failed.text, L"Download incomplete: received 1000 of " +
                             std::to_wstring(body.size()) + L" bytes.");
  std::vector<int> numbers;
  for (const DownloadProgress& p : failed.reports) {
    if (p.retry > 0) numbers.push_back(p.retry);
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
}

// A server that stops sending, or trickles below the floor, ends the download with the stall
// report instead of holding it; the part received is kept.
TEST_F(ModelDownloaderTest, AStalledTransferEndsWithTheStallReport) {
  LocalHttpServer::Reply silent = LocalHttpServer::Ok(ModelBody(kTwoMiB));
  silent.holdAfterBodyBytes = 100000;
  LocalHttpServer::Reply trickle = LocalHttpServer::Ok(ModelBody(kTwoMiB));
  trickle.trickleAfterBodyBytes = 100000;
  // One byte every 20 ms makes about 20 bytes in the 400 ms window. Bytes do keep arriving, so a
  // check for silence alone would not end this transfer.
  trickle.trickleInterval = std::chrono::milliseconds(20);  // 50 bytes a second
  LocalHttpServer::Reply noAnswer = LocalHttpServer::Ok(ModelBody(100));
  noAnswer.holdUntilReleased = true;
  struct Case {
    const char* what;
    LocalHttpServer::Reply reply;
    bool keepsPartial;
  } cases[] = {{"no byte", silent, true}, {"a trickle", trickle, true},
               {"no answer", noAnswer, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalHttpServer server;
    server.Route("/m", c.reply);
    // Each case has its own destination, so a part kept by one is not counted for the next.
    const fs::path dest = dir_ / (std::string(c.what) + ".onnx");
    const Outcome out = Download(server.Url("/m"), dest);
    EXPECT_EQ(out.end, DownloadEnd::Stalled);
    EXPECT_EQ(out.text, L"The server stopped sending.");
    EXPECT_EQ(PartialFiles(dest).size(), c.keepsPartial ? 1u : 0u);
    EXPECT_EQ(server.Requests().size(), 1u);  // a stall is not retried
  }
}

// Cancel ends a running download soon, also one that waits for a stalled server or for a
// retry; the kept part lets the next download resume.
TEST_F(ModelDownloaderTest, CancelKeepsThePartialFileForTheNextDownload) {
  const std::string body = ModelBody(kTwoMiB + 1);
  LocalHttpServer::Reply stalled = Resumable(body, "ETag: \"x\"");
  stalled.holdAfterBodyBytes = 300000;
  const fs::path dest = dir_ / "m.onnx";

  // While the server holds the body, and while waiting to retry a dropped connection.
  for (const bool waitForRetry : {false, true}) {
    SCOPED_TRACE(waitForRetry);
    LocalHttpServer server;
    // The first round holds the body open after 300000 bytes, the second cuts it at 1000 and leads
    // to a retry.
    server.Route("/m", waitForRetry ? CutAt(LocalHttpServer::Ok(body), 1000) : stalled);
    ModelDownloader downloader;
    downloader.modelUrl = WideFromUtf8(server.Url("/m"));
    // Longer than the 30 seconds the test waits for a result, so the second round passes only if
    // Cancel interrupts the wait.
    downloader.retryDelay = std::chrono::seconds(100);
    std::promise<DownloadResult> done;
    std::promise<void> waiting;
    std::atomic<bool> signalled{false};
    downloader.Start(
        WideFromPath(dest),
        [&](const DownloadProgress& p) {
          // Progress is reported many times, but setting a promise twice throws; exchange lets
          // only the first matching report through.
          if ((waitForRetry ? p.retry > 0 : p.received >= 300000) && !signalled.exchange(true)) {
            waiting.set_value();
          }
        },
        [&](const DownloadResult& r) { done.set_value(r); });
    auto ready = waiting.get_future();
    // Cancel must come while the download is really waiting, so the test blocks until the callback
    // has seen that state. The time limit turns a hang into a failure.
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    downloader.Cancel();
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const DownloadResult r = result.get();
    EXPECT_EQ(r.end, DownloadEnd::Cancelled);
    EXPECT_EQ(r.error.code, DownloadErrorCode::Cancelled);
    EXPECT_EQ(EnglishText(r.error), L"Download cancelled.");
    EXPECT_FALSE(downloader.Busy());
    // Also in the second round, where the part from the first was already there: one partial file
    // remains, not two.
    ASSERT_EQ(PartialFiles(dest).size(), 1u);
  }

  // The next download resumes the part a cancel left.
  LocalHttpServer server;
  server.Route("/m", std::vector<LocalHttpServer::Reply>{stalled, Resumable(body, "ETag: \"x\"")});
  {
    // This downloader lives only in the block, so the download after it uses a new object and can
    // learn of the kept part only from disk.
    ModelDownloader downloader;
    downloader.modelUrl = WideFromUtf8(server.Url("/m"));
    std::promise<void> waiting;
    std::atomic<bool> signalled{false};
    std::promise<DownloadResult> done;
    downloader.Start(
        WideFromPath(dest),
        [&](const DownloadProgress& p) {
          if (p.received >= 300000 && !signalled.exchange(true)) waiting.set_value();
        },
        [&](const DownloadResult& r) { done.set_value(r); });
    waiting.get_future().wait();
    downloader.Cancel();
    EXPECT_EQ(done.get_future().get().end, DownloadEnd::Cancelled);
  }
  // Lets go of the first reply, which the server is still holding.
  server.Release();
  const Outcome out = Download(server.Url("/m"), dest, kDownloadSizeLimit, Sha256Of(body));
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), body);
  // The range starts exactly where the server had stopped, so every byte received before the
  // cancel was kept.
  EXPECT_TRUE(HasHeader(server.Requests().back(), "Range: bytes=300000-"))
      << server.Requests().back();
}

// A link or a FIFO at the kept partial file's name, or at an earlier version's fixed ".tmp",
// is never written through, opened for writing or waited on: the download goes to a new file.
TEST_F(ModelDownloaderTest, LinksAndFifosAtPartialNamesAreLeftAlone) {
  const std::string body = ModelBody(300000);
  LocalHttpServer server;
  server.Route("/m", Resumable(body, "ETag: \"e\""));
  const std::string url = server.Url("/m");
  HttpRequest split;
  ASSERT_TRUE(SplitDownloadUrl(WideFromUtf8(url), split));
  // Spelled the way the kept state records a URL, with the port the server was given. The state
  // has to match this download, or it would be ignored and the planted file never considered.
  const std::string urlKey = "http://127.0.0.1:" + std::to_string(split.port) + "/m";

  enum class Plant { Link, Fifo };
  struct Case {
    const char* what;
    Plant plant;
    bool atLegacyName;
  } cases[] = {{"link at the kept name", Plant::Link, false},
               {"FIFO at the kept name", Plant::Fifo, false},
               {"link at the old .tmp", Plant::Link, true},
               {"FIFO at the old .tmp", Plant::Fifo, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = dir_ / "sharp_fp16.onnx";
    const fs::path victim = dir_ / "victim";
    WriteBytes(victim, "precious");
    // At the kept name, the token in the file name equals the one in the state. In the two cases
    // with the old .tmp name, no file exists under that token.
    const fs::path planted = c.atLegacyName ? fs::path(dest.string() + ".tmp")
                                            : fs::path(dest.string() + ".0123456789ab.tmp");
    // The kept state names the planted file and claims part of the body is in it.
    WriteBytes(dest.string() + ".download",
               "{\"url\":\"" + urlKey + "\",\"partial\":\"0123456789ab\",\"etag\":\"\\\"e\\\"\"}");
    if (c.plant == Plant::Link) {
      // Writing through this link would change the victim file, which is compared afterwards.
      fs::create_symlink(victim, planted);
    } else {
      // Opening a FIFO normally blocks until the other end is opened, so a careless open would
      // hang the test here.
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    }
    const Outcome out = Download(url, dest);
    ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
    EXPECT_EQ(ReadBytes(dest), body);
    EXPECT_EQ(ReadBytes(victim), "precious");
    // symlink_status does not follow links, so this checks that the planted entry itself is still
    // there and of the same kind.
    EXPECT_EQ(fs::symlink_status(planted).type(),
              c.plant == Plant::Link ? fs::file_type::symlink : fs::file_type::fifo);
    // Without a range the download began at zero and took nothing from the planted entry.
    EXPECT_EQ(server.Requests().back().find("Range:"), std::string::npos);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

TEST(DownloadProgressTest, SpeedAndTimeLeft) {
  using Clock = RateMeter::Clock;
  // The times are passed in, so the test needs no waiting and gives the same figures on each run.
  const Clock::time_point t0{};
  RateMeter meter(std::chrono::milliseconds(5000));
  EXPECT_EQ(meter.BytesPerSecond(), 0.0);
  meter.Add(t0, 0);
  meter.Add(t0 + std::chrono::milliseconds(400), 400000);
  EXPECT_EQ(meter.BytesPerSecond(), 0.0);  // too short to say
  meter.Add(t0 + std::chrono::seconds(2), 2000000);
  // 2000000 bytes in 2 seconds.
  EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 1000000.0);
  // Only the last five seconds count: a slower stretch brings the speed down.
  meter.Add(t0 + std::chrono::seconds(10), 2500000);
  meter.Add(t0 + std::chrono::seconds(15), 3000000);
  // The window reaches back from 15 s to 10 s, and 500000 bytes came in those 5 seconds. Over the
  // whole time the figure would be 200000.
  EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 100000.0);
  meter.Add(t0 + std::chrono::seconds(16), 10);  // a restart from zero forgets the past
  // The count fell from 3000000 to 10, so one sample is left and gives no speed.
  EXPECT_EQ(meter.BytesPerSecond(), 0.0);

  // Time left is rounded up: 5 bytes at 10 a second take half a second and show as 1, so 0 appears
  // only when everything is there. An unknown total or a speed of 0 gives -1.
  struct Case {
    std::uint64_t received, total;
    double speed;
    std::int64_t seconds;
  } cases[] = {{0, 100, 10.0, 10}, {95, 100, 10.0, 1}, {100, 100, 10.0, 0},
               {5, 0, 10.0, -1}, {5, 100, 0.0, -1}};
  for (const Case& c : cases) EXPECT_EQ(SecondsLeft(c.received, c.total, c.speed), c.seconds);

  EXPECT_EQ(FormatMebibytes(1048575), L"0 MB");
  // 1315000000 / 1048576 is about 1254.08, rounded down.
  EXPECT_EQ(FormatMebibytes(1315000000), L"1254 MB");
  EXPECT_EQ(FormatSpeed(4.25 * 1048576), L"4.2 MB/s");
  EXPECT_EQ(FormatSpeed(512 * 1024), L"512 KB/s");
  EXPECT_EQ(FormatDuration(45), L"0:45");
  EXPECT_EQ(FormatDuration(225), L"3:45");
  // 3723 seconds are one hour, two minutes and three seconds; below an hour the first field is
  // left out.
  EXPECT_EQ(FormatDuration(3723), L"1:02:03");
}

// The digests are the published ones for no input and for abc. Feeding abc as one byte and then
// two shows that the split between calls does not matter.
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
  // Serves the correct checksum for the body, so the old model may be replaced.
  const Outcome out = Download(server.Url("/model"), dest, kDownloadSizeLimit, sha.HexDigest());
  ASSERT_TRUE(out.ok) << Utf8FromWide(out.text);
  EXPECT_EQ(ReadBytes(dest), body);
  // The default URL is a known one.
  EXPECT_EQ(ModelDownloader().knownModels.at(0).url, kDefaultModelUrl);
  EXPECT_EQ(ModelDownloader().knownModels.at(0).sha256, kDefaultModelSha256);
}

// Three destinations that cannot be written: one whose parent is a plain file, one whose partial
// name is too long, and one that is itself a folder. The first and the last are refused before any
// request is sent.
TEST_F(ModelDownloaderTest, FileSystemFailuresAreReported) {
  LocalHttpServer server;
  server.Route("/m", LocalHttpServer::Ok(ModelBody(11)));

  // The destination's folder is a file.
  WriteBytes(dir_ / "file", "x");
  Outcome out = Download(server.Url("/m"), dir_ / "file" / "m.onnx");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, L"Cannot create folder: " + WideFromPath(dir_ / "file"));
  EXPECT_TRUE(server.Requests().empty());

  // The partial file cannot be created: its name is too long for the folder.
  const fs::path longName = dir_ / "t" / (std::string(250, 'm') + ".onnx");
  fs::create_directories(longName.parent_path());
  out = Download(server.Url("/m"), longName);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text.rfind(L"Cannot create output file: " + WideFromPath(longName) + L".", 0), 0u)
      << Utf8FromWide(out.text);
  EXPECT_EQ(std::distance(fs::directory_iterator(longName.parent_path()), fs::directory_iterator()),
            0);

  // The destination is a folder: refused before the request, nothing left behind.
  fs::create_directories(dir_ / "d" / "m.onnx" / "inside");
  // Counted afresh, so the check below does not depend on how many requests the previous step
  // made.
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

// The server holds its answer until Release, so the first download is certain to be running when
// the second Start comes. That call must have no effect: neither of its callbacks runs, no second
// file appears and the server sees one request.
TEST_F(ModelDownloaderTest, StartWhileBusyIgnoresTheSecondCall) {
  LocalHttpServer server;
  LocalHttpServer::Reply held = LocalHttpServer::Ok(ModelBody(16));
  held.holdUntilReleased = true;
  server.Route("/m", held);

  ModelDownloader downloader;
  downloader.modelUrl = WideFromUtf8(server.Url("/m"));
  std::promise<std::pair<bool, std::wstring>> done;
  std::atomic<int> secondCalls{0};
  // The progress callback may be null.
  downloader.Start(WideFromPath(dir_ / "first.onnx"), nullptr,
                   [&](const DownloadResult& r) {
                     done.set_value({r.ok(), r.ok() ? r.destination : EnglishText(r.error)});
                   });
  EXPECT_TRUE(downloader.Busy());
  downloader.Start(
      WideFromPath(dir_ / "second.onnx"), [&](const DownloadProgress&) { ++secondCalls; },
      [&](const DownloadResult&) { ++secondCalls; });
  server.Release();

  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto [ok, text] = future.get();
  EXPECT_TRUE(ok) << Utf8FromWide(text);
  EXPECT_FALSE(downloader.Busy());
  EXPECT_EQ(secondCalls.load(), 0);
  EXPECT_EQ(ReadBytes(dir_ / "first.onnx"), ModelBody(16));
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
    // Feeds 64 KiB at a time, as a download would, so fields that straddle two pieces are covered;
    // min shortens the last piece.
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      ASSERT_TRUE(whole.Feed(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at)));
    }
    EXPECT_TRUE(whole.Complete());
    OnnxEnvelopeCheck cut;
    // The bytes so far are a valid beginning, so Feed accepts them and only Complete tells that
    // something is missing.
    EXPECT_TRUE(cut.Feed(bytes.data(), bytes.size() - 1));
    EXPECT_FALSE(cut.Complete());
  }
  // Keeps the loop from passing without having tested anything, for example when the folder holds
  // no models.
  EXPECT_GE(models, 10);
  // A model cut right after its graph, before the operator set import, is not whole.
  const std::string body = ModelBody(64);
  OnnxEnvelopeCheck graphOnly;
  EXPECT_TRUE(graphOnly.Feed(body.data(), body.size() - test::kOpsetImport.size()));
  EXPECT_FALSE(graphOnly.Complete());
  // The missing 4 bytes are exactly the operator set import held back above, so the same check
  // goes on and becomes complete.
  EXPECT_TRUE(graphOnly.Feed(body.data() + body.size() - 4, 4));
  EXPECT_TRUE(graphOnly.Complete());
  for (const std::string& junk : {std::string("<html>"), std::string("{\"error\":1}"),
                                 std::string("\x08\x07", 2) /* no graph */}) {
    OnnxEnvelopeCheck check;
    // Junk may be refused by Feed or accepted there and found incomplete; either one will do.
    EXPECT_FALSE(check.Feed(junk.data(), junk.size()) && check.Complete()) << junk;
  }
}

}  // namespace
}  // namespace quorvel
