#include "server/http_front.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <cstdio>
#include <string>

#include "raru/json.h"
#include "wire/event.h"
#include "wire/texts.h"

namespace skyfold {

namespace {

// Hands each new connection to the HTTP server with a guard already in
// place; one over a cap is answered 503 and never reaches the server.
class GuardedTcpServer : public QTcpServer {
 public:
  GuardedTcpServer(std::function<bool(QTcpSocket*)> guard, QObject* parent)
      : QTcpServer(parent), guard_(std::move(guard)) {}

 protected:
  void incomingConnection(qintptr handle) override {
    auto* s = new QTcpSocket(this);
    if (!s->setSocketDescriptor(handle)) {
      delete s;
      return;
    }
    if (!guard_(s)) {
      QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
      return;
    }
    addPendingConnection(s);
  }

 private:
  std::function<bool(QTcpSocket*)> guard_;
};

// The same over TLS. The guard is in place from the accept on, before any
// byte of the handshake: the caps count a connection that never starts one,
// and the head deadline covers the handshake. (QSslServer would hold such a
// connection unguarded, and while enough of them wait it stops accepting.)
// A connection reaches the HTTP server once encrypted.
class GuardedSslServer : public QTcpServer {
 public:
  GuardedSslServer(std::function<bool(QTcpSocket*)> guard, QSslConfiguration conf, QObject* parent)
      : QTcpServer(parent), guard_(std::move(guard)), conf_(std::move(conf)) {}

 protected:
  void incomingConnection(qintptr handle) override {
    auto* s = new QSslSocket(this);
    s->setSslConfiguration(conf_);
    if (!s->setSocketDescriptor(handle)) {
      delete s;
      return;
    }
    // Until it is encrypted the socket is this server's to delete.
    auto handed = std::make_shared<bool>(false);
    QObject::connect(s, &QAbstractSocket::disconnected, s, [s, handed] {
      if (!*handed) s->deleteLater();
    });
    const bool admitted = guard_(s);
    QObject::connect(s, &QSslSocket::encrypted, this, [this, s, handed, admitted] {
      if (!admitted) return;  // its guard answers it
      *handed = true;
      addPendingConnection(s);
    });
    s->startServerEncryption();
  }

 private:
  std::function<bool(QTcpSocket*)> guard_;
  QSslConfiguration conf_;
};

const char* reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

const char* methodName(QHttpServerRequest::Method m) {
  using M = QHttpServerRequest::Method;
  switch (m) {
    case M::Get:
      return "GET";
    case M::Put:
      return "PUT";
    case M::Delete:
      return "DELETE";
    case M::Post:
      return "POST";
    case M::Head:
      return "HEAD";
    case M::Options:
      return "OPTIONS";
    case M::Patch:
      return "PATCH";
    case M::Connect:
      return "CONNECT";
    case M::Trace:
      return "TRACE";
    default:
      return "UNKNOWN";
  }
}

void writeReply(QHttpServerResponder& responder, const Reply& r) {
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(r.Status));
  for (const auto& [k, v] : r.Headers) {
    responder.writeHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
  }
  if (r.Status != 304) {
    responder.writeHeader("Content-Length", QByteArray::number(qint64(r.Body.size())));
  }
  responder.writeBody(r.Body.data(), static_cast<qint64>(r.Body.size()));
}

// The head of an answer written after handleRequest returned, as
// writeReply would write it; the body follows as it is.
std::string replyHead(const Reply& r, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " " + reasonOf(r.Status) + "\r\n";
  for (const auto& [k, v] : r.Headers) out += k + ": " + v + "\r\n";
  if (r.Status != 304) out += "Content-Length: " + std::to_string(r.Body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  return out + "\r\n";
}

}  // namespace

namespace {

// Clients send nothing on the channel; anything larger is not ours.
constexpr qint64 kMaxIncoming = wire::kMaxEventBytes;
// Threads for the requests on books: enough for many books at once, each
// mostly waiting for its disk.
constexpr int kBookThreads = 32;

std::string eventText(const char* type, int64_t book, int64_t version, const std::string& origin) {
  return wire::EncodeEvent(wire::Event{type, book, version, origin});
}

std::string headerOf(const QHttpServerRequest& request, std::string_view name) {
  for (const auto& [k, v] : request.headers()) {
    if (LowerAscii(k.toStdString()) == LowerAscii(name)) return v.toStdString();
  }
  return {};
}

}  // namespace

HttpFront::HttpFront(Service& svc, FrontLimits limits, QObject* parent)
    : QAbstractHttpServer(parent),
      svc_(svc),
      limits_(limits),
      // Two hashes at a time leave the processor to everyone else.
      pool_(std::make_unique<WorkPool>(2, 64)),
      // A book's request mostly waits for its file to reach the disk; one
      // waiting request per connection at most.
      bookPool_(
          std::make_unique<WorkPool>(kBookThreads, static_cast<size_t>(limits_.MaxConnections))) {
  QObject::connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
                   [this] { acceptWebSockets(); });
  // Requests end on the pools' threads; the event connections live here.
  svc_.OnNotice = [this](const Notice& n) {
    QMetaObject::invokeMethod(
        this, [this, n] { notice(n); }, Qt::QueuedConnection);
  };
  sessionTimer_.setInterval(limits_.SessionCheck);
  QObject::connect(&sessionTimer_, &QTimer::timeout, this, [this] {
    closeWhere([this](const Listener& l) { return !svc_.SessionLive(l.TokenHash); });
  });
  sessionTimer_.start();
}

