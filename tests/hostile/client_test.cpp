// The cloud client against a service that lies: bodies past every limit,
// answers cut short, codings that are not what they say, JSON of the wrong
// shape. Each call must come back with the program's own words (or the
// transport's) and must not have read much past its limit.
#include "cloud/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hostile_peer.h"
#include "wire/gzip.h"

namespace {

using namespace std::chrono_literals;
using hostile::Answer;
using hostile::Conn;
using hostile::Head;
using hostile::Request;

constexpr int64_t kMiB = 1 << 20;
const std::string kJson = "Content-Type: application/json";

// The outcome of one client call as text: "ok: <what>" or "err: <text>".
struct Outcome {
  bool ok = false;
  std::string text;
  bool offline = false;
  bool session = false;
};

template <class T>
Outcome outcomeOf(const raru::Result<T>& r, const std::function<std::string(const T&)>& show) {
  if (r) return {true, show(*r)};
  return {false, r.error().Text(), cloud::Offline(r.error()), cloud::IsSession(r.error())};
}

using Call = std::function<Outcome(cloud::Client&)>;

Outcome books(cloud::Client& c) {
  return outcomeOf<std::vector<cloud::BookInfo>>(c.Books(raru::Context::Timeout(30s)),
                                                 [](const std::vector<cloud::BookInfo>& v) {
                                                   std::string s = std::to_string(v.size());
                                                   for (const auto& b : v)
                                                     s += " " + std::to_string(b.ID) + ":" + b.Name;
                                                   return s;
                                                 });
}
Outcome create(cloud::Client& c) {
  return outcomeOf<cloud::BookInfo>(c.CreateBook(raru::Context::Timeout(30s), "Книга"),
                                    [](const cloud::BookInfo& b) { return std::to_string(b.ID); });
}
Outcome login(cloud::Client& c) {
  return outcomeOf<std::string>(c.Login(raru::Context::Timeout(30s), "ann@example.com", "pw"),
                                [](const std::string& e) { return e; });
}
Outcome call(cloud::Client& c) {
  return outcomeOf<cloud::CallResult>(
      c.Call(raru::Context::Timeout(30s), 3, "POST", "/accounts", R"({"name":"Касса"})"),
      [](const cloud::CallResult& r) {
        return std::to_string(r.Body.size()) + " v" + std::to_string(r.Version);
      });
}
Outcome snapshot(cloud::Client& c) {
  return outcomeOf<cloud::SnapshotData>(
      c.Snapshot(raru::Context::Timeout(30s), 3, 0), [](const cloud::SnapshotData& s) {
        return std::to_string(s.Bytes.size()) + " v" + std::to_string(s.Version);
      });
}

// A body of `n` bytes in one Content-Length, written piece by piece for as
// long as the client keeps reading.
hostile::Script longBody(const std::string& status, int64_t n, std::vector<std::string> headers) {
  return [=](const Request&, Conn& c) {
    auto h = headers;
    h.push_back("Content-Length: " + std::to_string(n));
    if (!c.Write(Head(status, h))) return;
    c.Stream(std::string(64 * 1024, ' '), n);
  };
}

// Promises `declared` bytes, sends `body`, then hangs up.
hostile::Script cutShort(const std::string& status, const std::string& body, int64_t declared,
                         std::vector<std::string> headers = {}) {
  return [=](const Request&, Conn& c) {
    auto h = headers;
    h.push_back("Content-Length: " + std::to_string(declared));
    c.Write(Head(status, h) + body);
  };
}

hostile::Script says(const std::string& status, const std::string& body,
                     std::vector<std::string> headers = {}) {
  return [=](const Request&, Conn& c) {
    c.Write(Answer(status, body, headers));
    c.WaitClosed(2000);
  };
}

struct Case {
  const char* name;
  Call run;
  hostile::Script peer;
  // The whole outcome text ("ok: ..." or "err: ..."), or its start when it ends in "*".
  std::string want;
  bool offline = false;
  // The most bytes the peer may have pushed out; the kernel's socket buffers
  // on both ends hold some megabytes beyond what the client took.
  int64_t maxSent = 1 * kMiB;
};

bool matches(const std::string& got, const std::string& want) {
  if (!want.empty() && want.back() == '*') return got.starts_with(want.substr(0, want.size() - 1));
  return got == want;
}

const std::string kBook = R"({"id":7,"name":"Книга","size":4096,"version":2,"updated":1700000000})";
const std::string kNet = "err: нет связи с сервером Skyfold: 127.0.0.1: ";

TEST(HostileService, EveryLieEndsInAClearErrorWithinTheLimits) {
  const std::string bomb = hostile::GzipRepeated(std::string(1, '\0'), 512 * kMiB);
  ASSERT_LT(bomb.size(), 2u * kMiB);
  const Case cases[] = {
      // --- Limits ---
      {"error body of 200 MiB: only 64 KiB read", call,
       longBody("500 Internal Server Error", 200 * kMiB, {kJson}),
       "err: сервер ответил 500 Internal Server Error", true, hostile::kSocketSlack},
      {"refusal whose JSON runs past 64 KiB", books,
       says("403 Forbidden", R"({"error":")" + std::string(70000, 'x') + R"("})", {kJson}),
       "err: сервер ответил 403 Forbidden"},
      {"edit answer that never ends: cut at 64 MiB", call,
       longBody("200 OK", 2048 * kMiB, {kJson, "X-Book-Version: 4"}), "ok: 67108864 v4", false,
       // The limit, and what the sockets and Qt's read limit hold beyond it.
       64 * kMiB + hostile::kSocketSlack},
      // --- Cut short ---
      {"book list cut short", books, cutShort("200 OK", R"({"books":[)" + kBook, 100000, {kJson}),
       kNet + "*", true},
      {"edit answer cut short", call, cutShort("200 OK", R"({"id":)", 4096, {kJson}), kNet + "*",
       true},
      {"snapshot cut short", snapshot,
       cutShort("200 OK", std::string(1000, 'S'), 1 << 20, {"ETag: \"3\""}), kNet + "*", true},
      {"status line and nothing more", books,
       [](const Request&, Conn& c) { c.Write("HTTP/1.1 200 OK\r\n"); }, kNet + "*", true},
      {"silence, then hang-up", books, [](const Request&, Conn&) {}, kNet + "*", true},
      // --- Codings ---
      {"snapshot labelled gzip, sent plain", snapshot,
       says("200 OK", "SQLite format 3", {"ETag: \"3\"", "Content-Encoding: gzip"}),
       "err: нет связи с сервером Skyfold: неверные данные gzip: *", true},
      {"snapshot gzip cut mid-stream", snapshot,
       says("200 OK", hostile::GzipRepeated("книга", 4 * kMiB).substr(0, 2000),
            {"ETag: \"3\"", "Content-Encoding: gzip"}),
       "err: нет связи с сервером Skyfold: неверные данные gzip: поток оборван", true, 4 * kMiB},
      {"gzip bomb as a book list: not unpacked, not JSON", books,
       says("200 OK", bomb, {kJson, "Content-Encoding: gzip"}), "err: неверный ответ сервера: *",
       false, 4 * kMiB},
      {"gzip bomb as an edit answer: taken as the bytes sent", call,
       says("200 OK", bomb, {kJson, "Content-Encoding: gzip", "X-Book-Version: 4"}),
       "ok: " + std::to_string(bomb.size()) + " v4", false, 4 * kMiB},
      // --- JSON of the wrong shape ---
      {"book list not JSON", books, says("200 OK", "<html>книги</html>", {kJson}),
       "err: неверный ответ сервера: *"},
      {"book list an array", books, says("200 OK", "[" + kBook + "]", {kJson}),
       "err: неверный ответ сервера: ожидается объект"},
      {"books not a list", books, says("200 OK", R"({"books":{"id":7}})", {kJson}),
       "err: неверный ответ сервера: books: ожидается список"},
      {"id as text", books, says("200 OK", R"({"books":[{"id":"7","name":"x"}]})", {kJson}),
       "err: неверный ответ сервера: id: *"},
      {"id as a fraction", books, says("200 OK", R"({"books":[{"id":7.5,"name":"x"}]})", {kJson}),
       "err: неверный ответ сервера: id: *"},
      {"id past int64", books,
       says("200 OK", R"({"books":[{"id":9223372036854775808,"name":"x"}]})", {kJson}),
       "err: неверный ответ сервера: id: *"},
      {"id past uint64", books,
       says("200 OK", R"({"books":[{"id":99999999999999999999999,"name":"x"}]})", {kJson}),
       "err: неверный ответ сервера: id: *"},
      {"version as text", books,
       says("200 OK", R"({"books":[{"id":7,"name":"x","version":"2"}]})", {kJson}),
       "err: неверный ответ сервера: version: *"},
      {"name as a number", books, says("200 OK", R"({"books":[{"id":7,"name":5}]})", {kJson}),
       "err: неверный ответ сервера: name: *"},
      {"missing fields stay zero", books, says("200 OK", R"({"books":[{"id":7}]})", {kJson}),
       "ok: 1 7:"},
      {"no books key is an empty list", books, says("200 OK", "{}", {kJson}), "ok: 0"},
      {"created book not an object", create, says("201 Created", "7", {kJson}),
       "err: неверный ответ сервера: ожидается объект"},
      {"created book id as text", create, says("201 Created", R"({"id":"7"})", {kJson}),
       "err: неверный ответ сервера: id: *"},
      {"sign-in token as a number", login, says("200 OK", R"({"token":12,"email":"a"})", {kJson}),
       "err: неверный ответ сервера: token: *"},
      {"sign-in without token", login, says("200 OK", R"({"email":"ann@example.com"})", {kJson}),
       "err: неверный ответ сервера: нет ключа доступа"},
      {"sign-in answer empty", login, says("200 OK", "", {kJson}),
       "err: неверный ответ сервера: *"},
      {"edit version header not a number", call,
       says("200 OK", R"({"id":1})", {kJson, "X-Book-Version: 4x"}), "ok: 8 v0"},
      {"edit version header past int64", call,
       says("200 OK", R"({"id":1})", {kJson, "X-Book-Version: 99999999999999999999"}), "ok: 8 v0"},
      {"snapshot weak tag", snapshot, says("200 OK", "abc", {"ETag: W/\"3\""}), "ok: 3 v0"},
      // --- Refusals in odd forms ---
      {"401 in someone else's words", books,
       says("401 Unauthorized", R"({"error":"доступ закрыт"})", {kJson}), "err: доступ закрыт"},
      {"401 with a non-text error", books, says("401 Unauthorized", R"({"error":7})", {kJson}),
       std::string("err: ") + cloud::kSessionText},
      {"304 to a full download", snapshot, says("304 Not Modified", "", {"ETag: \"9\""}),
       "ok: 0 v9"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    hostile::Peer peer(tc.peer);
    auto c = cloud::New(peer.Base(), "tok", "c0ffee");
    std::string tokenBefore = c.Token;
    Outcome o = tc.run(c);
    std::string got = (o.ok ? "ok: " : "err: ") + o.text;
    EXPECT_TRUE(matches(got, tc.want)) << got;
    if (!o.ok) {
      EXPECT_EQ(o.offline, tc.offline) << got;
    }
    EXPECT_LE(peer.Sent(), tc.maxSent);
    // A failed sign-in keeps the client as it was.
    if (!o.ok) {
      EXPECT_EQ(c.Token, tokenBefore);
    }
    EXPECT_GE(peer.Requests().size(), 1u);
  }
}

// A connection that dies before the answer leaves open whether the service
// applied the edit. Only the sync engine may decide to ask and resend; the
// transport must not send the same edit again on its own.
TEST(HostileService, AnEditWhoseAnswerIsLostIsSentOnce) {
  const std::pair<const char*, hostile::Script> peers[] = {
      {"hang-up without a word", [](const Request&, Conn&) {}},
      {"status line, then hang-up",
       [](const Request&, Conn& c) { c.Write("HTTP/1.1 200 OK\r\n"); }},
      {"head, then hang-up",
       [](const Request&, Conn& c) { c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"); }},
  };
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    for (const auto& [name, script] : peers) {
      SCOPED_TRACE(std::string(method) + ": " + name);
      hostile::Peer peer(script);
      auto c = cloud::New(peer.Base(), "tok", "c0ffee");
      auto r = c.Call(raru::Context::Timeout(20s), 3, method, "/accounts/5", R"({"name":"x"})");
      ASSERT_FALSE(r);
      EXPECT_TRUE(cloud::Offline(r.error())) << r.error().Text();
      EXPECT_EQ(peer.Requests().size(), 1u);
    }
  }
}

// A server that asks for gzip-compressed JSON without being asked gets its
// bytes handed over raw: nobody unpacks them, so the bomb stays a few kilobytes.
TEST(HostileService, TheClientNeverAsksForACodingItDoesNotUnpackItself) {
  hostile::Peer peer(says("200 OK", "{}", {kJson}));
  auto c = cloud::New(peer.Base(), "tok", "c0ffee");
  ASSERT_TRUE(c.Books(raru::Context::Timeout(10s)));
  ASSERT_TRUE(c.Snapshot(raru::Context::Timeout(10s), 3, 0));
  auto seen = peer.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Accept-Encoding"), "identity");
  EXPECT_EQ(seen[1].Header("Accept-Encoding"), "gzip");
}

}  // namespace
