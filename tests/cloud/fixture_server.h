// A tiny HTTP server on 127.0.0.1 that answers every request with the next
// canned reply and records what it was sent: for the answers the real
// service never gives (odd statuses, broken gzip, missing headers).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/handler_server.h"

namespace testutil {

using Seen = HRequest;

class FixtureServer {
 public:
  // The raw bytes of the next answer (status line, headers, body).
  void Reply(std::string raw) {
    std::lock_guard l(mu_);
    replies_.push_back(std::move(raw));
  }
  // A well-formed answer with Content-Length and Connection: close.
  void Reply(const std::string& statusLine, const std::vector<std::string>& headers,
             const std::string& body) {
    std::string raw = "HTTP/1.1 " + statusLine + "\r\n";
    for (auto& h : headers) raw += h + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    Reply(raw + body);
  }

  std::vector<Seen> Requests() { return server_.Requests(); }
  std::string Base() const { return server_.Base(); }

 private:
  // A request with no canned reply left gets a 500.
  HReply next() {
    std::lock_guard l(mu_);
    if (replies_.empty()) return HReply{500, "Internal Server Error", {}, ""};
    HReply r{.Raw = std::move(replies_.front())};
    replies_.pop_front();
    return r;
  }

  std::mutex mu_;
  std::deque<std::string> replies_;
  // Last, so that it stops before the replies it reads go away.
  HandlerServer server_{[this](const HRequest&) { return next(); }};
};

}  // namespace testutil
