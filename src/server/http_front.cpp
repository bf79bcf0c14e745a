#include "server/http_front.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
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

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Watches the raw bytes of one connection ahead of the HTTP parser, which
// would otherwise buffer any request whole. It is connected to readyRead
// before the server, so it sees each chunk first (peeking, not reading).
class ConnGuard : public QObject {
 public:
  ConnGuard(QTcpSocket* s, const FrontLimits& limits) : QObject(s), s_(s), limits_(limits) {
    timer_.setSingleShot(true);
    timer_.setInterval(limits_.Idle);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (state_ != State::Pass) s_->disconnectFromHost();
    });
    QObject::connect(s_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    QObject::connect(s_, &QTcpSocket::bytesWritten, this, [this] {
      if (state_ != State::Pass) timer_.start();
    });
    timer_.start();
  }

 private:
  enum class State { Head, Body, Pass, Dead };

  void onReadyRead() {
    if (state_ == State::Pass || state_ == State::Dead) return;
    timer_.start();
    QByteArray chunk = s_->peek(s_->bytesAvailable());
    feed(std::string_view(chunk.constData(), static_cast<size_t>(chunk.size())));
  }

  void feed(std::string_view data) {
    while (!data.empty() && (state_ == State::Head || state_ == State::Body)) {
      if (state_ == State::Body) {
        auto take =
            static_cast<int64_t>(data.size()) < left_ ? data.size() : static_cast<size_t>(left_);
        left_ -= static_cast<int64_t>(take);
        data.remove_prefix(take);
        if (left_ == 0) state_ = State::Head;
        continue;
      }
      size_t before = head_.size();
      size_t room = static_cast<size_t>(limits_.MaxHeaderBytes) + 4 - before;
      head_.append(data.substr(0, std::min(room, data.size())));
      size_t end = head_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (head_.size() >= static_cast<size_t>(limits_.MaxHeaderBytes) + 4) {
          refuse(431, "Request Header Fields Too Large", "слишком большие заголовки запроса");
        }
        return;
      }
      data.remove_prefix(end + 4 - before);
      if (!startBody(std::string_view(head_).substr(0, end))) return;
      head_.clear();
    }
  }

  // Reads the framing headers of one request; false when it was refused or
  // the connection leaves HTTP.
  bool startBody(std::string_view head) {
    int64_t length = 0;
    bool haveLength = false;
    size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string_view line = head.substr(
          pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
      pos = next;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = lowerAscii(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      if (name == "upgrade" && lowerAscii(value) == "websocket") {
        // A WebSocket handshake: the socket leaves the HTTP server's hands.
        // Any other upgrade is answered as plain HTTP, limits and all.
        state_ = State::Pass;
        timer_.stop();
        return false;
      }
      if (name == "transfer-encoding") {
        refuse(411, "Length Required", "нужен заголовок Content-Length");
        return false;
      }
      if (name == "content-length") {
        int64_t v = 0;
        bool digits = !value.empty() && value.size() <= 18;
        for (char c : value) digits = digits && c >= '0' && c <= '9';
        if (digits) v = std::stoll(std::string(value));
        if (!digits || (haveLength && v != length)) {
          refuse(400, "Bad Request", "неверный заголовок Content-Length");
          return false;
        }
        length = v;
        haveLength = true;
      }
    }
    if (length > limits_.MaxBodyBytes) {
      refuse(413, "Payload Too Large",
             "запрос больше " + std::to_string(limits_.MaxBodyBytes) + " байт");
      return false;
    }
    left_ = length;
    state_ = length > 0 ? State::Body : State::Head;
    return true;
  }

  void refuse(int status, const char* reason, const std::string& message) {
    state_ = State::Dead;
    Reply r = ErrorReply(status, message);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [k, v] : r.Headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(r.Body.size()) + "\r\nConnection: close\r\n\r\n";
    out += r.Body;
    s_->write(out.data(), static_cast<qint64>(out.size()));
    s_->flush();
    s_->disconnectFromHost();
  }

  QTcpSocket* s_;
  FrontLimits limits_;
  QTimer timer_;
  State state_ = State::Head;
  std::string head_;
  int64_t left_ = 0;
};

// Hands each new connection to the HTTP server with a guard already in place.
class GuardedTcpServer : public QTcpServer {
 public:
  GuardedTcpServer(FrontLimits limits, QObject* parent) : QTcpServer(parent), limits_(limits) {}

  QTcpSocket* nextPendingConnection() override {
    QTcpSocket* s = QTcpServer::nextPendingConnection();
    if (s) new ConnGuard(s, limits_);
    return s;
  }

 private:
  FrontLimits limits_;
};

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

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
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

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view item = q.substr(start, amp - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(formDecode(item), "");
      } else {
        out.emplace_back(formDecode(item.substr(0, eq)), formDecode(item.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return out;
}

namespace {

// Clients send nothing on the channel; anything larger is not ours.
constexpr qint64 kMaxIncoming = wire::kMaxEventBytes;

std::string eventText(const char* type, int64_t book, int64_t version, const std::string& origin) {
  return wire::EncodeEvent(wire::Event{type, book, version, origin});
}

std::string headerOf(const QHttpServerRequest& request, std::string_view name) {
  for (const auto& [k, v] : request.headers()) {
    if (lowerAscii(k.toStdString()) == lowerAscii(name)) return v.toStdString();
  }
  return {};
}

}  // namespace

HttpFront::HttpFront(Service& svc, FrontLimits limits, QObject* parent)
    : QAbstractHttpServer(parent), svc_(svc), limits_(limits) {
  QObject::connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
                   [this] { acceptWebSockets(); });
  svc_.OnNotice = [this](const Notice& n) { notice(n); };
  sessionTimer_.setInterval(limits_.SessionCheck);
  QObject::connect(&sessionTimer_, &QTimer::timeout, this, [this] {
    closeWhere([this](const Listener& l) { return !svc_.SessionLive(l.TokenHash); });
  });
  sessionTimer_.start();
}

HttpFront::~HttpFront() { svc_.OnNotice = nullptr; }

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

raru::Result<quint16> HttpFront::Listen(const QHostAddress& addr, quint16 port) {
  auto* tcp = new GuardedTcpServer(limits_, this);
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
    if (lowerAscii(headerOf(request, "Upgrade")) == "websocket") {
      // Returning true hands the socket to the WebSocket server; false makes
      // Qt call missingHandler, which answers the refusal.
      refusal_ = admit(request, socket);
      return !refusal_;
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
    Reply r = svc_.Handle(req);
    {
      QHttpServerResponder responder = makeResponder(request, socket);
      writeReply(responder, r);
    }
    // The HTTP server keeps every connection open; a client that asked for
    // the end of it would otherwise wait for the idle limit.
    if (lowerAscii(req.Header("Connection")) == "close") socket->disconnectFromHost();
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
    Reply r = refusal_ ? std::move(*refusal_) : ErrorReply(404, "нет такого адреса");
    refusal_.reset();
    QHttpServerResponder responder = makeResponder(request, socket);
    writeReply(responder, r);
  } catch (...) {
  }
}

}  // namespace skyfold
