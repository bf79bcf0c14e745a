/*
 * Gives blocking callers a WebSocket client built on QWebSocket. The socket lives on a LoopThread,
 * where its signal handlers record the handshake, incoming messages and the end of the connection
 * under mu, then notify cv. Connect() and Receive() wait on cv for that state, while SendText(),
 * Close() and Abort() hand work to the loop. The first recorded end wins and later ones are
 * ignored. Handlers take mu themselves, so a caller must not hold it while waiting for the loop.
 */
#include "net/websocket.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "net/loop_thread.h"
#include "net/qt_errors.h"

namespace net {

using raru::Context;
using raru::Error;
using raru::Fail;
using raru::Result;

struct WebSocket::Impl {
  WsOptions opts;
  std::string host;
  LoopThread loop{"qmt-websocket"};
  QWebSocket* ws = nullptr;  // lives on loop

  mutable std::mutex mu;
  // Waiting with a stop token needs the _any variant; this is how canceling a context wakes the
  // waiter.
  std::condition_variable_any cv;
  bool opened = false;          // guarded by mu: the handshake completed
  bool ended = false;           // guarded by mu: the connection is gone
  std::optional<Error> endErr;  // guarded by mu
  int closeCode = 0;            // guarded by mu
  int refusedStatus = 0;        // guarded by mu
  std::deque<WsMessage> queue;  // guarded by mu

  // loop only
  QString lastError;
  QString sslText;
  bool tooBig = false;
  bool peerClosed = false;

  // Messages that arrive after the end are dropped, while those queued before it stay for
  // Receive().
  void push(WsMessage m) {
    std::lock_guard lock(mu);
    if (ended) return;
    queue.push_back(std::move(m));
    cv.notify_all();
  }

  // Marks the connection gone with `why`, unless it already is.
  void end(Error why, int code) {
    std::lock_guard lock(mu);
    if (ended) return;
    ended = true;
    endErr = std::move(why);
    closeCode = code;
    cv.notify_all();
  }

  // Runs on the loop, both for the disconnected signal and for an error before the handshake
  // completed. It picks the reason from what earlier handlers left in tooBig, peerClosed,
  // lastError and sslText. The close code stays 0 unless peerClosed is set and tooBig is not.
  void onDisconnected() {
    int code = 0;
    Error why;
    if (tooBig) {
      why = Error(host + ": сообщение больше " + std::to_string(opts.MaxMessage) + " байт");
    } else if (peerClosed) {
      code = static_cast<int>(ws->closeCode());
      why = Error(host + ": сервер закрыл соединение (код " + std::to_string(code) + ")",
                  raru::ErrorKind::Offline);
    } else {
      std::string detail = lastError.isEmpty() ? "" : " (" + lastError.toStdString() + ")";
      why = Error(host + ": соединение потеряно" + detail, raru::ErrorKind::Offline);
    }
    bool wasOpen;
    {
      std::lock_guard lock(mu);
      wasOpen = opened;
    }
    if (!wasOpen) {
      // The handshake never completed: say why in the connect error.
      static const QRegularExpression status(QStringLiteral("status code: (\\d{3})"));
      // The HTTP status is read out of Qt's error text: "status code: 403" gives refusedStatus
      // 403, and text without the pattern leaves it unchanged.
      auto m = status.match(lastError);
      std::lock_guard lock(mu);
      if (m.hasMatch()) {
        refusedStatus = m.captured(1).toInt();
      }
    }
    if (!wasOpen) {
      int st;
      {
        std::lock_guard lock(mu);
        st = refusedStatus;
      }
      // A status outranks a certificate complaint, and both outrank Qt's general text. The refusal
      // is not given the Offline kind, unlike the other two, since the server did answer.
      if (st > 0) {
        why = Error(host + ": сервер отказал в соединении: HTTP " + std::to_string(st));
      } else if (!sslText.isEmpty()) {
        why = Error(host + ": сертификат сервера не принят (" + sslText.toStdString() + ")",
                    raru::ErrorKind::Offline);
      } else {
        std::string detail = lastError.isEmpty() ? "" : " (" + lastError.toStdString() + ")";
        why = Error(host + ": не удалось установить соединение" + detail, raru::ErrorKind::Offline);
      }
    }
    end(std::move(why), code);
  }