HttpFront::~HttpFront() {
  pool_.reset();
  bookPool_.reset();
  svc_.OnNotice = nullptr;
}

bool HttpFront::guard(QTcpSocket* s, bool tls) {
  std::string addr = s->peerAddress().toString().toStdString();
  bool admitted = table_.Admit(addr);
  new ConnGuard(
      s, limits_, table_, addr, admitted, tls, [this](const Head& h) { return judge(h); },
      [this] { bookUploads_--; });
  return admitted;
}

Verdict HttpFront::judge(const Head& h) {
  Verdict v;
  BodyKind kind = BodyKindOf(h.Method, h.Path());
  v.Limit = limits_.MaxSmallBody;
  if (kind == BodyKind::Small || h.ContentLength <= limits_.MaxSmallBody) return v;
  // A large body is read only for a live session: before sign-in nobody
  // gets to make the service hold megabytes.
  if (!svc_.SessionOf(h.Value("authorization"))) {
    v.Refusal = HeadRefusal{401, "Unauthorized", wire::kNoSession};
    return v;
  }
  if (kind == BodyKind::Json) {
    v.Limit = limits_.MaxJsonBody;
    return v;
  }
  v.Limit = limits_.MaxBookBody;
  if (h.ContentLength > limits_.MaxJsonBody && h.ContentLength <= v.Limit) {
    if (bookUploads_ >= limits_.MaxBookUploads) {
      v.Refusal =
          HeadRefusal{503, "Service Unavailable", "сервер принимает другие книги, повторите позже"};
      v.RetryAfter = 5;
      return v;
    }
    bookUploads_++;
    v.BookSlot = true;
  }
  return v;
}

std::string HttpFront::peerOf(QTcpSocket* s, const Request& req) const {
  QHostAddress peer = s->peerAddress();
  if (proxy_ && peer.isEqual(*proxy_, QHostAddress::TolerantConversion)) {
    std::string fwd = req.Header("X-Forwarded-For");
    size_t comma = fwd.rfind(',');
    std::string last = comma == std::string::npos ? fwd : fwd.substr(comma + 1);
    while (!last.empty() && last.front() == ' ') last.erase(last.begin());
    while (!last.empty() && last.back() == ' ') last.pop_back();
    if (!last.empty()) return last;
  }
  return peer.toString().toStdString();
}

void HttpFront::defer(WorkPool& pool, Request req, QTcpSocket* socket, bool close) {
  ConnGuard* g = ConnGuard::Of(socket);
  QPointer<QTcpSocket> alive(socket);
  if (g) g->BeginDeferred();
  auto finish = [this, alive, close](const Reply& r) {
    // The socket may be gone; then the answer has nobody to go to.
    if (!alive || alive->state() != QAbstractSocket::ConnectedState) return;
    if (ConnGuard* g = ConnGuard::Of(alive)) g->EndDeferred();
    std::string head = replyHead(r, close);
    alive->write(head.data(), static_cast<qint64>(head.size()));
    if (r.Status != 304) alive->write(r.Body.data(), static_cast<qint64>(r.Body.size()));
    if (close) alive->disconnectFromHost();
  };
  bool queued = pool.Submit([this, req = std::move(req), finish] {
    Reply r = svc_.Handle(req);
    QMetaObject::invokeMethod(
        this, [finish, r = std::move(r)] { finish(r); }, Qt::QueuedConnection);
  });
  if (!queued) {
    Reply r = ErrorReply(503, "сервер занят, повторите позже");
    r.Headers.emplace_back("Retry-After", "2");
    finish(r);
  }
}

