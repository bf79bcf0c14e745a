// The event listener against a WebSocket server on 127.0.0.1: what it
// sends, which messages reach the callbacks, the session errors, the growing
// pause between connections and cancellation.
#include "cloud/events.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>
#include <atomic>
#include <mutex>
#include <stop_token>

#include "cloud/handler_server.h"
#include "net/loop_thread.h"

namespace {

using namespace std::chrono_literals;

// Accepts connections on a loop thread of its own and hands each new socket
// to `onConnect` there; records each handshake's target and headers.
class WsServer {
 public:
  using OnConnect = std::function<void(QWebSocket*)>;
  // One handshake as the server received it. `target` is the path plus "?" and the query if there
  // is one. The two flags record only whether X-Client-Id and X-Quillmerton were present, not
  // their values.
  struct Seen {
    std::string target, auth, agent;
    bool clientID = false, quill = false;
  };

  // The server is created inside Call so that it belongs to the loop thread, where its signals are
  // handled. Tests use Base() straight after construction, so port_ must be set by the time Call
  // returns.
  explicit WsServer(OnConnect f) : onConnect_(std::move(f)) {
    loop_.Call([this] {
      srv_ = new QWebSocketServer(QStringLiteral("fixture"), QWebSocketServer::NonSecureMode);
      // Port 0 lets the system pick a free port, which is read back on the next line.
      srv_->listen(QHostAddress::LocalHost, 0);
      port_ = srv_->serverPort();
      QObject::connect(srv_, &QWebSocketServer::newConnection, srv_, [this] {
        // Takes every waiting connection until the queue returns null, so none is left behind if
        // several arrived before this ran.
        while (QWebSocket* s = srv_->nextPendingConnection()) {
          QNetworkRequest rq = s->request();
          Seen seen{rq.url().path().toStdString() +
                        (rq.url().hasQuery() ? "?" + rq.url().query().toStdString() : ""),
                    rq.rawHeader("Authorization").toStdString(),
                    rq.rawHeader("User-Agent").toStdString(), rq.hasRawHeader("X-Client-Id"),
                    rq.hasRawHeader("X-Quillmerton")};
          {
            // The entry is stored before onConnect_ can send or close anything, so a client that
            // has seen the server react is already listed. The lock is needed because
            // Connections() runs on the test's thread.
            std::lock_guard l(mu_);
            seen_.push_back(seen);
          }
          // The socket is deleted from the event loop after it disconnects, not inside its own
          // signal. A handler may therefore close it at once, but must not keep the pointer.
          QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
          onConnect_(s);
        }
      });
    });
  }
  ~WsServer() {
    // The delete is handed to Stop because a QObject should be destroyed on the thread it lives
    // on. It has to happen in the destructor body: mu_ and seen_ are declared after loop_ and
    // would be destroyed before it, while a connection could still be using them.
    loop_.Stop([this] { delete srv_; });
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> Connections() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  OnConnect onConnect_;
  net::LoopThread loop_{"ws-fixture"};
  QWebSocketServer* srv_ = nullptr;  // lives on loop_
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// What the callbacks saw, in order.
struct Trace {
  // Filled by the lambdas below, which hold a pointer to this object, so a Trace must stay in
  // place until listening has ended. Events are flattened to "event type book version origin"; an
  // empty origin leaves a blank at the end, as in "event hello 0 0 ".
  std::vector<std::string> calls;
  cloud::EventFn onEvent() {
    return [this](const cloud::Event& e) {
      calls.push_back("event " + e.Type + " " + std::to_string(e.Book) + " " +
                      std::to_string(e.Version) + " " + e.Origin);
    };
  }
  cloud::OnlineFn onOnline() {
    return [this](bool on) { calls.push_back(on ? "online" : "offline"); };
  }
};

raru::Context timeout() { return raru::Context::Timeout(20s); }

// The address keeps the base path and swaps https for wss and http for ws. Only a positive book
// number adds a query: 7 gives "?book=7", while 0 and -1 give none.
TEST(Events, AddressAndDecoding) {
  EXPECT_EQ(cloud::wsAddress("https://sky.example/base", 7),
            "wss://sky.example/base/api/ws?book=7");
  EXPECT_EQ(cloud::wsAddress("http://127.0.0.1:8080", 0), "ws://127.0.0.1:8080/api/ws");
  EXPECT_EQ(cloud::wsAddress("http://h", -1), "ws://h/api/ws");

  EXPECT_EQ(wire::DecodeEvent(R"({"type":"changed","book":3,"version":9,"origin":"ab"})"),
            (cloud::Event{"changed", 3, 9, "ab"}));
  // Field names match without regard to case, unknown fields are ignored, and missing ones keep
  // their zero or empty values.
  EXPECT_EQ(wire::DecodeEvent(R"({"Type":"hello","extra":[1]})"),
            (cloud::Event{"hello", 0, 0, ""}));
  // A single field of the wrong type rejects the whole message; nothing is converted, so the
  // string "3" is no book number and 1.5 is no version.
  for (const char* bad : {"", "nope", "[1]", R"({"type":5})", R"({"book":"3"})",
                          R"({"version":1.5})", R"({"origin":true})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(wire::DecodeEvent(bad));
  }
}

// Messages that don't decode are skipped without ending the connection. Only the last one ends it,
// by being one character over the limit, so it has to be sent last.
TEST(Events, MessagesHeadersAndTheSizeLimit) {
  WsServer srv([](QWebSocket* s) {
    s->sendTextMessage(QStringLiteral("not json"));
    s->sendTextMessage(QStringLiteral(R"({"type":"hello"})"));
    s->sendTextMessage(QStringLiteral(R"({"type":"changed","book":"x"})"));
    s->sendTextMessage(QStringLiteral(R"({"type":"changed","book":7,"version":12,"origin":"ab"})"));
    // 65534 letters plus two quotes make exactly 65536 characters. The size is still allowed, and
    // as a JSON string instead of an object the message is merely skipped.
    s->sendTextMessage(QString(65536 - 2, QLatin1Char('x')).prepend('"').append('"'));
    s->sendTextMessage(QString(65537, QLatin1Char('x')));
  });
  cloud::Client c = cloud::New(srv.Base(), "tok", "c0ffee");
  c.UserAgent = "Skyfold-Windows/1.0";
  Trace t;
  auto r = cloud::listenOnce(c, timeout(), 7, t.onEvent(), t.onOnline());
  ASSERT_FALSE(r);
  EXPECT_FALSE(cloud::IsSession(r.error()));
  EXPECT_NE(r.error().Text().find("65536"), std::string::npos) << r.error().Text();
  // There is no "offline" at the end: listenOnce reports only the opening, while the traces of
  // Listen in the tests below do end with it.
  EXPECT_EQ(t.calls,
            (std::vector<std::string>{"online", "event hello 0 0 ", "event changed 7 12 ab"}));

  auto seen = srv.Connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/ws?book=7");
  EXPECT_EQ(seen[0].auth, "Bearer tok");
  EXPECT_EQ(seen[0].agent, "Skyfold-Windows/1.0");
  // The listener doesn't send the client id header even though the client has an id.
  EXPECT_FALSE(seen[0].clientID);
  EXPECT_FALSE(seen[0].quill);
}

// Differs from the ordinary requests of the client, which leave Authorization out when the token
// is empty.
TEST(Events, EmptyTokenStillSendsAuthorization) {
  WsServer srv([](QWebSocket* s) { s->close(QWebSocketProtocol::CloseCodeNormal); });
  Trace t;
  auto r =
      cloud::listenOnce(cloud::New(srv.Base(), "", ""), timeout(), 0, t.onEvent(), t.onOnline());
  ASSERT_FALSE(r);
  EXPECT_FALSE(cloud::IsSession(r.error()));
  auto seen = srv.Connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/ws");
  // "Bearer " as sent; the server may trim the trailing blank.
  EXPECT_TRUE(seen[0].auth == "Bearer" || seen[0].auth == "Bearer ") << seen[0].auth;
}

// Close code 4001 is the server's way to say that the session is gone on a connection already
// open. Listen must return at once, so neither a pause nor a second connection may follow.
TEST(Events, Close4001EndsListenWithTheSessionError) {
  WsServer srv([](QWebSocket* s) {
    s->sendTextMessage(QStringLiteral(R"({"type":"hello"})"));
    s->close(QWebSocketProtocol::CloseCode(4001), QStringLiteral("session"));
  });
  Trace t;
  cloud::ListenOptions o;
  int pauses = 0;
  o.Sleep = [&](const raru::Context&, std::chrono::milliseconds) -> raru::Status {
    ++pauses;
    return {};
  };
  auto r =
      cloud::Listen(cloud::New(srv.Base(), "tok", ""), timeout(), 3, t.onEvent(), t.onOnline(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(cloud::IsSession(r.error()));
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(srv.Connections().size(), 1u);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"online", "event hello 0 0 ", "offline"}));
}

// The refusal arrives as a plain HTTP answer before any WebSocket exists, so "online" is never
// reported, but "offline" still is.
TEST(Events, Handshake401EndsListenAtOnce) {
  testutil::HandlerServer http([](const testutil::HRequest&) {
    return testutil::HReply{401, "Unauthorized", {}, R"({"error":"Нужно войти"})"};
  });
  Trace t;
  cloud::ListenOptions o;
  o.Sleep = [](const raru::Context&, std::chrono::milliseconds) -> raru::Status { return {}; };
  auto r =
      cloud::Listen(cloud::New(http.Base(), "tok", ""), timeout(), 3, t.onEvent(), t.onOnline(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(cloud::IsSession(r.error()));
  auto lines = http.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "GET /api/ws?book=3");
  EXPECT_EQ(t.calls, (std::vector<std::string>{"offline"}));
}

// Each connection is healthy for a moment and then closed by the server;
// the pause grows anyway and stops at 30 seconds.
TEST(Events, PauseDoublesUpToThirtySecondsAndIsNeverReset) {
  WsServer srv([](QWebSocket* s) {
    s->sendTextMessage(QStringLiteral(R"({"type":"hello"})"));
    s->close(QWebSocketProtocol::CloseCodeNormal);
  });
  std::stop_source stop;
  std::vector<long> pauses;
  cloud::ListenOptions o;
  // Stands in for the real wait: it records the requested pause and returns immediately. The
  // seventh call asks for the stop, and the error from ctx.Err() is what makes Listen give up.
  o.Sleep = [&](const raru::Context& ctx, std::chrono::milliseconds d) -> raru::Status {
    pauses.push_back(static_cast<long>(d.count()));
    if (pauses.size() == 7) stop.request_stop();
    return ctx.Err();
  };
  Trace t;
  raru::Context ctx(stop.get_token(), raru::Clock::now() + 60s);
  auto r = cloud::Listen(cloud::New(srv.Base(), "tok", ""), ctx, 3, t.onEvent(), t.onOnline(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(raru::ErrorKind::Canceled));
  // Doubling 16000 would give 32000, so the sixth pause is capped at 30000, and the seventh shows
  // that it stays there. A reset after a healthy connection would bring 1000 back.
  EXPECT_EQ(pauses, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // The stop comes in the pause after the seventh connection, so there is no eighth.
  EXPECT_EQ(srv.Connections().size(), 7u);
  size_t online = std::count(t.calls.begin(), t.calls.end(), "online");
  size_t offline = std::count(t.calls.begin(), t.calls.end(), "offline");
  EXPECT_EQ(online, 7u);
  EXPECT_EQ(offline, 7u);
}

// Connections that never open: each ends with the online callback told
// false, and the next one waits 1, 2, 4 seconds; only a refusal with 401
// ends Listen instead of trying again.
TEST(Events, FailedHandshakesAreRetriedWithGrowingPauses) {
  // The replies cover a server error, a refusal, a 200 that doesn't switch protocols and a
  // connection dropped without an answer. All of these are retried, even the 403; `session` marks
  // the one row that must not be.
  struct Case {
    const char* name;
    testutil::HReply reply;
    bool session;
  } cases[] = {
      {"server error", {503, "Service Unavailable", {}, ""}, false},
      {"forbidden", {403, "Forbidden", {}, R"({"error":"нет доступа"})"}, false},
      {"plain HTTP answer", {200, "OK", {}, "{}"}, false},
      {"dropped", {.Drop = true}, false},
      {"session gone", {401, "Unauthorized", {}, ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::HandlerServer http([&](const testutil::HRequest&) { return c.reply; });
    std::stop_source stop;
    std::vector<long> pauses;
    cloud::ListenOptions o;
    o.Sleep = [&](const raru::Context& ctx, std::chrono::milliseconds d) -> raru::Status {
      pauses.push_back(static_cast<long>(d.count()));
      // Three pauses are enough to see the doubling. Stopping in the third leaves exactly three
      // attempts, hence the three "offline" entries below.
      if (pauses.size() == 3) stop.request_stop();
      return ctx.Err();
    };
    Trace t;
    raru::Context ctx(stop.get_token(), raru::Clock::now() + 60s);
    auto r =
        cloud::Listen(cloud::New(http.Base(), "tok", ""), ctx, 3, t.onEvent(), t.onOnline(), o);
    ASSERT_FALSE(r);
    if (c.session) {
      EXPECT_TRUE(cloud::IsSession(r.error())) << r.error().Text();
      // A pause here would mean that Listen had decided to try again after the 401.
      EXPECT_TRUE(pauses.empty());
      EXPECT_EQ(t.calls, (std::vector<std::string>{"offline"}));
      continue;
    }
    EXPECT_TRUE(r.error().Is(raru::ErrorKind::Canceled)) << r.error().Text();
    EXPECT_EQ(pauses, (std::vector<long>{1000, 2000, 4000}));
    EXPECT_EQ(t.calls, (std::vector<std::string>{"offline", "offline", "offline"}));
    EXPECT_GE(http.Lines().size(), 3u);
  }
}

TEST(Events, CancelDuringThePause) {
  WsServer srv([](QWebSocket* s) { s->close(QWebSocketProtocol::CloseCodeNormal); });
  std::stop_source stop;
  // Waits up to 4 seconds (400 steps of 10 ms) for the first connection, then 100 ms more so that
  // Listen can get into its pause, and only then cancels. Being declared after `srv` and `stop`,
  // the thread is joined before either of them is destroyed.
  std::jthread canceller([&] {
    for (int i = 0; i < 400 && srv.Connections().empty(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  cloud::ListenOptions o;
  o.FirstPause = 60s;  // the real wait, cut short by the cancellation
  Trace t;
  auto r = cloud::Listen(cloud::New(srv.Base(), "tok", ""), raru::Context(stop.get_token()), 3,
                         t.onEvent(), t.onOnline(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(raru::ErrorKind::Canceled));
  // A second connection would mean that the cancelled pause had been taken for a finished one.
  EXPECT_EQ(srv.Connections().size(), 1u);
}

TEST(Events, CancelWhileConnected) {
  WsServer srv([](QWebSocket* s) { s->sendTextMessage(QStringLiteral(R"({"type":"hello"})")); });
  std::stop_source stop;
  Trace t;
  auto onOnline = [&](bool on) {
    t.calls.push_back(on ? "online" : "offline");
    // Cancels from inside the callback, at the moment the connection opens. The trace below still
    // expects the hello message before "offline", so cancelling here must not lose the greeting.
    if (on) stop.request_stop();
  };
  auto r = cloud::Listen(cloud::New(srv.Base(), "tok", ""), raru::Context(stop.get_token()), 3,
                         t.onEvent(), onOnline);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(raru::ErrorKind::Canceled));
  EXPECT_EQ(t.calls, (std::vector<std::string>{"online", "event hello 0 0 ", "offline"}));
  EXPECT_EQ(srv.Connections().size(), 1u);
}

}  // namespace
