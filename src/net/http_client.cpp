#include "net/http_client.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "net/inflate.h"
#include "net/loop_thread.h"
#include "net/qt_errors.h"

namespace net {

using raru::Context;
using raru::Error;
using raru::Fail;
using raru::HttpRequest;
using raru::HttpResponse;
using raru::Result;

namespace {

// One request in flight. The fields under "loop only" are touched only on
// the client's thread; the rest is guarded by mu.
struct Pending {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;                                 // guarded by mu
  Result<HttpResponse> result = Fail("нет ответа");  // guarded by mu

  // loop only
  HttpRequest req;
  QPointer<QNetworkReply> reply;
  HttpResponse resp;
  bool finished = false;
  bool headersRead = false;
  std::optional<GzipInflater> gzip;
  int64_t limit = 0;
  bool truncate = false;
  bool stoppedAtLimit = false;
  int64_t received = 0;          // body bytes as they came over the wire
  std::optional<Error> failure;  // why the loop gave up on the reply
  QString sslText;
  // Set while the current answer is a redirect this client follows: its
  // body is dropped and the request goes again to this address.
  std::optional<QUrl> redirectTo;
  int redirects = 0;
  std::function<void(const std::shared_ptr<Pending>&)> restart;  // sends req again
};

constexpr int kMaxRedirects = 10;

// How far Qt's network thread reads an answer ahead of this client. Until
// the limit reaches that thread it reads without one, and while the peer
// sends faster than it reads (on loopback, say) it never returns to its
// loop: the abort and every later request of the client wait behind it.
// The limit reaches it only after the request has started there. A request
// without a body starts inside get(), so the limit is set the moment it
// returns; Qt offers nothing to order the two, and on a fast local peer an
// answer may still outrun it.
constexpr qint64 kReadAhead = 256 * 1024;

// A request with a body starts later, from this loop's queue, and a limit
// set before that start is dropped: it goes right behind it. Qt's thread
// then has it before the body, which it asks this loop for, and so before
// the first byte of the answer.
void readAheadOnceStarted(QNetworkReply* r) {
  QMetaObject::invokeMethod(r, [r] { r->setReadBufferSize(kReadAhead); }, Qt::QueuedConnection);
}

// Where a redirect answer of `p` leads when this client follows it: a
// 301, 302, 303, 307 or 308 with a Location on the same scheme, host and
// port as the request. Qt's own following would merge the redirect's
// headers into the final answer's, so it is done here.
std::optional<QUrl> sameOriginTarget(const Pending& p, int status) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
    return std::nullopt;
  QByteArray loc = p.reply->rawHeader("Location").trimmed();
  if (loc.isEmpty()) return std::nullopt;
  QUrl from = p.reply->url();
  QUrl to = from.resolved(QUrl::fromEncoded(loc));
  if (!to.isValid()) return std::nullopt;
  auto port = [](const QUrl& u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
  if (to.scheme().toLower() != from.scheme().toLower() ||
      to.host().compare(from.host(), Qt::CaseInsensitive) != 0 || port(to) != port(from))
    return std::nullopt;
  to.setFragment(QString());
  return to;
}

// A request body that can be read once and never rewound.
class OnceBody final : public QIODevice {
 public:
  explicit OnceBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return (data_.size() - pos_) + QIODevice::bytesAvailable();
  }
  bool atEnd() const override { return pos_ >= data_.size() && QIODevice::bytesAvailable() == 0; }
  bool reset() override { return false; }