std::optional<Reply> HttpFront::admit(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (request.url().path() != "/api/ws") return ErrorReply(404, "нет такого адреса");
  auto caller = svc_.SessionOf(headerOf(request, "Authorization"));
  if (!caller) return ErrorReply(401, wire::kNoSession);
  Listener l{caller->User, 0, caller->TokenHash};
  auto query = ParseQuery(request.url().query(QUrl::FullyEncoded).toStdString());
  for (const auto& [k, v] : query) {
    if (k != "book") continue;
    auto id = parseID(v);
    // Someone else's book answers exactly like one that does not exist.
    if (!id || !svc_.BookVersion(caller->User, *id)) return ErrorReply(404, "книга не найдена");
    l.Book = *id;
    break;
  }
  admitted_[Peer(socket->peerAddress().toString(), socket->peerPort())] = std::move(l);
  return std::nullopt;
}

void HttpFront::acceptWebSockets() {
  while (hasPendingWebSocketConnections()) {
    QWebSocket* ws = nextPendingWebSocketConnection().release();
    if (ws == nullptr) break;
    ws->setParent(this);
    auto it = admitted_.find(Peer(ws->peerAddress().toString(), ws->peerPort()));
    if (it == admitted_.end()) {
      // Not one handleRequest let through: never keep it.
      ws->abort();
      ws->deleteLater();
      continue;
    }
    Listener l = std::move(it->second);
    admitted_.erase(it);
    ws->setMaxAllowedIncomingMessageSize(kMaxIncoming);
    ws->setMaxAllowedIncomingFrameSize(kMaxIncoming);
    QObject::connect(ws, &QWebSocket::disconnected, this, [this, ws] {
      listeners_.erase(ws);
      ws->deleteLater();
    });
    int64_t version = 0;
    if (l.Book > 0) {
      auto v = svc_.BookVersion(l.User, l.Book);
      if (!v) {
        ws->abort();
        ws->deleteLater();
        continue;
      }
      version = *v;
    }
    listeners_[ws] = l;
    ws->sendTextMessage(QString::fromStdString(eventText("hello", l.Book, version, "")));
  }
}

void HttpFront::notice(const Notice& n) {
  if (n.Kind == Notice::Type::SessionEnded) {
    closeWhere([&](const Listener& l) { return l.TokenHash == n.TokenHash; });
    return;
  }
  int64_t& newest = announced_[n.Book];
  if (n.Version <= newest) return;
  newest = n.Version;
  QString text = QString::fromStdString(eventText("changed", n.Book, n.Version, n.Origin));
  for (const auto& [ws, l] : listeners_) {
    if (l.User == n.Owner && (l.Book == 0 || l.Book == n.Book)) ws->sendTextMessage(text);
  }
}

void HttpFront::closeWhere(const std::function<bool(const Listener&)>& gone) {
  std::vector<QWebSocket*> closing;
  for (const auto& [ws, l] : listeners_) {
    if (gone(l)) closing.push_back(ws);
  }
  for (QWebSocket* ws : closing) {
    // No more events once the session is gone, even before the close is done.
    listeners_.erase(ws);
    ws->close(static_cast<QWebSocketProtocol::CloseCode>(wire::kSessionGoneCode),
              QStringLiteral("сеанс завершён"));
  }
}

