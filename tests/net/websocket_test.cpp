/*
 * Runs net::WebSocket against servers on the loopback interface and checks what the caller sees:
 * messages in order, close codes, error texts and error kinds. WsServer gives real WebSocket
 * sessions, while fixture::Server stands in where the handshake must fail or get no answer. The Qt
 * server lives on its own loop thread, and the tests make their calls from the test thread, so a
 * script in serve() plays out while Connect or Receive waits. Helper threads cancel or abort a
 * call that is already waiting.
 */
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <QWebSocket>
#include <QWebSocketServer>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "net/loop_thread.h"

namespace {

using namespace std::chrono_literals;
using raru::Context;
using raru::ErrorKind;

// A WebSocket service on 127.0.0.1 whose behaviour is picked by the path.
class WsServer {
 public:
  WsServer() {
    // The server is created inside the loop because a QObject belongs to the thread that makes it
    // and gets its events there. url() reads port_ without a lock, which holds only if Call
    // returns after this lambda has run.
    loop_.Call([this] {
      server_ = new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
      QObject::connect(server_, &QWebSocketServer::newConnection, server_, [this] {
        while (QWebSocket* s = server_->nextPendingConnection()) {
          // deleteLater puts the deletion off until the socket has finished emitting its signal.
          QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
          serve(s);
        }
      });
      // Port 0 lets the system pick a free port, so serverPort() is known only after listen().
      server_->listen(QHostAddress::LocalHost, 0);
      port_ = server_->serverPort();
    });
  }
  ~WsServer() {
    loop_.Stop([this] { delete server_; });
  }
  std::string url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string auth() {
    std::lock_guard l(mu_);
    return auth_;
  }

 private:
  void serve(QWebSocket* s) {
    {
      // serve() runs on the loop thread and auth() on the test's, hence the lock.
      std::lock_guard l(mu_);
      auth_ = s->request().rawHeader("Authorization").toStdString();
    }
    QString path = s->requestUrl().path();
    if (path == QLatin1String("/session")) {
      s->sendTextMessage(QStringLiteral("{\"type\":\"hello\"}"));
      s->sendTextMessage(QStringLiteral("книга изменена"));
      // The WebSocket standard leaves codes 4000 to 4999 to applications, so Qt's enum has no name
      // for 4001 and it is cast.
      s->close(static_cast<QWebSocketProtocol::CloseCode>(4001), QStringLiteral("gone"));
    } else if (path == QLatin1String("/big")) {
      s->sendTextMessage(QString(500, QChar('a')));
      s->sendTextMessage(QString(2000, QChar('b')));
    } else if (path == QLatin1String("/echo")) {
      // The added "!" tells a reply from the text that was sent.
      QObject::connect(s, &QWebSocket::textMessageReceived, s,
                       [s](const QString& m) { s->sendTextMessage(m + QStringLiteral("!")); });
    }
  }

  net::LoopThread loop_{"test-ws"};
  QWebSocketServer* server_ = nullptr;
  int port_ = 0;
  std::mutex mu_;
  std::string auth_;  // guarded by mu_: of the latest connection
};

TEST(WebSocket, MessagesThenTheServersCloseCode) {
  WsServer srv;
  net::WsOptions o;
  o.Url = srv.url("/session");
  o.Headers = {{"Authorization", "Bearer tok"}};
  auto ws = net::WebSocket::Connect(Context::Timeout(20s), o);
  ASSERT_TRUE(ws) << ws.error().Text();
  EXPECT_EQ(srv.auth(), "Bearer tok");

  auto a = (*ws)->Receive(Context::Timeout(20s));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Data, "{\"type\":\"hello\"}");
  EXPECT_FALSE(a->Binary);
  auto b = (*ws)->Receive(Context::Timeout(20s));
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->Data, "книга изменена");

  // The close was sent right behind the two messages, yet it shows only once both have been
  // received.
  auto end = (*ws)->Receive(Context::Timeout(20s));
  ASSERT_FALSE(end);
  EXPECT_EQ((*ws)->CloseCode(), 4001);
  EXPECT_EQ(end.error().Text(), "127.0.0.1: сервер закрыл соединение (код 4001)");
  // Once ended, it stays ended.
  EXPECT_FALSE((*ws)->Receive(Context::Timeout(1s)));
}

