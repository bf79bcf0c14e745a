// WebSocket: a blocking client connection on Qt WebSockets, for channels on
// which the service announces things. The socket lives on a thread of its own;
// one caller thread at a time receives, any thread may Abort().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "raru/context.h"
#include "raru/error.h"
#include "raru/transport.h"

namespace net {

struct WsOptions {
  // ws:// or wss:// address, query included.
  std::string Url;
  // Extra headers of the opening handshake, sent as given.
  raru::HttpHeaders Headers;
  // A limit on the opening handshake only (with the caller's context).
  std::chrono::milliseconds HandshakeTimeout{20000};
  // The longest message taken, in bytes; 0 means no limit. A longer one ends
  // the connection and Receive() fails with "сообщение больше %d байт".
  int64_t MaxMessage = 0;
  // PEM certificates trusted in addition to the system's store; certificate
  // verification is never switched off.
  std::vector<std::string> ExtraCaCertificatesPem;
};

struct WsMessage {
  std::string Data;
  bool Binary = false;
};

// Why a connection attempt failed, for callers that treat a refusal apart.
struct WsConnectFailure {
  // The HTTP status the server answered the handshake with instead of 101
  // (401, say); 0 when it never answered with one (no route, TLS, timeout,
  // cancellation).
  int HttpStatus = 0;
};

class WebSocket {
 public:
  // Opens the connection and completes the handshake, blocking until then.
  // Failure: the Russian reason ("%s: <reason>" with the host in front), or
  // ctx.Err() when the context ended first, or kind Deadline "истекло время
  // ожидания" when the handshake limit passed. `failure`, when given, is
  // filled on failure.
  [[nodiscard]] static raru::Result<std::unique_ptr<WebSocket>> Connect(
      const raru::Context& ctx, const WsOptions& opts, WsConnectFailure* failure = nullptr);

  // Drops the connection at once, without a closing handshake.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message, blocking until one arrives. Messages that arrived
  // before a close are still given first. Failure: the connection ended
  // (closed by the peer — CloseCode() then tells the code — lost, too long a
  // message, Abort()) or the context ended (ctx.Err()); after a failure
  // caused by the connection ending, every later call fails the same way.
  // A context failure leaves the connection open.
  [[nodiscard]] raru::Result<WsMessage> Receive(const raru::Context& ctx);

  // Sends one text message; fails when the connection is gone.
  [[nodiscard]] raru::Status SendText(const raru::Context& ctx, const std::string& text);

  // The close code the peer sent (1000, 4001, ...), 0 while open or when the
  // connection ended without one.
  int CloseCode() const;

  // Closes with a closing handshake and `code`, waiting for the peer's
  // answer while the context lasts and at most 5 seconds; the socket is
  // dropped whatever happens.
  void Close(const raru::Context& ctx, int code = 1000);
  // Drops the connection at once; a Receive() blocked on another thread
  // fails. Safe to call more than once.
  void Abort();

 private:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