  void open() {
    ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    if (opts.MaxMessage > 0) {
      ws->setMaxAllowedIncomingMessageSize(static_cast<quint64>(opts.MaxMessage));
      ws->setMaxAllowedIncomingFrameSize(static_cast<quint64>(opts.MaxMessage));
    }
    QUrl url(QString::fromStdString(opts.Url), QUrl::StrictMode);
    if (url.scheme().toLower() == QLatin1String("wss"))
      ws->setSslConfiguration(TlsConfig(opts.ExtraCaCertificatesPem));
    QObject::connect(ws, &QWebSocket::connected, ws, [this] {
      std::lock_guard lock(mu);
      opened = true;
      cv.notify_all();
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this](const QString& s) {
      QByteArray b = s.toUtf8();
      push(WsMessage{std::string(b.constData(), b.size()), false});
    });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [this](const QByteArray& b) {
      push(WsMessage{std::string(b.constData(), b.size()), true});
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws,
                     [this](QAbstractSocket::SocketError) {
                       lastError = ws->errorString();
                       // A refused handshake reports only this error; nothing else follows.
                       bool wasOpen;
                       {
                         std::lock_guard lock(mu);
                         wasOpen = opened;
                       }
                       if (!wasOpen) {
                         // Must come before abort(): it records the reason, so a disconnected
                         // signal raised by abort() finds the connection already ended and cannot
                         // replace it.
                         onDisconnected();
                         ws->abort();
                       }
                     });
    // Nothing here calls ignoreSslErrors(), so Qt fails the handshake; the handler only saves the
    // first complaint for onDisconnected().
    QObject::connect(ws, &QWebSocket::sslErrors, ws, [this](const QList<QSslError>& errs) {
      if (!errs.isEmpty()) sslText = errs.first().errorString();
    });
    QObject::connect(ws, &QWebSocket::aboutToClose, ws, [this] {
      // A close the peer began carries its code; ours (a message too long)
      // is told apart by the code Qt sets for it.
      QString reason = ws->closeReason();
      if (ws->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData && opts.MaxMessage > 0 &&
          (reason.contains(QLatin1String("too big")) ||
           reason.contains(QLatin1String("framesize exceeded")))) {
        tooBig = true;
      } else if (ws->state() == QAbstractSocket::ConnectedState) {
        peerClosed = true;
      }
    });
    QObject::connect(ws, &QWebSocket::disconnected, ws, [this] { onDisconnected(); });

    QNetworkRequest req(url);
    for (const auto& [k, v] : opts.Headers) {
      req.setRawHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
    }
    ws->open(req);
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stop() runs the cleanup on the socket's own thread and joins that thread before Impl's members
// go. Handlers are disconnected first, so abort() cannot call back into an object being torn down.
WebSocket::~WebSocket() {
  Impl* impl = impl_.get();
  impl_->loop.Stop([impl] {
    if (impl->ws) {
      QObject::disconnect(impl->ws, nullptr, nullptr, nullptr);
      impl->ws->abort();
      delete impl->ws;
      impl->ws = nullptr;
    }
  });
}

Result<std::unique_ptr<WebSocket>> WebSocket::Connect(const Context& callerCtx,
                                                      const WsOptions& opts,
                                                      WsConnectFailure* failure) {
  if (failure) *failure = {};
  if (auto st = callerCtx.Err(); !st) return Fail(st.error());
  QUrl url(QString::fromStdString(opts.Url), QUrl::StrictMode);
  QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))) {
    return Fail("неверный адрес " + raru::Quote(opts.Url));
  }
  // The handshake limit goes on a copy, leaving callerCtx to tell the caller's own cancellation
  // from this timeout at the end.
  Context ctx = callerCtx;
  bool limited = opts.HandshakeTimeout.count() > 0;
  raru::Clock::time_point handshakeEnd = raru::Clock::now() + opts.HandshakeTimeout;
  if (limited) ctx = ctx.WithDeadline(handshakeEnd);

  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  impl->host = url.host().toStdString();
  Impl* p = impl.get();
  // Connect() returns only after the socket is made, so the object outlives
  // every queued call touching it.
  p->loop.Call([p] { p->open(); });
  auto sock = std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));

  // Locals are destroyed in reverse order, so on a failed return this lock is released before
  // sock's destructor waits for the loop, whose handlers may need mu.
  std::unique_lock lock(p->mu);
  auto ready = [&] { return p->opened || p->ended; };
  bool done = ctx.Deadline() ? p->cv.wait_until(lock, ctx.Stop(), *ctx.Deadline(), ready)
                             : p->cv.wait(lock, ctx.Stop(), ready);
  // Opened and already ended still gives the socket: its messages are queued.
  if (done && p->opened) return sock;
  if (done) {
    if (failure) failure->HttpStatus = p->refusedStatus;
    return Fail(*p->endErr);
  }
  lock.unlock();
  if (auto st = callerCtx.Err(); !st) return Fail(st.error());
  return Fail(raru::kDeadlineText, raru::ErrorKind::Deadline);
}

