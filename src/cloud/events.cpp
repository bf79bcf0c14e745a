#include "cloud/events.h"

#include <algorithm>

#include "net/websocket.h"
#include "raru/json.h"

namespace cloud {

namespace {

// A field of the wrong type makes the whole message undecodable, as an
// absent one does not.
bool readText(const raru::Json& obj, std::string_view key, std::string& out) {
  const raru::Json* v = raru::FindMember(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool readInt(const raru::Json& obj, std::string_view key, int64_t& out) {
  const raru::Json* v = raru::FindMember(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return true;
  }
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

}  // namespace

std::optional<Event> decodeEvent(std::string_view message) {
  auto j = raru::ParseJson(message);
  if (!j || !j->is_object()) return std::nullopt;
  Event e;
  if (!readText(*j, "type", e.Type) || !readInt(*j, "book", e.Book) ||
      !readInt(*j, "version", e.Version) || !readText(*j, "origin", e.Origin)) {
    return std::nullopt;
  }
  return e;
}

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
    if (failure.HttpStatus == 401) return std::unexpected(ErrSession());
    return std::unexpected(ws.error());
  }
  for (;;) {
    auto msg = (*ws)->Receive(ctx);
    if (!msg) {
      if ((*ws)->CloseCode() == 4001) return std::unexpected(ErrSession());
      return std::unexpected(msg.error());
    }
    auto e = decodeEvent(msg->Data);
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
    if (onOnline) onOnline(false);
    if (ctx.Canceled()) break;
    if (!r && IsSession(r.error())) return r;
    raru::Status slept = opts.Sleep ? opts.Sleep(ctx, pause) : ctx.Sleep(pause);
    if (!slept && ctx.Canceled()) break;
    // A passed deadline ends Listen too: nothing after it could succeed.
    if (!slept) return slept;
    pause = std::min(pause * 2, opts.MaxPause);
  }
  return ctx.Err();
}

}  // namespace cloud
