#include "server/conn_guard.h"

#include <sys/socket.h>

#include <QSslSocket>
#include <QTcpSocket>

#include "raru/json.h"

namespace skyfold {

bool ConnTable::Admit(const std::string& addr) {
  int& mine = byAddr_[addr];
  if (total_ >= limits_.MaxConnections || mine >= limits_.MaxConnectionsPerAddress) {
    if (mine == 0) byAddr_.erase(addr);
    return false;
  }
  mine++;
  total_++;
  return true;
}

bool ConnTable::StartTlsRefusal() {
  if (tlsRefusals_ >= limits_.MaxTlsRefusals) return false;
  tlsRefusals_++;
  return true;
}

void ConnTable::Release(const std::string& addr) {
  auto it = byAddr_.find(addr);
  if (it == byAddr_.end()) return;
  total_--;
  if (--it->second == 0) byAddr_.erase(it);
}

namespace {
constexpr const char* kGuardProperty = "skyfoldGuard";
}

ConnGuard::ConnGuard(QTcpSocket* s, const FrontLimits& limits, ConnTable& table, std::string addr,
                     bool admitted, bool awaitEncryption, Judge judge,
                     std::function<void()> releaseSlot)
    : QObject(s),
      s_(s),
      limits_(limits),
      table_(table),
      addr_(std::move(addr)),
      counted_(admitted),
      judge_(std::move(judge)),
      releaseSlot_(std::move(releaseSlot)) {
  s_->setProperty(kGuardProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    if (state_ == State::Pass) return;
    state_ = State::Dead;
    endRefusal();
    s_->abort();
  });
  if (!admitted) {
    const HeadRefusal busy{503, "Service Unavailable", "слишком много соединений, повторите позже"};
    auto* ssl = qobject_cast<QSslSocket*>(s_);
    if (awaitEncryption && ssl != nullptr) {
      if (!table_.StartTlsRefusal()) {
        // Closed from the event loop, once the TLS server is done with it.
        state_ = State::Dead;
        timer_.start(0);
        return;
      }
      refusing_ = true;
      // Its place is free again once it is gone, whoever ends it.
      QObject::connect(ssl, &QAbstractSocket::disconnected, this, [this] { endRefusal(); });
      QObject::connect(ssl, &QSslSocket::encrypted, this, [this, busy] { refuse(busy, 5); });
      timer_.start(limits_.HeadDeadline);
    } else {
      refuse(busy, 5);
    }
    return;
  }
  QObject::connect(s_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
  QObject::connect(s_, &QTcpSocket::bytesWritten, this, [this] {
    // A long answer to a slow reader is not idleness.
    if (state_ == State::Head && head_.empty()) armIdle();
  });
  // A new connection owes its first head (and its TLS handshake) at once.
  armHead();
}

void ConnGuard::endRefusal() {
  if (!refusing_) return;
  refusing_ = false;
  table_.EndTlsRefusal();
}

ConnGuard::~ConnGuard() {
  endRefusal();
  if (slot_ && releaseSlot_) releaseSlot_();
  if (counted_) table_.Release(addr_);
}

ConnGuard* ConnGuard::Of(QTcpSocket* s) {
  if (s == nullptr) return nullptr;
  return static_cast<ConnGuard*>(s->property(kGuardProperty).value<QObject*>());
}

void ConnGuard::BeginDeferred() {
  deferred_++;
  if (state_ == State::Head) timer_.stop();
}

void ConnGuard::EndDeferred() {
  if (--deferred_ == 0 && state_ == State::Head) armIdle();
}

void ConnGuard::armHead() { timer_.start(limits_.HeadDeadline); }
void ConnGuard::armIdle() { timer_.start(limits_.Idle); }

void ConnGuard::onReadyRead() {
  if (state_ == State::Pass || state_ == State::Dead) return;
  QByteArray chunk = s_->peek(s_->bytesAvailable());
  feed(std::string_view(chunk.constData(), static_cast<size_t>(chunk.size())));
}

void ConnGuard::feed(std::string_view data) {
  while (!data.empty() && (state_ == State::Head || state_ == State::Body)) {
    if (state_ == State::Body) {
      armIdle();
      auto take =
          static_cast<int64_t>(data.size()) < left_ ? data.size() : static_cast<size_t>(left_);
      left_ -= static_cast<int64_t>(take);
      data.remove_prefix(take);
      if (left_ == 0) endBody();
      continue;
    }
    if (deferred_ > 0) {
      // This client does not wait for an answer before its next request.
      refuse(HeadRefusal{400, "Bad Request", "следующий запрос до ответа на предыдущий"});
      return;
    }
    if (head_.empty()) armHead();
    size_t before = head_.size();
    size_t room = static_cast<size_t>(limits_.MaxHeaderBytes) + 4 - before;
    head_.append(data.substr(0, std::min(room, data.size())));
    size_t end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (head_.size() >= static_cast<size_t>(limits_.MaxHeaderBytes) + 4) {
        refuse(HeadRefusal{431, "Request Header Fields Too Large",
                           "слишком большие заголовки запроса"});
      }
      return;
    }
    data.remove_prefix(end + 4 - before);
    if (!startBody(std::string_view(head_).substr(0, end))) return;
    head_.clear();
  }
}

