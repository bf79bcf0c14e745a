// The HTTP side of skyfold-server on Qt HttpServer: every request is turned
// into a skyfold::Request, answered by the Service at once (on the event-loop
// thread) and written back. Connections are guarded: header and body sizes
// are limited before the request is buffered whole, and an idle connection is
// closed.
//
// It also runs the event channel, the WebSocket /api/ws?book={id}: the
// handshake is refused with 401 unless it carries a live session's bearer
// token and with 404 when the book is not the caller's; an accepted
// connection gets "hello" and then a "changed" event after every accepted
// change of that book (of every book of the caller when no book is named),
// and is closed with code 4001 once its session ends. No event is longer
// than 64 KiB: one whose client id would make it longer names no origin.
#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "raru/error.h"
#include "server/service.h"

class QTcpServer;
class QWebSocket;

namespace skyfold {

struct FrontLimits {
  int64_t MaxHeaderBytes = 64 * 1024;
  // The largest body of any request; the Service applies smaller limits per
  // endpoint. A larger Content-Length is refused before the body arrives.
  int64_t MaxBodyBytes = (256ll << 20) + 4096;
  std::chrono::milliseconds Idle{60000};
  // How often event connections are checked for an expired session (an
  // ended session is noticed at once).
  std::chrono::milliseconds SessionCheck{10000};
};

// Lives on the thread of the event loop that runs it; it sets svc.OnNotice
// for its lifetime, so `svc` must outlive it.
class HttpFront : public QAbstractHttpServer {
 public:
  HttpFront(Service& svc, FrontLimits limits = {}, QObject* parent = nullptr);
  ~HttpFront() override;

  // Starts accepting on addr:port (port 0 picks a free one); gives the port.
  [[nodiscard]] raru::Result<quint16> Listen(const QHostAddress& addr, quint16 port);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  // Who an event connection belongs to and what it listens to (book 0: all).
  struct Listener {
    int64_t User = 0;
    int64_t Book = 0;
    std::string TokenHash;
  };
  using Peer = std::pair<QString, quint16>;

  // Checks a WebSocket handshake; the refusal to answer it with, or none.
  std::optional<Reply> admit(const QHttpServerRequest& request, QTcpSocket* socket);
  void acceptWebSockets();
  void notice(const Notice& n);
  void closeWhere(const std::function<bool(const Listener&)>& gone);

  Service& svc_;
  FrontLimits limits_;
  // Handshakes admitted but not yet taken over by the WebSocket server.
  std::map<Peer, Listener> admitted_;
  // The refusal of the handshake that handleRequest just turned down, for
  // missingHandler, which Qt calls right after it.
  std::optional<Reply> refusal_;
  std::map<QWebSocket*, Listener> listeners_;  // owned as children
  QTimer sessionTimer_;
};

// The query of an encoded URL as decoded pairs, "+" read as a space.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view encoded);

}  // namespace skyfold
