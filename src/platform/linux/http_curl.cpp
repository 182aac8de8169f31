// HTTP GET through libcurl. Redirects are followed here rather than by libcurl so that the
// response handed to the caller is always the final one and an HTTPS transfer never continues
// over plain HTTP.
#include <curl/curl.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/text.h"

namespace quorvel {

namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 60;
// A transfer that moves no byte for this long has stalled and fails.
constexpr long kStallSeconds = 30;

struct Transfer {
  const HttpHandlers* handlers = nullptr;
  int redirectsLeft = kMaxRedirects;
  // State of the response being received.
  int status = 0;
  std::optional<std::string> contentLength;
  bool hasLocation = false;
  bool redirecting = false;  // this response is a redirect that will be followed
  bool responded = false;    // onResponse has been called
  bool stopped = false;      // a handler returned false
  bool tooManyRedirects = false;

  void BeginResponse() {
    status = 0;
    contentLength.reset();
    hasLocation = false;
  }
};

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

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' ||
                        s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool Respond(Transfer& t, int status, const std::optional<std::string>& contentLength) {
  t.responded = true;
  if (t.handlers->onResponse && !t.handlers->onResponse(status, contentLength)) {
    t.stopped = true;
    return false;
  }
  return true;
}

size_t OnHeader(char* buffer, size_t size, size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const size_t length = size * count;
  if (t.responded) return length;  // trailers of the final response
  const std::string_view line(buffer, length);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    t.BeginResponse();
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
      t.status = status;
    }
    return length;
  }
  const std::string_view content = Trim(line);
  if (content.empty()) {
    // End of one header block.
    if (t.status >= 100 && t.status < 200) return length;
    if (IsFollowedRedirect(t.status) && t.hasLocation) {
      t.redirecting = t.redirectsLeft > 0;
      t.tooManyRedirects = !t.redirecting;
      return t.redirecting ? length : 0;
    }
    return Respond(t, t.status, t.contentLength) ? length : 0;
  }
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = Trim(content.substr(0, colon));
  const std::string_view value = Trim(content.substr(colon + 1));
  if (EqualsNoCase(name, "content-length")) {
    t.contentLength = std::string(value);
  } else if (EqualsNoCase(name, "location") && !value.empty()) {
    t.hasLocation = true;
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const size_t length = size * count;
  if (t.redirecting) return length;  // the body of a redirect is not wanted
  if (!t.responded && !Respond(t, t.status, t.contentLength)) return 0;
  if (length == 0) return 0;
  if (t.handlers->onData && !t.handlers->onData(data, length)) {
    t.stopped = true;
    return 0;
  }
  return length;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle {
  CURL* curl = curl_easy_init();
  ~EasyHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

}  // namespace

HttpOutcome HttpGet(const HttpRequest& request, const HttpHandlers& handlers) {
  InitCurlOnce();
  EasyHandle easy;
  CURL* curl = easy.curl;
  if (curl == nullptr) return HttpOutcome::SessionFailed;

  const std::string host = Utf8FromWide(request.host);
  if (host.empty() || request.port == 0) return HttpOutcome::ConnectFailed;
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string url = request.secure ? "https://" : "http://";
  url += ipv6 ? "[" + host + "]" : host;
  url += ":" + std::to_string(request.port);
  url += request.path.empty() ? std::string("/") : Utf8FromWide(request.path);
  const std::string userAgent = Utf8FromWide(request.userAgent);

  Transfer transfer;
  transfer.handlers = &handlers;
  bool secure = request.secure;

  bool set = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK;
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
    transfer.BeginResponse();
    transfer.redirecting = false;
    const CURLcode rc = curl_easy_perform(curl);
    if (transfer.stopped) return HttpOutcome::Stopped;
    if (transfer.tooManyRedirects) return HttpOutcome::TooManyRedirects;
    if (transfer.redirecting) {
      char* location = nullptr;
      if (rc != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
          location == nullptr) {
        return HttpOutcome::SendFailed;
      }
      next = location;
      const bool nextSecure = StartsWithNoCase(next, "https://");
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
      if (rc != CURLE_OK) return HttpOutcome::SendFailed;
      long code = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      if (!Respond(transfer, static_cast<int>(code), transfer.contentLength)) {
        return HttpOutcome::Stopped;
      }
      return HttpOutcome::Complete;
    }
    return rc == CURLE_OK ? HttpOutcome::Complete : HttpOutcome::BodyFailed;
  }
}

}  // namespace quorvel