bool ConnGuard::startBody(std::string_view text) {
  // Blank lines before a request are allowed and skipped.
  while (text.starts_with("\r\n")) text.remove_prefix(2);
  auto parsed = ParseHead(text);
  if (auto* r = std::get_if<HeadRefusal>(&parsed)) {
    refuse(*r);
    return false;
  }
  const Head& h = std::get<Head>(parsed);
  if (AsksUpgrade(h)) {
    if (!IsWebSocketHandshake(h)) {
      refuse(HeadRefusal{400, "Bad Request", "смена протокола поддерживается только для /api/ws"});
      return false;
    }
    // The socket leaves the HTTP server's hands; the WebSocket server
    // limits it from here on.
    state_ = State::Pass;
    timer_.stop();
    return false;
  }
  Verdict v = judge_(h);
  if (v.Refusal) {
    refuse(*v.Refusal, v.RetryAfter);
    return false;
  }
  if (h.ContentLength > v.Limit) {
    refuse(HeadRefusal{413, "Payload Too Large",
                       "запрос больше " + std::to_string(v.Limit) + " байт"});
    return false;
  }
  slot_ = v.BookSlot;
  left_ = h.ContentLength;
  state_ = State::Body;
  if (left_ == 0) endBody();
  return true;
}

void ConnGuard::endBody() {
  state_ = State::Head;
  if (slot_) {
    slot_ = false;
    if (releaseSlot_) releaseSlot_();
  }
  armIdle();
}

void ConnGuard::WriteRefusal(QTcpSocket* s, const HeadRefusal& r, int retryAfter) {
  raru::Json j = raru::Json::object();
  j["error"] = r.Message;
  std::string body = j.dump();
  std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " " + r.Reason + "\r\n";
  out += "Content-Type: application/json; charset=utf-8\r\n";
  if (retryAfter > 0) out += "Retry-After: " + std::to_string(retryAfter) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  s->write(out.data(), static_cast<qint64>(out.size()));
  s->flush();
}

void ConnGuard::refuse(const HeadRefusal& r, int retryAfter) {
  state_ = State::Dead;
  // Qt's parser must not go on reading the refused request.
  QObject::disconnect(s_, &QTcpSocket::readyRead, nullptr, nullptr);
  WriteRefusal(s_, r, retryAfter);
  // Closed for writing only, and what the peer still sends is read and
  // dropped: closing with unread bytes would reset the connection, and the
  // peer could lose the answer. A peer that does not go, or goes on
  // sending, is not waited for.
  if (s_->bytesToWrite() == 0 && s_->socketDescriptor() >= 0 &&
      qobject_cast<QSslSocket*>(s_) == nullptr) {
    ::shutdown(static_cast<int>(s_->socketDescriptor()), SHUT_WR);
  } else {
    s_->disconnectFromHost();
  }
  QObject::connect(s_, &QTcpSocket::readyRead, this, [this] {
    drained_ += s_->readAll().size();
    if (drained_ > limits_.MaxSmallBody) s_->abort();
  });
  timer_.start(std::chrono::seconds(2));
}

}  // namespace skyfold
