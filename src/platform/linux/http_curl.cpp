// HTTP GET through libcurl. Redirects are followed here rather than by libcurl so that the
// response handed to the caller is always the final one and an HTTPS transfer never continues
// over plain HTTP. The transfer runs in a multi handle polled in short steps, so that a cancel
// or a stall is noticed within a fraction of a second even while no byte arrives.
#include <curl/curl.h>

#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/linux/curl_common.h"
#include "platform/text.h"
#include "platform/transfer_watch.h"

namespace quorvel {

namespace {

// Redirects followed per HttpGet call; the eleventh one ends it with TooManyRedirects.
constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 60;
// How often a transfer that receives nothing looks at its cancel flag and its stall watch.
constexpr int kPollMilliseconds = 50;

// What OnHeader, OnBody, Perform and HttpGet share during one HttpGet call. The flags record why a
// transfer was ended, since libcurl reports a callback's refusal only as a general write error.
// The response fields start afresh for each response, while redirectsLeft and bodyBytes run on
// across redirects.
struct Transfer {
  // The three pointers are borrowed from HttpGet, whose arguments and locals outlive every Perform
  // call.
  const HttpHandlers* handlers = nullptr;
  const HttpRequest* request = nullptr;
  TransferWatch* watch = nullptr;
  int redirectsLeft = kMaxRedirects;
  // State of the response being received.
  HttpResponse response;
  bool hasLocation = false;
  bool redirecting = false;  // this response is a redirect that will be followed
  bool responded = false;    // onResponse has been called
  bool stopped = false;      // a handler returned false
  bool tooManyRedirects = false;
  bool cancelled = false;
  bool stalled = false;
  // Counts the final response only, because OnBody drops a redirect's body before counting. The
  // stall watch is given this running total.
  std::uint64_t bodyBytes = 0;

  // Runs at each status line, so that fields from an interim block such as 100 or 103 do not leak
  // into the response that follows it.
  void BeginResponse() {
    response = HttpResponse{};
    hasLocation = false;
  }

