// One short HTTP exchange through libcurl's easy interface, bounded by libcurl's own connect
// and total timeouts.
#include <curl/curl.h>

#include <string>

#include "platform/http_exchange.h"
#include "platform/linux/curl_common.h"
#include "platform/text.h"

namespace quorvel {
namespace {

// Collects the response body for OnBody. The limit is in bytes, and tooLong tells HttpExchange
// that the body was refused for its size.
struct Answer {
  std::string body;
  std::size_t limit = 0;
  bool tooLong = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
  auto& answer = *static_cast<Answer*>(userdata);
  const size_t length = size * count;
  // Tested before appending, so the body never grows past the limit: with a limit of 10 and 8
  // bytes held, 2 more fit, while 3 are refused whole. Returning 0 then makes libcurl abort.
  if (answer.body.size() + length > answer.limit) {
    answer.tooLong = true;
    return 0;
  }
  answer.body.append(data, length);
  return length;
}

// Both the connect timeout and the total timeout arrive as CURLE_OPERATION_TIMEDOUT and become
// Stalled. Codes not listed, such as an empty reply, count as SendFailed.
HttpOutcome OutcomeOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpOutcome::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpOutcome::Stalled;
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_RECV_ERROR:
      return HttpOutcome::BodyFailed;
    default:
      return HttpOutcome::SendFailed;
  }
}

}  // namespace

HttpExchangeResult HttpExchange(const HttpExchangeRequest& request) {
  curl::InitOnce();
  HttpExchangeResult result;
  curl::EasyHandle easy;
  if (easy.curl == nullptr) {
    result.outcome = HttpOutcome::SessionFailed;
    return result;
  }
  const std::string host = Utf8FromWide(request.host);
  // The path must already begin with a slash; unlike HttpGet, an empty one is refused rather than
  // replaced by "/".
  if (host.empty() || request.port == 0 || request.path.empty() || request.path[0] != L'/' ||
      request.method.empty()) {
    result.outcome = HttpOutcome::RequestFailed;
    return result;
  }
  const std::string url = curl::Url(false, host, request.port, Utf8FromWide(request.path));
  // Without an Expect header libcurl sends a body at once instead of waiting for a
  // "100 Continue" that a small service never sends.
  curl::HeaderList headers;
  bool set = headers.Add("Expect:");
  // A line break in the value would start another header, so such a content type is left out and
  // the exchange goes on without it.
  if (!request.contentType.empty() && request.contentType.find_first_of("\r\n") == std::string::npos) {
    set = set && headers.Add("Content-Type: " + request.contentType);
  }
  Answer answer;
  answer.limit = request.maxBodyBytes;
  CURL* curl = easy.curl;
  set = set && curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
  // The asterisk matches every host, so proxies named in the environment are bypassed.
  set = set && curl_easy_setopt(curl, CURLOPT_NOPROXY, "*") == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // Replaces only the method word; whether a body is sent depends on the POSTFIELDS options below.
  set = set && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
  // A GET without a body skips this. Other methods send even an empty body, with a length of 0.
  // libcurl does not copy the data, so request.body must stay unchanged until the transfer ends;
  // the explicit size lets it contain null bytes.
  if (!request.body.empty() || request.method != "GET") {
    set = set && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    set = set && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
  }
  // libcurl reads 0 as its default connect timeout here, and as no limit for the total timeout
  // below, which includes the connect time.
  set = set && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(request.connectTimeout.count())) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                                static_cast<long>(request.timeout.count())) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  set = set && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer) == CURLE_OK;
  if (!set) {
    result.outcome = HttpOutcome::RequestFailed;
    return result;
  }
  const CURLcode code = curl_easy_perform(curl);
  if (answer.tooLong) {
    result.outcome = HttpOutcome::BodyFailed;
    return result;
  }
  if (code != CURLE_OK) {
    result.outcome = OutcomeOf(code);
    return result;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Any HTTP status counts as Complete, so a 404 or an unfollowed 302 is for the caller to judge.
  // The body is handed over only on this path.
  result.outcome = HttpOutcome::Complete;
  result.status = static_cast<int>(status);
  result.body = std::move(answer.body);
  return result;
}

}  // namespace quorvel