TEST(WebSocket, TooLongAMessageEndsTheConnection) {
  WsServer srv;
  net::WsOptions o;
  o.Url = srv.url("/big");
  o.MaxMessage = 1024;
  auto ws = net::WebSocket::Connect(Context::Timeout(20s), o);
  ASSERT_TRUE(ws) << ws.error().Text();
  auto a = (*ws)->Receive(Context::Timeout(20s));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Data.size(), 500u);
  auto b = (*ws)->Receive(Context::Timeout(20s));
  ASSERT_FALSE(b) << "a message past the limit was delivered";
  EXPECT_EQ(b.error().Text(), "127.0.0.1: сообщение больше 1024 байт");
  // The client ended this connection over its own limit, so there is no code from the server to
  // report.
  EXPECT_EQ((*ws)->CloseCode(), 0);
}

TEST(WebSocket, RefusedSilentAndCanceledHandshakes) {
  fixture::Server refuse([](const fixture::Request&) {
    return fixture::Reply{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"};
  });
  net::WsOptions o;
  o.Url = "ws://127.0.0.1:" + std::to_string(refuse.port()) + "/api/ws?book=7";
  o.Headers = {{"Authorization", "Bearer old"}};
  net::WsConnectFailure why;
  auto r = net::WebSocket::Connect(Context::Timeout(20s), o, &why);
  ASSERT_FALSE(r);
  EXPECT_EQ(why.HttpStatus, 401);
  EXPECT_EQ(r.error().Text(), "127.0.0.1: сервер отказал в соединении: HTTP 401");
  ASSERT_EQ(refuse.requests().size(), 1u);
  EXPECT_EQ(refuse.requests()[0].line(), "GET /api/ws?book=7 HTTP/1.1");
  EXPECT_TRUE(refuse.requests()[0].has("Authorization: Bearer old"));

  // This server never answers the upgrade, and Context() sets no deadline, so the 300 ms limit has
  // to end the wait.
  fixture::Server silent([](const fixture::Request&) { return fixture::Reply{"", true}; });
  o.Url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/";
  o.HandshakeTimeout = 300ms;
  auto s = net::WebSocket::Connect(Context(), o, &why);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Kind(), ErrorKind::Deadline);
  // why still held 401 from the first attempt, so 0 shows that Connect overwrites it.
  EXPECT_EQ(why.HttpStatus, 0);

  // The limit is raised well above 200 ms so that the cancel comes first.
  o.HandshakeTimeout = 20s;
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto c = net::WebSocket::Connect(Context(stop.get_token()), o);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Kind(), ErrorKind::Canceled);

  for (const char* url : {"http://127.0.0.1/", "ws:///x", ""}) {
    SCOPED_TRACE(url);
    o.Url = url;
    auto b = net::WebSocket::Connect(Context(), o);
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().Text().starts_with("неверный адрес ")) << b.error().Text();
  }
}

TEST(WebSocket, ReceiveEndsOnCancelOrAbortAndTheHandshakeLimitIsOnlyForTheHandshake) {
  WsServer srv;
  net::WsOptions o;
  o.Url = srv.url("/echo");
  o.HandshakeTimeout = 2s;
  auto ws = net::WebSocket::Connect(Context::Timeout(20s), o);
  ASSERT_TRUE(ws) << ws.error().Text();

  // Cancelling ends this one Receive and not the connection, as the echo further down shows.
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto c = (*ws)->Receive(Context(stop.get_token()));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Kind(), ErrorKind::Canceled);

  // Past the handshake limit the connection still works.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE((*ws)->SendText(Context::Timeout(5s), "эхо"));
  auto e = (*ws)->Receive(Context::Timeout(20s));
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(e->Data, "эхо!");

  std::jthread aborter([&] {
    std::this_thread::sleep_for(200ms);
    (*ws)->Abort();
  });
  auto a = (*ws)->Receive(Context::Timeout(20s));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "127.0.0.1: соединение прервано");
  // Unlike a cancelled Receive, Abort is final: sending fails from then on.
  EXPECT_FALSE((*ws)->SendText(Context::Timeout(5s), "после"));
}

}  // namespace