  // Whether to end the transfer now: cancelled, or stalled by the watch.
  bool MustEnd() {
    // The cancel flag is looked at first, so a transfer that is both cancelled and stalled counts
    // as cancelled. The results stay set for HttpGet to read after Perform returns.
    if (request->cancel != nullptr && request->cancel->load()) cancelled = true;
    if (!cancelled && watch->Stalled(TransferWatch::Clock::now(), bodyBytes)) stalled = true;
    return cancelled || stalled;
  }
};

// Folds ASCII letters only and ignores the locale, which is enough for header names and URL
// schemes.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Line ends are stripped from the back too, so the blank line that closes a header block becomes
// empty, which is what OnHeader tests for.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' ||
                        s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Other 3xx codes, such as 304, reach the caller as final responses.
bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool Respond(Transfer& t) {
  // Set before the handler runs, so onResponse is called at most once per HttpGet and OnHeader
  // ignores whatever header lines come later.
  t.responded = true;
  if (t.handlers->onResponse && !t.handlers->onResponse(t.response)) {
    t.stopped = true;
    return false;
  }
  return true;
}

// libcurl passes one complete header line per call, without a terminating null. Returning the
// length accepts the line; returning 0 makes libcurl abort the transfer, with the reason left in
// the Transfer flags.
size_t OnHeader(char* buffer, size_t size, size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const size_t length = size * count;
  if (t.responded) return length;  // trailers of the final response
  const std::string_view line(buffer, length);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    t.BeginResponse();
    // Reads the digits after the first space: "HTTP/1.1 206 Partial Content" gives 2, 20, then
    // 206. Stopping above 999 keeps a long run of digits from overflowing the int.
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
      t.response.status = status;
    }
    return length;
  }
  const std::string_view content = Trim(line);
  if (content.empty()) {
    // End of one header block.
    const int status = t.response.status;
    // An interim response: the final one follows with its own status line, so onResponse must
    // wait.
    if (status >= 100 && status < 200) return length;
    if (IsFollowedRedirect(status) && t.hasLocation) {
      // HttpGet lowers redirectsLeft after each hop. Once ten have been followed it is 0, so the
      // next redirect returns 0 here and aborts the transfer.
      t.redirecting = t.redirectsLeft > 0;
      t.tooManyRedirects = !t.redirecting;
      return t.redirecting ? length : 0;
    }
    return Respond(t) ? length : 0;
  }
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = Trim(content.substr(0, colon));
  const std::string_view value = Trim(content.substr(colon + 1));
  if (EqualsNoCase(name, "content-length")) {
    // Field values are kept as text, and a repeated field replaces the earlier value.
    t.response.contentLength = std::string(value);
  } else if (EqualsNoCase(name, "content-range")) {
    t.response.contentRange = std::string(value);
  } else if (EqualsNoCase(name, "etag")) {
    t.response.etag = std::string(value);
  } else if (EqualsNoCase(name, "last-modified")) {
    t.response.lastModified = std::string(value);
  } else if (EqualsNoCase(name, "location") && !value.empty()) {
    // Only the presence of a target is noted. HttpGet asks libcurl for the address, which resolves
    // a relative Location against the current URL.
    t.hasLocation = true;
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const size_t length = size * count;
  // Accepting the bytes lets the transfer finish with CURLE_OK, which HttpGet requires before it
  // follows the redirect.
  if (t.redirecting) return length;  // the body of a redirect is not wanted
  if (!t.responded && !Respond(t)) return 0;
  // Here 0 equals the length given, so libcurl does not take it as an abort.
  if (length == 0) return 0;
  if (t.handlers->onData && !t.handlers->onData(data, length)) {
    t.stopped = true;
    return 0;
  }
  t.bodyBytes += length;
  // Checked for each chunk as well, because one curl_multi_perform call may deliver several before
  // Perform's loop gets its turn.
  return t.MustEnd() ? 0 : length;
}

// curl_easy_perform in a multi handle, ended early when the transfer must end.
CURLcode Perform(CURL* easy, Transfer& t) {
  // Each hop gets its own multi handle. The easy handle belongs to HttpGet and keeps its options
  // and transfer information after it is removed.
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    // The transfer is over, either by itself or because a callback returned 0; its result code
    // arrives in the DONE message.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    // Covers the phases in which OnBody makes no check: connecting, waiting for headers, and
    // dropping a redirect's body.
    if (t.stopped || t.MustEnd()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early on socket activity, otherwise after 50 ms, so an idle transfer is checked
    // about twenty times a second.
    if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  // The easy handle must leave the multi handle before either is freed.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

HttpOutcome HttpGet(const HttpRequest& request, const HttpHandlers& handlers) {
  curl::InitOnce();
  curl::EasyHandle easy;
  CURL* curl = easy.curl;
  if (curl == nullptr) return HttpOutcome::SessionFailed;

  const std::string host = Utf8FromWide(request.host);
  if (host.empty() || request.port == 0) return HttpOutcome::ConnectFailed;
  const std::string url =
      curl::Url(request.secure, host, request.port,
                request.path.empty() ? std::string("/") : Utf8FromWide(request.path));
  const std::string userAgent = Utf8FromWide(request.userAgent);

  // Created once, before the loop, so that its state runs on across redirects instead of starting
  // again at each hop.
  TransferWatch watch(request.stallWindow, request.minBytesPerSecond,
                      TransferWatch::Clock::now());
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.request = &request;
  transfer.watch = &watch;
  // Whether the current hop uses HTTPS; updated with each redirect.
  bool secure = request.secure;

  curl::HeaderList headers;
  // An offset of 500 sends "Range: bytes=500-", everything from byte 500 on; 0 asks for the whole
  // resource without a Range header.
  if (request.rangeFrom > 0) {
    if (!headers.Add("Range: bytes=" + std::to_string(request.rangeFrom) + "-")) {
      return HttpOutcome::RequestFailed;
    }
    // Header values end at a line break: one in the validator would start another header.
    if (!request.ifRange.empty() && request.ifRange.find_first_of("\r\n") == std::string::npos &&
        !headers.Add("If-Range: " + request.ifRange)) {
      return HttpOutcome::RequestFailed;
    }
  }

  // Each option is set only if the ones before it succeeded, so one failure skips the rest and
  // returns before any connection is made.
  bool set = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  // With following off, libcurl offers the next address through CURLINFO_REDIRECT_URL, and the
  // loop below can check it first.
  set = set && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Without this, a proxy's reply to CONNECT would reach OnHeader and its 200 would be taken for
  // the server's response.
  set = set && curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
  set = set && (headers.list == nullptr ||
                curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK);
  set = set && curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpChunkSize)) ==
                   CURLE_OK;
  set = set && (userAgent.empty() ||
                curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK);
  set = set && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (!set) return HttpOutcome::RequestFailed;

  std::string next;
  for (;;) {
    // Clears what belongs to the previous hop; the options set above stay on the easy handle for
    // the next one.
    transfer.BeginResponse();
    transfer.redirecting = false;
    const CURLcode rc = Perform(curl, transfer);
    // The flags come before rc, which cannot tell a handler's stop from a cancel, a stall or a
    // refused redirect.
    if (transfer.stopped) return HttpOutcome::Stopped;
    if (transfer.cancelled) return HttpOutcome::Cancelled;
    if (transfer.stalled) return HttpOutcome::Stalled;
    if (transfer.tooManyRedirects) return HttpOutcome::TooManyRedirects;
    if (transfer.redirecting) {
      char* location = nullptr;
      if (rc != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
          location == nullptr) {
        return HttpOutcome::SendFailed;
      }
      // Copied, because the string belongs to the easy handle.
      next = location;
      const bool nextSecure = StartsWithNoCase(next, "https://");
      // From http, both http and https targets pass. Once a hop is HTTPS, secure stays true and an
      // http target ends the request.
      if (!nextSecure && (secure || !StartsWithNoCase(next, "http://"))) {
        return HttpOutcome::SendFailed;  // no downgrade from HTTPS, no other scheme
      }
      secure = nextSecure;
      --transfer.redirectsLeft;
      if (curl_easy_setopt(curl, CURLOPT_URL, next.c_str()) != CURLE_OK) {
        return HttpOutcome::RequestFailed;
      }
      continue;
    }
    if (!transfer.responded) {
      // No final header block was completed, so an error here means that no response was received.
      if (rc != CURLE_OK) return HttpOutcome::SendFailed;
      long code = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      transfer.response.status = static_cast<int>(code);
      if (!Respond(transfer)) {
        return HttpOutcome::Stopped;
      }
      return HttpOutcome::Complete;
    }
    // The caller has already been given the response, so a later error concerns the body.
    return rc == CURLE_OK ? HttpOutcome::Complete : HttpOutcome::BodyFailed;
  }
}

}  // namespace quorvel