 protected:
  qint64 readData(char* out, qint64 max) override {
    qint64 n = std::min<qint64>(max, data_.size() - pos_);
    if (n <= 0) return -1;
    std::memcpy(out, data_.constData() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 pos_ = 0;
};

// The body's length the answer's head declares, or -1 when it declares none
// or the answer has no body.
int64_t declaredLength(const Pending& p) {
  if (!p.reply || p.resp.Status == 204 || p.resp.Status == 304 || p.req.Method == "HEAD") return -1;
  bool ok = false;
  qint64 len = p.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
  return ok ? len : -1;
}

// Fills status, status line and headers once the final answer's head is in.
void readHead(Pending& p) {
  if (p.headersRead || !p.reply) return;
  QVariant code = p.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!code.isValid()) return;
  p.headersRead = true;
  p.redirectTo = sameOriginTarget(p, code.toInt());
  if (p.redirectTo) return;
  p.resp.Status = code.toInt();
  QByteArray reason = p.reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  p.resp.StatusLine = StatusLine(p.resp.Status, reason.toStdString());
  for (const auto& [k, v] : p.reply->rawHeaderPairs()) {
    p.resp.Headers.emplace_back(k.toStdString(), v.toStdString());
  }
  bool ok2xx = p.resp.Status >= 200 && p.resp.Status <= 299;
  if (!ok2xx && p.req.MaxErrorBody > 0) {
    p.limit = p.req.MaxErrorBody;
    p.truncate = true;
  } else {
    p.limit = p.req.MaxBody;
    p.truncate = p.req.TruncateBody;
  }
  bool bodyless = p.resp.Status == 204 || p.resp.Status == 304 || p.req.Method == "HEAD";
  if (p.req.AcceptGzip && !bodyless &&
      QByteArray(p.resp.Header("Content-Encoding").c_str()).trimmed().toLower() == "gzip") {
    p.gzip.emplace();
    p.resp.Decoded = true;
  }
  // A declared length past the limit is refused before any body is read;
  // on a bodyless answer it is the resource's length, and nothing comes.
  if (p.limit > 0 && !p.truncate && !p.gzip && declaredLength(p) > p.limit) {
    p.failure = TooLarge(p.limit);
  }
}

Error TooLargeOrNothing(Pending& p) { return p.failure ? *p.failure : TooLarge(p.limit); }

void finish(const std::shared_ptr<Pending>& p, Result<HttpResponse> r) {
  if (p->finished) return;
  p->finished = true;
  if (p->reply) {
    // Every handler checks `finished` first, so the abort's own signals are ignored.
    // Aborting from inside the reply's own signal confuses Qt; do it next.
    if (!p->reply->isFinished()) {
      QMetaObject::invokeMethod(p->reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    p->reply->deleteLater();
  }
  std::lock_guard lock(p->mu);
  p->result = std::move(r);
  p->done = true;
  p->cv.notify_all();
}

// Takes what has arrived; stops the reply once the limit is reached.
void consume(const std::shared_ptr<Pending>& p) {
  if (p->finished || !p->reply) return;
  readHead(*p);
  if (p->failure) {
    finish(p, Fail(*p->failure));
    return;
  }
  QByteArray chunk = p->reply->readAll();
  if (chunk.isEmpty() || p->redirectTo) return;
  p->received += chunk.size();
  std::string& body = p->resp.Body;
  // One byte over the limit tells "exactly at the limit" from "past it".
  int64_t cap = p->limit > 0 ? (p->truncate ? p->limit : p->limit + 1) : 0;
  bool capped = false;
  if (p->gzip) {
    raru::Status st =
        p->gzip->Feed(std::string_view(chunk.constData(), chunk.size()), body, cap, capped);
    if (!st) {
      finish(p, Fail(st.error()));
      return;
    }
  } else {
    int64_t room = cap > 0 ? cap - static_cast<int64_t>(body.size()) : chunk.size();
    if (room < chunk.size()) {
      capped = true;
      body.append(chunk.constData(), static_cast<size_t>(room));
    } else {
      body.append(chunk.constData(), static_cast<size_t>(chunk.size()));
    }
  }
  if (!capped) return;
  if (!p->truncate) {
    finish(p, Fail(TooLargeOrNothing(*p)));
    return;
  }
  p->resp.Truncated = true;
  p->stoppedAtLimit = true;
  finish(p, std::move(p->resp));
}

void follow(const std::shared_ptr<Pending>& p);

void onFinished(const std::shared_ptr<Pending>& p) {
  if (p->finished || !p->reply) return;
  consume(p);
  if (p->finished) return;
  QNetworkReply* r = p->reply;
  QNetworkReply::NetworkError e = r->error();
  readHead(*p);
  std::string host = r->url().host().toStdString();
  if (p->failure) {
    finish(p, Fail(*p->failure));
    return;
  }
  if (p->redirectTo && (e == QNetworkReply::NoError || IsHttpAnswerError(e))) {
    if (p->redirects >= kMaxRedirects) {
      finish(p, Fail(TransportError(host, QNetworkReply::TooManyRedirectsError, {}, {})));
      return;
    }
    follow(p);
    return;
  }
  if (!p->headersRead || !IsHttpAnswerError(e)) {
    if (e != QNetworkReply::NoError || !p->headersRead) {
      finish(p, Fail(TransportError(host, e, r->errorString(), p->sslText)));
      return;
    }
  }
  // Qt now and then ends a reply without an error when the server closes the
  // connection before the declared length has come; a short body is never
  // the answer.
  if (declaredLength(*p) > p->received) {
    finish(p, Fail(TransportError(host, QNetworkReply::RemoteHostClosedError, {}, p->sslText)));
    return;
  }
  if (p->gzip) {
    raru::Status st = p->gzip->Finish();
    if (!st) {
      finish(p, Fail(st.error()));
      return;
    }
  }
  finish(p, std::move(p->resp));
}

}  // namespace

namespace {

// Sends the request again to the redirect's target. A 303, and a 301 or 302
// answering a POST, turn it into a GET without a body, as browsers do; the
// caller's headers go again, the server being the same.
void follow(const std::shared_ptr<Pending>& p) {
  QNetworkReply* old = p->reply;
  QObject::disconnect(old, nullptr, nullptr, nullptr);
  old->deleteLater();
  p->reply = nullptr;
  int status = old->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (p->req.Method != "HEAD" &&
      (status == 303 || ((status == 301 || status == 302) && p->req.Method == "POST"))) {
    p->req.Method = "GET";
    p->req.Body.clear();
    std::erase_if(p->req.Headers, [](const auto& h) {
      return QByteArray::fromStdString(h.first).compare("Content-Type", Qt::CaseInsensitive) == 0;
    });
  }
  p->req.Url = p->redirectTo->toString(QUrl::FullyEncoded).toStdString();
  p->redirects++;
  p->resp = HttpResponse{};
  p->headersRead = false;
  p->gzip.reset();
  p->limit = 0;
  p->truncate = false;
  p->failure.reset();
  p->sslText.clear();
  p->redirectTo.reset();
  p->restart(p);
}

}  // namespace

struct HttpClient::Impl {
  HttpOptions opts;
  LoopThread loop{"qmt-http"};
  QNetworkAccessManager* nam = nullptr;  // lives on loop
  QSslConfiguration tls;

  void start(const std::shared_ptr<Pending>& p) {
    const HttpRequest& req = p->req;
    QUrl url(QString::fromStdString(req.Url), QUrl::StrictMode);
    QNetworkRequest qr(url);
    qr.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    QNetworkRequest::ManualRedirectPolicy);
    qr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (url.scheme() == QLatin1String("https")) qr.setSslConfiguration(tls);
    bool haveEncoding = false, haveType = false;
    for (const auto& [k, v] : req.Headers) {
      QByteArray name = QByteArray::fromStdString(k);
      if (name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) {
        if (req.AcceptGzip) continue;
        haveEncoding = true;
      }
      if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) haveType = true;
      qr.setRawHeader(name, QByteArray::fromStdString(v));
    }
    // Qt would otherwise ask for gzip itself and unpack it without a limit.
    if (req.AcceptGzip) {
      qr.setRawHeader("Accept-Encoding", "gzip");
    } else if (!haveEncoding) {
      qr.setRawHeader("Accept-Encoding", "identity");
    }
    // Qt labels an untyped body as a form; say nothing more than "bytes".
    if (!req.Body.empty() && !haveType) qr.setRawHeader("Content-Type", "application/octet-stream");

    QNetworkReply* r;
    if (req.Method == "HEAD") {
      // Sent under any other name, Qt would wait for the body the answer's
      // length announces and never comes.
      r = nam->head(qr);
      r->setReadBufferSize(kReadAhead);
    } else if (req.Method == "GET" && req.Body.empty()) {
      // As a custom verb it would carry "Content-Length: 0", which some
      // servers refuse on a GET.
      r = nam->get(qr);
      r->setReadBufferSize(kReadAhead);
    } else if (req.Method == "GET") {
      r = nam->sendCustomRequest(qr, QByteArray::fromStdString(req.Method),
                                 QByteArray::fromStdString(req.Body));
      readAheadOnceStarted(r);
    } else {
      // Qt 6.4 sends a request again by itself, whatever its method, when the
      // connection drops before the answer; an edit the service applied before
      // the drop would be applied twice. A body Qt cannot rewind makes it give
      // up instead, and the caller decides whether to ask and send again. The
      // length must be given, or Qt buffers the body and rewinds that.
      qr.setHeader(QNetworkRequest::ContentLengthHeader, qint64(req.Body.size()));
      qr.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
      auto* body = new OnceBody(QByteArray::fromStdString(req.Body));
      r = nam->sendCustomRequest(qr, QByteArray::fromStdString(req.Method), body);
      body->setParent(r);
      readAheadOnceStarted(r);
    }
    p->reply = r;
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [p] {
      if (p->finished || !p->reply) return;
      readHead(*p);
      if (p->failure) finish(p, Fail(*p->failure));
    });
    QObject::connect(r, &QNetworkReply::readyRead, r, [p] { consume(p); });
    QObject::connect(r, &QNetworkReply::sslErrors, r, [p](const QList<QSslError>& errs) {
      if (!errs.isEmpty()) p->sslText = errs.first().errorString();
    });
    QObject::connect(r, &QNetworkReply::finished, r, [p] { onFinished(p); });
  }
};

