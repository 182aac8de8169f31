// WinHTTP GET and the model downloader over it, against a local server on 127.0.0.1.
// winsock2.h must come before windows.h.
#include "unit/windows/loopback_server.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "download/model_downloader.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "support/files.h"
#include "support/model_body.h"

namespace quorvel {
namespace {

using test::LoopbackServer;
using test::ReadBytes;
namespace fs = std::filesystem;

// A pattern in which misplaced data shows. `i * 7` alone would repeat every 256 bytes; the `i /
// 251` term shifts each repeat, so byte 0 is 0 while byte 256 is (1792 + 1) & 0xFF = 1.
std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

// Each line in `headers` must bring its own CR LF, because the one added after them forms the
// blank line that ends the head. No length is added, so a test can declare one that disagrees with
// the body.
std::string Reply(const std::string& statusLine, const std::string& headers,
                  const std::string& body) {
  return "HTTP/1.1 " + statusLine + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

std::string WithLength(const std::string& statusLine, const std::string& body) {
  return Reply(statusLine, "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// The starting values cannot be mistaken for an answer: a status of -1 with `responses` at 0 means
// that the response handler did not run.
struct Received {
  HttpOutcome outcome = HttpOutcome::SessionFailed;
  int status = -1;
  std::optional<std::string> contentLength;
  HttpResponse response;
  std::string body;
  size_t largestPiece = 0;
  int responses = 0;
};

// Runs one GET and gathers what the handlers saw. They write to a local by reference, so this
// relies on HttpGet making its calls before it returns.
Received Get(std::uint16_t port, const std::wstring& path, bool continueAfterResponse = true,
             std::uint64_t rangeFrom = 0, const std::string& ifRange = "") {
  Received r;
  HttpRequest request;
  request.host = L"127.0.0.1";
  request.port = port;
  request.path = path;
  request.userAgent = L"Quorvel/1.0";
  request.rangeFrom = rangeFrom;
  request.ifRange = ifRange;
  HttpHandlers handlers;
  handlers.onResponse = [&](const HttpResponse& response) {
    ++r.responses;
    r.status = response.status;
    r.contentLength = response.contentLength;
    r.response = response;
    return continueAfterResponse;
  };
  handlers.onData = [&](const char* data, size_t size) {
    r.body.append(data, size);
    // Keeps the size of the biggest single delivery, which the large-body test holds against
    // kHttpChunkSize.
    r.largestPiece = std::max(r.largestPiece, size);
    return true;
  };
  r.outcome = HttpGet(request, handlers);
  return r;
}

TEST(WinHttpGet, DeliversALargeBodyInBoundedPiecesWithItsLength) {
  // 2,097,169 bytes, an odd total, so it cannot arrive as equal pieces of an even size.
  const std::string body = Body(2 * 1048576 + 17);
  LoopbackServer server({WithLength("200 OK", body)});
  const Received r = Get(server.port(), L"/models/sharp_fp16.onnx");

  EXPECT_EQ(r.outcome, HttpOutcome::Complete);
  EXPECT_EQ(r.responses, 1);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentLength, std::optional<std::string>(std::to_string(body.size())));
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not two megabytes of
  // bytes.
  EXPECT_TRUE(r.body == body) << "received " << r.body.size() << " of " << body.size() << " bytes";
  EXPECT_LE(r.largestPiece, kHttpChunkSize);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // `rfind` with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(requests[0].rfind("GET /models/sharp_fp16.onnx HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Quorvel/1.0"), std::string::npos) << requests[0];
}

TEST(WinHttpGet, ReportsStatusLengthAndBodyOfEachKindOfResponse) {
  struct Case {
    const char* what;
    std::vector<std::string> replies;
    int status;
    std::optional<std::string> contentLength;
    std::string body;
    HttpOutcome outcome;
  };
  // Replies are used one per connection, which is why the redirect case lists two. The chunked
  // case joins its 5-byte and 6-byte chunks into "hello world" and has no length to report. The
  // truncated case declares 1000 bytes and sends 400: those 400 still reach the caller before the
  // outcome becomes BodyFailed.
  const Case cases[] = {
      {"missing file", {WithLength("404 Not Found", "no such file")}, 404, "12", "no such file",
       HttpOutcome::Complete},
      {"chunked body without a length",
       {Reply("200 OK", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")},
       200, std::nullopt, "hello world", HttpOutcome::Complete},
      {"redirect followed to the final response",
       {Reply("302 Found", "Location: /final\r\nContent-Length: 0\r\n", ""),
        WithLength("200 OK", "final body")},
       200, "10", "final body", HttpOutcome::Complete},
      {"connection closed in the middle of the body",
       {Reply("200 OK", "Content-Length: 1000\r\n", std::string(400, 'x'))}, 200, "1000",
       std::string(400, 'x'), HttpOutcome::BodyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(c.replies);
    const Received r = Get(server.port(), L"/file");
    // One call even for the redirect: the 302 itself must not reach the handler.
    EXPECT_EQ(r.responses, 1);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentLength, c.contentLength);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(static_cast<int>(r.outcome), static_cast<int>(c.outcome));
  }
}

TEST(WinHttpGet, StopsWhenAHandlerDeclines) {
  LoopbackServer server({WithLength("200 OK", Body(300000)), WithLength("200 OK", Body(300000))});
  const Received declined = Get(server.port(), L"/a", /*continueAfterResponse=*/false);
  EXPECT_EQ(declined.outcome, HttpOutcome::Stopped);
  EXPECT_TRUE(declined.body.empty());

  HttpRequest request;
  request.host = L"127.0.0.1";
  request.port = server.port();
  request.path = L"/b";
  request.userAgent = L"Quorvel/1.0";
  int pieces = 0;
  HttpHandlers handlers;
  // The first call makes `pieces` 1, and 1 < 1 is false, so the very first piece is declined. The
  // count of 1 checked below shows that no further piece is delivered after that. No response
  // handler is set here, and its absence must not end the request.
  handlers.onData = [&](const char*, size_t) { return ++pieces < 1; };
  EXPECT_EQ(HttpGet(request, handlers), HttpOutcome::Stopped);
  EXPECT_EQ(pieces, 1);
}

// A resumed request carries Range and If-Range; the answer's Content-Range, ETag and
// Last-Modified reach the caller.
TEST(WinHttpGet, ResumedRequestsAndTheirAnswersHeaders) {
  LoopbackServer server({Reply("206 Partial Content",
                               "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\n"
                               "ETag: \"v1\"\r\nLast-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n",
                               "456789")});
  // Offset 4 of a ten-byte file leaves bytes 4 to 9, the six bytes of the scripted body. The
  // quotes are part of the ETag and must pass through unchanged in both directions.
  const Received r = Get(server.port(), L"/m", true, 4, "\"v1\"");
  EXPECT_EQ(r.outcome, HttpOutcome::Complete);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "456789");
  EXPECT_EQ(r.response.contentRange, std::optional<std::string>("bytes 4-9/10"));
  EXPECT_EQ(r.response.etag, std::optional<std::string>("\"v1\""));
  EXPECT_EQ(r.response.lastModified,
            std::optional<std::string>("Tue, 01 Dec 2026 10:00:00 GMT"));
  // The server stores the head without its final CR LF. Adding it back lets the searches below
  // match a whole header line even when it is the last one, so nothing may follow the dash in
  // `bytes=4-`.
  const std::string head = server.requests().at(0) + "\r\n";
  EXPECT_NE(head.find("\r\nRange: bytes=4-\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nIf-Range: \"v1\"\r\n"), std::string::npos) << head;
}

TEST(WinHttpGet, NoServerIsASendFailure) {
  // WinHTTP connects when the request is sent, not when the connection handle is made, so a
  // refused port shows up as a send failure.
  const Received r = Get(LoopbackServer::UnusedPort(), L"/file");
  EXPECT_EQ(r.outcome, HttpOutcome::SendFailed);
  EXPECT_EQ(r.responses, 0);
}

// --- the model downloader through WinHTTP ------------------------------------------------------

struct Outcome {
  // Counts the completion calls, so that a result reported twice, or not at all, can be told from
  // a single one.
  int calls = 0;
  bool ok = false;
  std::wstring text;
  std::vector<std::pair<double, std::wstring>> progress;
};

// Runs one download to its end and records its callbacks. The result is read as soon as the call
// returns, so the downloader must have finished by then, which the Busy check confirms. The 1 ms
// retry delay keeps the resuming test quick.
Outcome Download(std::uint16_t port, const fs::path& dest) {
  ModelDownloader downloader;
  downloader.modelUrl = L"http://127.0.0.1:" + std::to_wstring(port) + L"/resolve/main/model.onnx";
  downloader.retryDelay = std::chrono::milliseconds(1);
  Outcome o;
  downloader.Download(
      dest.wstring(),
      [&](const DownloadProgress& p) { o.progress.emplace_back(p.fraction, p.text); },
      [&](const DownloadResult& r) {
        ++o.calls;
        o.ok = r.ok();
        // Holds the destination path on success and the English error text on failure, so check
        // `ok` before reading it.
        o.text = r.ok() ? r.destination : EnglishText(r.error);
      });
  EXPECT_FALSE(downloader.Busy());
  return o;
}

class ModelDownloaderOverWinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TempFolder() / L"quorvel-download-\u30e2\u30c7\u30eb";
    // Clears what an interrupted run may have left; a folder that does not exist is not an error.
    // The folder is not created again, so a test that needs it beforehand must make it.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ModelDownloaderOverWinHttp, FetchesIntoNewNonAsciiFolders) {
  const std::string body = test::ModelBody(2097152);
  LoopbackServer server({WithLength("200 OK", body)});
  // Neither this folder nor its parent exists yet, so the downloader has to create both levels.
  const fs::path dest = root_ / L"\u00fcber ordner" / L"sharp_fp16.onnx";

  const Outcome o = Download(server.port(), dest);
  EXPECT_EQ(o.calls, 1);
  EXPECT_TRUE(o.ok) << fs::path(o.text).string();
  EXPECT_EQ(o.text, dest.wstring());
  EXPECT_TRUE(ReadBytes(dest) == body);
  // The partial file beside the destination must be gone once the model is in place.
  EXPECT_FALSE(fs::exists(dest.wstring() + L".tmp"));
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back().first, 1.0);
  // The body is 2 * 1048576 bytes, which the text shows as 2 MB.
  EXPECT_EQ(o.progress.back().second, L"Downloading\u2026 2 MB / 2 MB");
  EXPECT_NE(server.requests().at(0).find("GET /resolve/main/model.onnx "), std::string::npos);
}

// A connection dropped in the body is retried, resuming with a validated range request.
TEST_F(ModelDownloaderOverWinHttp, ADroppedConnectionResumes) {
  const std::string body = test::ModelBody(300000);
  const std::size_t cut = 100000;
  // The first reply promises 300000 bytes but closes after 100000. The second carries the rest as
  // `bytes 100000-299999/300000` with a length of 200000, so the pieces match the original only if
  // they are joined exactly at the cut.
  LoopbackServer server(
      {Reply("200 OK",
             "Content-Length: " + std::to_string(body.size()) + "\r\nETag: \"w1\"\r\n",
             body.substr(0, cut)),
       Reply("206 Partial Content",
             "Content-Range: bytes " + std::to_string(cut) + "-" +
                 std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                 "\r\nContent-Length: " + std::to_string(body.size() - cut) + "\r\n",
             body.substr(cut))});
  const fs::path dest = root_ / L"sharp_fp16.onnx";
  const Outcome o = Download(server.port(), dest);
  ASSERT_TRUE(o.ok) << fs::path(o.text).string();
  EXPECT_TRUE(ReadBytes(dest) == body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string head = requests[1] + "\r\n";
  EXPECT_NE(head.find("\r\nRange: bytes=100000-\r\n"), std::string::npos) << head;
  // The tag comes from the first reply. With If-Range, a server whose file has changed sends it
  // whole, so parts of two different files are not joined.
  EXPECT_NE(head.find("\r\nIf-Range: \"w1\"\r\n"), std::string::npos) << head;
}

TEST_F(ModelDownloaderOverWinHttp, NotFoundLeavesAnExistingModelAlone) {
  // There is a single reply, so the expected error text depends on the 404 being taken as final
  // and not retried.
  LoopbackServer server({WithLength("404 Not Found", "gone")});
  const fs::path dest = root_ / L"sharp_fp16.onnx";
  // The stream below does not create folders, so this must come first. That stream is a temporary
  // and closes the file before the download starts.
  fs::create_directories(root_);
  { std::ofstream(dest, std::ios::binary) << "previous model"; }

  const Outcome o = Download(server.port(), dest);
  EXPECT_EQ(o.calls, 1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, L"HTTP error: 404");
  EXPECT_EQ(ReadBytes(dest), "previous model");
  EXPECT_FALSE(fs::exists(dest.wstring() + L".tmp"));
}

}  // namespace
}  // namespace quorvel
