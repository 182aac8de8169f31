#pragma once
// What the libcurl transfers of this backend share: the library's one-time set-up, handles that
// clean up after themselves and the address of a request.
#include <curl/curl.h>

#include <mutex>
#include <string>

namespace quorvel::curl {

inline void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle {
  CURL* curl = curl_easy_init();
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  // False, the list as it was, when no memory is left.
  bool Add(const std::string& header) {
    curl_slist* next = curl_slist_append(list, header.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// "scheme://host:port" followed by `path` (UTF-8, starting with "/"); an IPv6 address is put
// in brackets.
inline std::string Url(bool secure, const std::string& host, unsigned port,
                       const std::string& path) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return std::string(secure ? "https://" : "http://") + (ipv6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port) + path;
}

}  // namespace quorvel::curl
