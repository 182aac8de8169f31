#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port unless one is given) for tests of
// the program's HTTP clients. It answers each connection from a table of scripted replies, one
// connection at a time, and stops by itself when destroyed or at the latest after its lifetime. A route may hold a sequence of replies (one
// per request, the last one repeated), and a reply may honour "Range: bytes=N-" as a server
// does: a 206 with the rest, unless an If-Range does not match its ETag or Last-Modified.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

class LocalHttpServer {
 public:
  struct Reply {
    std::string head;  // status line and headers, each ending in CRLF (the blank line is added)
    std::string body;
    // The body is sent up to this offset of the whole body, then the connection closes early.
    std::size_t bodyBytesToSend = std::string::npos;
    bool resetAfterBody = false;  // close with a reset instead of an orderly shutdown
    bool holdUntilReleased = false;
    // At this offset of the whole body, wait until released before sending the rest (a stalled
    // body).
    std::size_t holdAfterBodyBytes = std::string::npos;
    // From this offset on, one byte per trickleInterval (a body slower than any floor).
    std::size_t trickleAfterBodyBytes = std::string::npos;
    std::chrono::milliseconds trickleInterval{50};
    bool ranges = false;  // honour Range requests
  };

  static Reply Ok(std::string body, bool withLength = true) {
    Reply r;
    r.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (withLength) r.head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r.body = std::move(body);
    return r;
  }
  static Reply Status(int code, const std::string& reason) {
    Reply r;
    r.body = reason + "\n";
    r.head = "HTTP/1.1 " + std::to_string(code) + " " + reason +
             "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
             std::to_string(r.body.size()) + "\r\n";
    return r;
  }
  static Reply Redirect(const std::string& location) {
    Reply r = Status(302, "Found");
    r.head += "Location: " + location + "\r\n";
    return r;
  }

  // port 0: one the system picks. Not listening (port() 0) when the port is taken.
  explicit LocalHttpServer(std::uint16_t port = 0,
                           std::chrono::seconds lifetime = std::chrono::seconds(120))
      : lifetime_(lifetime) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ >= 0 && port != 0) {
      const int on = 1;
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~LocalHttpServer() {
    stop_ = true;
    Release();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void Route(const std::string& path, Reply reply) { Route(path, std::vector<Reply>{reply}); }
  // One reply per request in turn; the last one answers every later request.
  void Route(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(replies);
  }

  // Lets replies marked holdUntilReleased go out.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    releasedCv_.notify_all();
  }

  // The request heads received so far (request line and headers).
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Their bodies, in the same order.
  std::vector<std::string> Bodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }

  // The value of a request header in a head of Requests(), or empty.
  static std::string Header(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    std::size_t from = at + key.size();
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
  }

 private:

  void Serve() {
    const auto deadline = std::chrono::steady_clock::now() + lifetime_;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{listener_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      Answer(client);
    }
  }

  void Answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd pfd{client, POLLIN, 0};
      if (::poll(&pfd, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // A request body (Content-Length) is read whole and kept.
    const std::size_t headEnd = head.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::size_t length =
          std::strtoull(Header(head.substr(0, headEnd), "Content-Length").c_str(), nullptr, 10);
      while (head.size() < headEnd + 4 + length) {
        pollfd pfd{client, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(head.substr(headEnd + 4, length));
    }
    std::string path;
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) path = head.substr(sp1 + 1, sp2 - sp1 - 1);

    Reply reply = Status(404, "Not Found");
    {
      std::unique_lock<std::mutex> lock(mutex_);
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
      const auto it = routes_.find(path);
      if (it != routes_.end() && !it->second.empty()) {
        reply = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
      }
      if (reply.holdUntilReleased) {
        releasedCv_.wait_for(lock, lifetime_, [this] { return released_ || stop_; });
      }
    }
    std::size_t offset = 0;
    if (reply.ranges) offset = ApplyRange(head, reply);
    const std::string start = reply.head + "\r\n";
    const std::size_t bodyEnd =
        reply.bodyBytesToSend < reply.body.size() ? reply.bodyBytesToSend : reply.body.size();
    const std::size_t holdAt = std::max(offset, std::min(reply.holdAfterBodyBytes, bodyEnd));
    const std::size_t trickleAt = std::max(offset, std::min(reply.trickleAfterBodyBytes, bodyEnd));
    const std::size_t firstEnd = std::min(holdAt, trickleAt);
    bool sent = SendAll(client, start.data(), start.size()) &&
                SendAll(client, reply.body.data() + offset, firstEnd - offset);
    if (sent && trickleAt < bodyEnd && trickleAt <= holdAt) {
      for (std::size_t at = trickleAt; sent && at < bodyEnd && !stop_; ++at) {
        std::this_thread::sleep_for(reply.trickleInterval);
        sent = SendAll(client, reply.body.data() + at, 1);
      }
    } else if (sent && holdAt < bodyEnd) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        releasedCv_.wait_for(lock, lifetime_, [this] { return released_ || stop_; });
      }
      SendAll(client, reply.body.data() + holdAt, bodyEnd - holdAt);
    }
    if (reply.resetAfterBody) {
      linger hard{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
      ::shutdown(client, SHUT_WR);
      // Let the client see the whole reply before the socket goes away.
      while (true) {
        pollfd pfd{client, POLLIN, 0};
        if (::poll(&pfd, 1, 2000) <= 0 || ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
    ::close(client);
  }

  // Turns reply into a 206 for a "Range: bytes=N-" the reply can honour; the body's offset to
  // start from.
  static std::size_t ApplyRange(const std::string& request, Reply& reply) {
    const std::string range = Header(request, "Range");
    if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return 0;
    const std::size_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
    const std::string ifRange = Header(request, "If-Range");
    const std::string replyHead = "\r\n" + reply.head;
    if (!ifRange.empty() && ifRange != Header(replyHead, "ETag") &&
        ifRange != Header(replyHead, "Last-Modified")) {
      return 0;  // the file changed: the whole of it
    }
    if (from == 0 || from >= reply.body.size()) return 0;
    std::string head = "HTTP/1.1 206 Partial Content\r\n";
    std::size_t line = reply.head.find("\r\n") + 2;
    while (line < reply.head.size()) {
      const std::size_t end = reply.head.find("\r\n", line);
      const std::string header = reply.head.substr(line, end - line);
      if (header.rfind("Content-Length:", 0) != 0) head += header + "\r\n";
      line = end + 2;
    }
    head += "Content-Range: bytes " + std::to_string(from) + "-" +
            std::to_string(reply.body.size() - 1) + "/" + std::to_string(reply.body.size()) +
            "\r\nContent-Length: " + std::to_string(reply.body.size() - from) + "\r\n";
    reply.head = head;
    return from;
  }

  static bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::chrono::seconds lifetime_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable releasedCv_;
  bool released_ = false;
  std::map<std::string, std::vector<Reply>> routes_;
  std::vector<std::string> requests_;
  std::vector<std::string> bodies_;
};

// Points libcurl's proxy lookup past a proxy configured in the environment for 127.0.0.1.
inline void BypassProxyForLoopback() {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

}  // namespace quorvel::test
