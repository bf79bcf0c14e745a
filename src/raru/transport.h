// Transport: the one door to the network the ledger core and the cloud
// module are given. The core never opens a socket itself; the program passes
// it the Qt-based client of module `net`, tests may pass their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raru/context.h"
#include "raru/error.h"

namespace raru {

// Header lines in the order they are sent or were received. Names keep the
// spelling given; lookups ignore ASCII case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (ASCII case ignored), or an
// empty text when there is none.
inline std::string HeaderValue(const HttpHeaders& h, std::string_view name) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  for (const auto& [k, v] : h) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) same = lower(k[i]) == lower(name[i]);
    if (same) return v;
  }
  return {};
}

struct HttpRequest {
  std::string Method = "GET";
  // Absolute http:// or https:// address, query included, already encoded.
  std::string Url;
  // Sent once each, in this order. The transport adds only what the
  // protocol needs (Host, Content-Length, Connection), Accept-Encoding (see
  // AcceptGzip), and its library's defaults for User-Agent and
  // Accept-Language when the caller gives none; a non-empty body without a
  // Content-Type goes as "application/octet-stream".
  HttpHeaders Headers;
  // Sent as is; an empty body sends no body (and no Content-Type of its own).
  std::string Body;

  // The most body bytes (after gzip decoding) the caller will take; 0 means
  // no limit. An answer whose declared length or actual bytes go past it is
  // aborted at once and the call fails with "ответ сервера больше %d байт",
  // unless TruncateBody is set: then reading stops at the limit, the first
  // MaxBody bytes are given and Truncated is set in the answer.
  int64_t MaxBody = 0;
  bool TruncateBody = false;
  // For an answer whose status is outside 200..299: when above 0, at most
  // this many body bytes are read and the rest is dropped unread (Truncated
  // is set); MaxBody and TruncateBody do not apply to such an answer.
  int64_t MaxErrorBody = 0;

  // Asks for "Accept-Encoding: gzip" and, when the answer's Content-Encoding
  // is gzip, gives the body decoded (the headers stay as received, Decoded is
  // set). Malformed gzip fails the call with "неверные данные gzip: ...".
  // Without it the transport asks for no coding and gives the bytes as
  // received; a caller's own Accept-Encoding header is sent unchanged.
  bool AcceptGzip = false;
};

struct HttpResponse {
  int Status = 0;
  // Code and reason phrase, such as "503 Service Unavailable" (the code
  // alone when the server gave no phrase).
  std::string StatusLine;
  HttpHeaders Headers;
  std::string Body;
  bool Truncated = false;  // the body was cut at a limit the caller set
  bool Decoded = false;    // the body was gzip-decoded by the transport

  std::string Header(std::string_view name) const { return HeaderValue(Headers, name); }
};

// Attached by a transport to a failure that came before any byte of the
// request was written (a refused connection, an unknown host, a failed TLS
// handshake): the server cannot have acted on it.
struct NotSent : ErrorDetail {};

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends one request and reads the whole answer, blocking the calling
  // thread; any thread may call it, several at once.
  // Success: any HTTP status the server gave (a 404 is not a failure here).
  // Failure: the request could not be completed — no connection, name
  // resolution, TLS (certificates are always verified), a broken answer,
  // a body over the limit — with a Russian text; when the context was
  // cancelled or its deadline passed, the request is aborted at once and the
  // error is ctx.Err() (kinds Canceled / Deadline).
  [[nodiscard]] virtual Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) = 0;
};

}  // namespace raru
