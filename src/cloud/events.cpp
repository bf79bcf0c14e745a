/*
 * Keeps a WebSocket open to the service and passes what it decodes to the caller's callbacks.
 * Listen is the outer loop: it runs listenOnce, which dials, reads until something fails and
 * returns the reason, and then decides from that reason whether to stop or to pause and dial
 * again. The pause is the only thing carried from one connection to the next.
 */
#include "cloud/events.h"

#include <algorithm>

#include "net/websocket.h"
#include "wire/texts.h"

namespace cloud {

std::string wsAddress(std::string_view base, int64_t book) {
  std::string url(base);
  if (url.starts_with("http")) url.replace(0, 4, "ws");
  url += "/api/ws";
  if (book > 0) url += "?book=" + std::to_string(book);
  return url;
}

raru::Status listenOnce(const Client& c, const raru::Context& ctx, int64_t book,
                        const EventFn& onEvent, const OnlineFn& onOnline,
                        const ListenOptions& opts) {
  net::WsOptions wo;
  wo.Url = wsAddress(c.Base, book);
  wo.Headers.emplace_back("Authorization", "Bearer " + c.Token);
  if (!c.UserAgent.empty()) wo.Headers.emplace_back("User-Agent", c.UserAgent);
  wo.HandshakeTimeout = opts.HandshakeTimeout;
  wo.MaxMessage = opts.MaxMessage;

  net::WsConnectFailure failure;
  auto ws = net::WebSocket::Connect(ctx, wo, &failure);
  if (!ws) {
    // Translated to the session error because Listen gives up on that one, while it retries other
    // connection failures.
    if (failure.HttpStatus == 401) return std::unexpected(ErrSession());
    return std::unexpected(ws.error());
  }
  for (;;) {
    auto msg = (*ws)->Receive(ctx);
    if (!msg) {
      if ((*ws)->CloseCode() == wire::kSessionGoneCode) return std::unexpected(ErrSession());
      return std::unexpected(msg.error());
    }
    auto e = wire::DecodeEvent(msg->Data);
    // A message that does not decode is skipped and the connection stays up.
    if (!e) continue;
    if (e->Type == "hello" && onOnline) onOnline(true);
    if (onEvent) onEvent(*e);
  }
  // The socket's destructor drops the connection without a closing handshake.
}

raru::Status Listen(const Client& c, const raru::Context& ctx, int64_t book, const EventFn& onEvent,
                    const OnlineFn& onOnline, const ListenOptions& opts) {
  std::chrono::milliseconds pause = opts.FirstPause;
  while (!ctx.Canceled()) {
    raru::Status r = listenOnce(c, ctx, book, onEvent, onOnline, opts);
    // Also reached when the handshake failed, so the callback can get false repeatedly with no
    // true in between.
    if (onOnline) onOnline(false);
    if (ctx.Canceled()) break;
    if (!r && IsSession(r.error())) return r;
    raru::Status slept = opts.Sleep ? opts.Sleep(ctx, pause) : ctx.Sleep(pause);
    if (!slept && ctx.Canceled()) break;
    // A passed deadline ends Listen too: nothing after it could succeed.
    if (!slept) return slept;
    // With the defaults the waits run 1000, 2000, 4000, 8000, 16000 ms; the next doubling, 32000,
    // is capped at 30000.
    pause = std::min(pause * 2, opts.MaxPause);
  }
  return ctx.Err();
}

}  // namespace cloud