// Hands out queued messages before the end error: with two queued when the connection drops, two
// calls return them and the third fails. The wait's result is ignored in favour of the state
// itself, so a message already queued is delivered even if ctx has expired.
Result<WsMessage> WebSocket::Receive(const Context& ctx) {
  Impl* p = impl_.get();
  std::unique_lock lock(p->mu);
  auto ready = [&] { return !p->queue.empty() || p->ended; };
  if (ctx.Deadline()) {
    p->cv.wait_until(lock, ctx.Stop(), *ctx.Deadline(), ready);
  } else {
    p->cv.wait(lock, ctx.Stop(), ready);
  }
  if (!p->queue.empty()) {
    WsMessage m = std::move(p->queue.front());
    p->queue.pop_front();
    return m;
  }
  if (p->ended) return Fail(*p->endErr);
  lock.unlock();
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  return Fail(raru::kDeadlineText, raru::ErrorKind::Deadline);
}

raru::Status WebSocket::SendText(const Context& ctx, const std::string& text) {
  if (auto st = ctx.Err(); !st) return st;
  Impl* p = impl_.get();
  {
    std::lock_guard lock(p->mu);
    if (p->ended) return Fail(*p->endErr);
  }
  bool sent = false;
  // The state is checked again on the loop because the connection may have dropped since the test
  // of ended. Success means Qt accepted the text, not that the peer received it; ctx no longer
  // interrupts this step.
  p->loop.Call([p, &text, &sent] {
    if (p->ws && p->ws->state() == QAbstractSocket::ConnectedState) {
      sent = p->ws->sendTextMessage(QString::fromUtf8(text.data(), qsizetype(text.size()))) >= 0;
    }
  });
  if (!sent) return Fail(p->host + ": соединение закрыто", raru::ErrorKind::Offline);
  return {};
}

int WebSocket::CloseCode() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closeCode;
}

void WebSocket::Close(const Context& callerCtx, int code) {
  // A peer that never answers the close must not hold the caller for long.
  Context ctx = callerCtx.WithTimeout(std::chrono::seconds(5));
  Impl* p = impl_.get();
  p->loop.Call([p, code] {
    if (p->ws) p->ws->close(static_cast<QWebSocketProtocol::CloseCode>(code));
  });
  {
    // The block frees mu before Abort(), which locks it again through end(). If the connection
    // ended in time, that end() changes nothing and the recorded reason and code stay.
    std::unique_lock lock(p->mu);
    auto gone = [&] { return p->ended; };
    if (ctx.Deadline()) {
      p->cv.wait_until(lock, ctx.Stop(), *ctx.Deadline(), gone);
    } else {
      p->cv.wait(lock, ctx.Stop(), gone);
    }
  }
  Abort();
}

// end() comes first, so a blocked Receive() wakes without waiting for the loop. The queued abort()
// cannot outlive the object: the destructor's Stop() queues its cleanup behind it on the same
// thread.
void WebSocket::Abort() {
  Impl* p = impl_.get();
  p->end(Error(p->host + ": соединение прервано", raru::ErrorKind::Canceled), 0);
  p->loop.Post([p] {
    if (p->ws) p->ws->abort();
  });
}

}  // namespace net