raru::Result<quint16> HttpFront::Listen(const QHostAddress& addr, quint16 port,
                                        const std::optional<TlsFiles>& tls) {
  QTcpServer* tcp = nullptr;
  auto guardPlain = [this](QTcpSocket* s) { return guard(s, false); };
  if (tls) {
    auto pem = [](const std::string& path) -> raru::Result<QByteArray> {
      QFile f(QString::fromStdString(path));
      if (!f.open(QIODevice::ReadOnly)) {
        return raru::Fail("не удалось прочитать " + path + ": " + f.errorString().toStdString());
      }
      return f.readAll();
    };
    auto certPem = pem(tls->CertFile);
    if (!certPem) return std::unexpected(certPem.error());
    auto keyPem = pem(tls->KeyFile);
    if (!keyPem) return std::unexpected(keyPem.error());
    QList<QSslCertificate> chain = QSslCertificate::fromData(*certPem, QSsl::Pem);
    if (chain.isEmpty()) return raru::Fail(tls->CertFile + ": нет сертификата в формате PEM");
    QSslKey key(*keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(*keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) return raru::Fail(tls->KeyFile + ": нет закрытого ключа в формате PEM");
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(chain.front());
    if (chain.size() > 1) conf.setLocalCertificateChain(chain);
    conf.setPrivateKey(key);
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients sign in with passwords
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    tcp = new GuardedSslServer([this](QTcpSocket* s) { return guard(s, true); }, conf, this);
  } else {
    tcp = new GuardedTcpServer(guardPlain, this);
  }
  if (!tcp->listen(addr, port)) {
    std::string why = tcp->errorString().toStdString();
    delete tcp;
    return raru::Fail("не удалось открыть порт " + std::to_string(port) + " на " +
                      addr.toString().toStdString() + ": " + why);
  }
  bind(tcp);
  return tcp->serverPort();
}

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // An exception escaping a handler would abort the whole server.
  try {
    if (LowerAscii(headerOf(request, "Upgrade")) == "websocket") {
      // Returning true hands the socket to the WebSocket server; false makes
      // Qt call missingHandler, which answers the refusal.
      refusal_ = admit(request, socket);
      return !refusal_;
    }
    if (ConnGuard* g = ConnGuard::Of(socket); g && g->Deferred()) {
      // A second request before the first was answered: not ours to order.
      socket->abort();
      return true;
    }
    Request req;
    req.Method = methodName(request.method());
    QUrl url = request.url();
    req.Path = url.path(QUrl::FullyEncoded).toStdString();
    req.Query = ParseQuery(url.query(QUrl::FullyEncoded).toStdString());
    for (const auto& [k, v] : request.headers())
      req.Headers.emplace_back(k.toStdString(), v.toStdString());
    QByteArray body = request.body();
    req.Body.assign(body.constData(), static_cast<size_t>(body.size()));
    req.Peer = peerOf(socket, req);
    const bool close = LowerAscii(headerOf(request, "Connection")) == "close";
    // The slow ones, off the event loop: a password hash, making or
    // checking a whole book, and anything on one book, which may wait for
    // the book's other requests.
    if (req.Method == "POST" &&
        (req.Path == "/api/login" || req.Path == "/api/books" || req.Path == "/api/books/import")) {
      defer(*pool_, std::move(req), socket, close);
      return true;
    }
    if (req.Path.starts_with("/api/books/") && req.Path != "/api/books/import") {
      defer(*bookPool_, std::move(req), socket, close);
      return true;
    }
    Reply r = svc_.Handle(req);
    {
      QHttpServerResponder responder = makeResponder(request, socket);
      writeReply(responder, r);
    }
    // The HTTP server keeps every connection open; a client that asked for
    // the end of it would otherwise wait for the idle limit.
    if (close) socket->disconnectFromHost();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skyfold-server: %s\n", e.what());
    QHttpServerResponder responder = makeResponder(request, socket);
    writeReply(responder, ErrorReply(500, "внутренняя ошибка сервера"));
  } catch (...) {
    QHttpServerResponder responder = makeResponder(request, socket);
    writeReply(responder, ErrorReply(500, "внутренняя ошибка сервера"));
  }
  return true;
}

void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  try {
    const bool handshake = refusal_.has_value();
    Reply r = refusal_ ? std::move(*refusal_) : ErrorReply(404, "нет такого адреса");
    refusal_.reset();
    {
      QHttpServerResponder responder = makeResponder(request, socket);
      writeReply(responder, r);
    }
    // A refused handshake has left the guard's checks: it must not stay.
    if (handshake) socket->disconnectFromHost();
  } catch (...) {
  }
}

}  // namespace skyfold