HttpClient::HttpClient(HttpOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->tls = TlsConfig(impl_->opts.ExtraCaCertificatesPem);
  Impl* impl = impl_.get();
  impl_->loop.Call([impl] {
    impl->nam = new QNetworkAccessManager;
    impl->nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    impl->nam->setStrictTransportSecurityEnabled(false);
  });
}

HttpClient::~HttpClient() {
  Impl* impl = impl_.get();
  impl_->loop.Stop([impl] {
    delete impl->nam;
    impl->nam = nullptr;
  });
}

Result<HttpResponse> HttpClient::Do(const Context& callerCtx, const HttpRequest& req) {
  Context ctx = callerCtx;
  if (impl_->opts.RequestTimeout.count() > 0) ctx = ctx.WithTimeout(impl_->opts.RequestTimeout);
  if (auto st = ctx.Err(); !st) return Fail(st.error());

  QUrl url(QString::fromStdString(req.Url), QUrl::StrictMode);
  QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return Fail("неверный адрес " + raru::Quote(req.Url));
  }
  if (req.Method.empty() || req.Method.find_first_of(" \t\r\n") != std::string::npos) {
    return Fail("неверный метод запроса " + raru::Quote(req.Method));
  }
  // Qt writes header lines as given: a line break inside one would send
  // header lines (or a whole request) the caller never meant to send.
  for (const auto& [name, value] : req.Headers) {
    if (name.empty() ||
        name.find_first_of(std::string_view(" \t\r\n:\0", 6)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Fail("неверный заголовок запроса " + raru::Quote(name));
    }
  }

  auto p = std::make_shared<Pending>();
  p->req = req;
  Impl* impl = impl_.get();
  p->restart = [impl](const std::shared_ptr<Pending>& q) { impl->start(q); };
  impl_->loop.Post([impl, p] { impl->start(p); });

  std::unique_lock lock(p->mu);
  bool done;
  if (ctx.Deadline()) {
    done = p->cv.wait_until(lock, ctx.Stop(), *ctx.Deadline(), [&] { return p->done; });
  } else {
    done = p->cv.wait(lock, ctx.Stop(), [&] { return p->done; });
  }
  if (done) return std::move(p->result);

  // Given up: abort on the loop and wait for the reply to be dropped, so that
  // nothing of this call outlives it.
  Error why = ctx.Err() ? Error(raru::kDeadlineText, raru::ErrorKind::Deadline) : ctx.Err().error();
  lock.unlock();
  impl_->loop.Post([p, why] { finish(p, Fail(why)); });
  lock.lock();
  p->cv.wait(lock, [&] { return p->done; });
  return std::move(p->result);
}

}  // namespace net
