// HttpClient: the program's blocking HTTP client on Qt Network. It owns one
// QNetworkAccessManager on a thread of its own, so connections (and verified
// TLS sessions) are reused across the calls of one client; any thread may
// call Do() and block while that thread does the work.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "raru/transport.h"

namespace net {

struct HttpOptions {
  // A limit on each whole request, from sending to the last body byte, on
  // top of the caller's context; 0 means none. Passing it fails with the
  // deadline error of the context (kind Deadline).
  std::chrono::milliseconds RequestTimeout{0};
  // PEM certificates trusted in addition to the system's trust store (a
  // private test server, say). Verification itself is never switched off.
  std::vector<std::string> ExtraCaCertificatesPem;
};

class HttpClient final : public raru::Transport {
 public:
  explicit HttpClient(HttpOptions opts = {});
  // Aborts whatever is still running and stops the client's thread; no
  // Do() may be in progress on another thread.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // See raru::Transport::Do. Redirects are followed only within the same
  // scheme, host and port (at most 10), so headers such as Authorization
  // never travel to another server; any other 3xx is given as the answer.
  // A followed redirect leaves no trace: status, headers and body are the
  // last server's answer alone. A 303, or a 301/302 to a POST, goes on as
  // a GET without the body.
  // A header whose name is not a single token or whose value holds a line
  // break or NUL is refused unsent ("неверный заголовок запроса «name»"),
  // as is a method with blanks. No cookies are kept or sent. Network failures read "<host>:
  // <reason>" and have kind Offline.
  [[nodiscard]] raru::Result<raru::HttpResponse> Do(const raru::Context& ctx,
                                                    const raru::HttpRequest& req) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
