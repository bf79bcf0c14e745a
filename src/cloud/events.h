// The live event channel: one WebSocket connection to the service on which
// it announces that the connection is ready ("hello") and that a book
// changed ("changed"). The program only listens; changed data always comes
// as a whole-book download.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.h"
#include "raru/context.h"
#include "raru/error.h"
#include "wire/event.h"

namespace cloud {

// One message of the service (its JSON in wire/event.h).
using wire::Event;

// The channel's address for `base`: its leading "http" replaced by "ws",
// then "/api/ws", then "?book=<id>" when `book` is above 0.
std::string wsAddress(std::string_view base, int64_t book);

using EventFn = std::function<void(const Event&)>;
using OnlineFn = std::function<void(bool)>;

struct ListenOptions {
  std::chrono::milliseconds HandshakeTimeout{20000};
  int64_t MaxMessage = wire::kMaxEventBytes;  // bytes; a longer message ends the connection
  std::chrono::milliseconds FirstPause{1000};
  std::chrono::milliseconds MaxPause{30000};
  // Waits between connections; returns ctx.Err() when the context ended.
  // Empty means ctx.Sleep.
  std::function<raru::Status(const raru::Context&, std::chrono::milliseconds)> Sleep;
};

// One connection: handshake (Authorization always, User-Agent when set),
// then every decodable message to `onEvent` until reading fails; a "hello"
// calls onOnline(true) first. Gives ErrSession for a handshake refused with
// 401 or a close with code 4001, otherwise the failure that ended it (the
// context's error on cancellation). Runs on the caller's thread and calls
// the callbacks on it.
raru::Status listenOnce(const Client& c, const raru::Context& ctx, int64_t book,
                        const EventFn& onEvent, const OnlineFn& onOnline,
                        const ListenOptions& opts = {});

// Keeps a connection up until the context ends (giving its error) or the
// session is gone (ErrSession). After each connection onOnline(false) is
// called and the next one waits 1, 2, 4 … seconds, at most 30; the pause
// is never shortened again within one Listen. Reads the client's fields
// only, so the same client may serve other threads meanwhile.
raru::Status Listen(const Client& c, const raru::Context& ctx, int64_t book, const EventFn& onEvent,
                    const OnlineFn& onOnline, const ListenOptions& opts = {});

}  // namespace cloud
