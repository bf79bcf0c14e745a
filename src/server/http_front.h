// The HTTP side of skyfold-server on Qt HttpServer: every request is turned
// into a skyfold::Request, answered by the Service and written back. The
// short ones (the book list, sign-out) are answered at once on the
// event-loop thread; the sign-in (a password hash) and the making of a book
// run on a small pool of their own, and every request on one book on
// another, so that edits of different books go on side by side. Connections are guarded
// (conn_guard.h): counted and capped overall and per address, heads with a deadline, bodies limited
// by route before they are buffered (large ones only with a live session).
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
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "raru/error.h"
#include "server/conn_guard.h"
#include "server/service.h"
#include "server/work_pool.h"

class QTcpServer;
class QWebSocket;

namespace skyfold {

// TLS material for HttpFront::Listen: PEM files of the certificate (its
// chain may follow it) and of the private key.
struct TlsFiles {
  std::string CertFile;
  std::string KeyFile;
};

// Lives on the thread of the event loop that runs it; it sets svc.OnNotice
// for its lifetime, so `svc` must outlive it.
class HttpFront : public QAbstractHttpServer {
 public:
  HttpFront(Service& svc, FrontLimits limits = {}, QObject* parent = nullptr);
  ~HttpFront() override;

  // Starts accepting on addr:port (port 0 picks a free one); gives the port.
  // With `tls` every connection is HTTPS (and WSS); a certificate or key
  // that cannot be read fails here, before anything listens.
  [[nodiscard]] raru::Result<quint16> Listen(const QHostAddress& addr, quint16 port,
                                             const std::optional<TlsFiles>& tls = std::nullopt);
  // Connections from this address are a reverse proxy's: the client's own
  // address, for the sign-in throttle, is the last one it adds to
  // "X-Forwarded-For".
  void TrustProxy(const QHostAddress& proxy) { proxy_ = proxy; }
  int OpenConnections() const { return table_.Open(); }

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
  // Attaches a guard to a new connection (counting it); false when it is
  // over a cap and will be answered 503.
  bool guard(QTcpSocket* s, bool tls);
  Verdict judge(const Head& h);
  // Answers `req` on `pool`; the answer is written when it is ready.
  void defer(WorkPool& pool, Request req, QTcpSocket* socket, bool close);
  std::string peerOf(QTcpSocket* s, const Request& req) const;
  void closeWhere(const std::function<bool(const Listener&)>& gone);

  Service& svc_;
  FrontLimits limits_;
  ConnTable table_{limits_};
  int bookUploads_ = 0;  // book bodies being received
  std::optional<QHostAddress> proxy_;

  // Handshakes admitted but not yet taken over by the WebSocket server.
  std::map<Peer, Listener> admitted_;
  // The refusal of the handshake that handleRequest just turned down, for
  // missingHandler, which Qt calls right after it.
  std::optional<Reply> refusal_;
  std::map<QWebSocket*, Listener> listeners_;  // owned as children
  // The newest version announced of each book: the requests of one book
  // end one after the other, but their notices may reach this thread in
  // another order, and an older one then says nothing new.
  std::map<int64_t, int64_t> announced_;
  QTimer sessionTimer_;
  // Last, so that they are stopped first: their tasks reach the members above.
  std::unique_ptr<WorkPool> pool_;
  std::unique_ptr<WorkPool> bookPool_;
};

}  // namespace skyfold
