// The client against a fixture server: what it sends, and how it reads the
// answers the reference service never gives.
#include "cloud/client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "cloud/fixture_server.h"
#include "wire/gzip.h"

namespace {

using testutil::FixtureServer;

// Runs cloud::Client calls against canned HTTP replies and checks both sides of each exchange: the
// value or error the caller gets, and the requests the server recorded. Replies queued with Reply
// are used up in order, so the queue must match the order of the client calls that follow.
// Requests() is read after the calls, and its index is the position of the request. Each call
// takes a new context of 20 seconds, so a stuck exchange ends as a failure instead of hanging the
// run. The last test needs no server and checks the gzip size limit directly.
raru::Context ctx() { return raru::Context::Timeout(std::chrono::seconds(20)); }

// Packs the whole text with a single Z_FINISH call, so the output buffer has to be large enough
// from the start. The input size plus 128 bytes is ample for the repetitive text used here, and
// the result is then trimmed to the bytes actually written.
std::string gzipOf(const std::string& s) {
  z_stream zs{};
  // Window bits 31 are 15 plus 16: the largest window, with a gzip header and trailer in place of
  // the zlib ones. A reply marked Content-Encoding: gzip needs that framing.
  deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(s.size() + 128, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(ClientNew, BaseAddress) {
  EXPECT_EQ(cloud::New("", "", "").Base, cloud::kDefaultBase);
  EXPECT_EQ(cloud::New("https://h.example/x///", "", "").Base, "https://h.example/x");
  auto c = cloud::New("http://h", "tok", "abc");
  EXPECT_EQ(c.Token, "tok");
  EXPECT_EQ(c.ClientID, "abc");
  EXPECT_TRUE(c.UserAgent.empty());
}

TEST(ClientNew, ClientID) {
  std::string a = cloud::NewClientID(), b = cloud::NewClientID();
  ASSERT_EQ(a.size(), 24u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The 24 hex digits hold 96 bits, so two equal ids in a row would mean a generator that repeats
  // itself, not bad luck.
  EXPECT_NE(a, b);
}

// One client makes both calls, because the second depends on the state left by the first: Login
// stores the token of the answer in the client, and Books then sends it as a Bearer header.
TEST(ClientRequest, HeadersLoginBodyAndToken) {
  FixtureServer fx;
  fx.Reply("200 OK", {"Content-Type: application/json"},
           R"({"token":"T1","email":"Ann@Example.com"})");
  fx.Reply("200 OK", {}, R"({"books":[{"id":4,"name":"Б","size":10,"version":3,"updated":5}]})");
  // The added slash must be dropped again, or the request line below would read "//api/login".
  auto c = cloud::New(fx.Base() + "/", "", "0123456789abcdef01234567");
  c.UserAgent = "Skyfold-Windows/1.0";
  // The blanks around the password are deliberate. They must reach the server untouched, as the
  // body check below shows.
  auto email = c.Login(ctx(), "ann@example.com", " pass ");
  ASSERT_TRUE(email) << email.error().Text();
  // Login returns the spelling the server gave, with its capitals, and not the one that was typed.
  EXPECT_EQ(*email, "Ann@Example.com");
  EXPECT_EQ(c.Token, "T1");
  auto books = c.Books(ctx());
  ASSERT_TRUE(books) << books.error().Text();
  ASSERT_EQ(books->size(), 1u);
  EXPECT_EQ((*books)[0], (cloud::BookInfo{4, "Б", 10, 3, 5}));

  auto seen = fx.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].RequestLine, "POST /api/login HTTP/1.1");
  // The body is compared as exact text, so the order of the keys and the lack of spaces matter as
  // well as the values.
  EXPECT_EQ(seen[0].Body, R"({"client":"app","email":"ann@example.com","password":" pass "})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  // At login the client had no token yet, so the header is left out altogether.
  EXPECT_FALSE(seen[0].Has("Authorization"));
  EXPECT_EQ(seen[0].Header("X-Quillmerton"), "1");
  EXPECT_EQ(seen[0].Header("X-Client-Id"), "0123456789abcdef01234567");
  EXPECT_EQ(seen[0].Header("User-Agent"), "Skyfold-Windows/1.0");
  EXPECT_EQ(seen[1].RequestLine, "GET /api/books HTTP/1.1");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer T1");
}

// An empty token or client id leaves its header out instead of sending an empty value.
// X-Quillmerton does not depend on either of them.
TEST(ClientRequest, NoOptionalHeadersWhenEmpty) {
  FixtureServer fx;
  fx.Reply("200 OK", {}, R"({"books":[]})");
  auto c = cloud::New(fx.Base(), "", "");
  ASSERT_TRUE(c.Books(ctx()));
  auto seen = fx.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].Has("Authorization"));
  EXPECT_FALSE(seen[0].Has("X-Client-Id"));
  EXPECT_EQ(seen[0].Header("X-Quillmerton"), "1");
}

// A 401 is read as a lost session when its body is empty, is not JSON, or carries one of the two
// session messages. Another error text, such as the wrong password one, keeps it an ordinary
// refusal with code 401. Among the other rows, 502 and 503 count as offline while 400 and 403 do
// not, whether or not the body gave a text.
TEST(ClientStatus, RefusalsTable) {
  struct Case {
    const char* status;
    const char* body;
    bool session;
    // What StatusOf must return. It is 0 for a session error, so callers can't recognise a lost
    // session by looking for 401 here.
    int code;
    const char* text;
    bool offline;
  } cases[] = {
      {"401 Unauthorized", "", true, 0, cloud::kSessionText, false},
      {"401 Unauthorized", R"({"error":"Сеанс истёк"})", true, 0, cloud::kSessionText, false},
      {"401 Unauthorized", R"({"error":"Нужно войти"})", true, 0, cloud::kSessionText, false},
      {"401 Unauthorized", R"({"error":"неверный пароль"})", false, 401, "неверный пароль", false},
      {"401 Unauthorized", "not json", true, 0, cloud::kSessionText, false},
      {"403 Forbidden", "", false, 403, "сервер ответил 403 Forbidden", false},
      {"400 Bad Request", R"({"error":"плохо"})", false, 400, "плохо", false},
      {"502 Bad Gateway", "<html>", false, 502, "сервер ответил 502 Bad Gateway", true},
      {"503 Service Unavailable", R"({"error":"занято"})", false, 503, "занято", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.body);
    // A new server for each row keeps its one queued reply paired with the one request of that
    // row.
    FixtureServer fx;
    fx.Reply(c.status, {"Content-Type: application/json"}, c.body);
    auto cl = cloud::New(fx.Base(), "t", "");
    auto r = cl.Books(ctx());
    ASSERT_FALSE(r);
    EXPECT_EQ(cloud::IsSession(r.error()), c.session);
    EXPECT_EQ(cloud::StatusOf(r.error()), c.code);
    EXPECT_EQ(r.error().Text(), c.text);
    EXPECT_EQ(cloud::Offline(r.error()), c.offline);
    // The split survives wrapping, as callers add their context.
    auto wrapped = raru::Error::Wrap("список книг", r.error());
    EXPECT_EQ(cloud::Offline(wrapped), c.offline);
    EXPECT_EQ(cloud::IsSession(wrapped), c.session);
  }
}

// The error text is taken from the first 64 KiB of a refusal only: an
// object that ends past them does not decode, and the status line is shown.
TEST(ClientStatus, ErrorBodyIsReadUpTo64KiB) {
  // Builds a valid JSON object of exactly `total` bytes by filling "pad" with x. `total` must be
  // at least the combined size of head and tail, since the subtraction is unsigned and would wrap.
  // Sizes count UTF-8 bytes, not letters.
  auto bodyOf = [](const std::string& error, size_t total) {
    std::string head = R"({"error":")" + error + R"(","pad":")";
    std::string tail = R"("})";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  // The rows sit on both sides of the limit. At 65536 bytes the closing brace is the last byte
  // read and the error text is found; at 65537 the brace falls outside and the object is
  // incomplete. For a 401 the unreadable body then means a lost session, so the wrong password
  // text no longer shows.
  struct Case {
    const char* status;
    std::string body;
    bool session;
    const char* text;
  } cases[] = {
      {"400 Bad Request", bodyOf("плохо", 65536), false, "плохо"},
      {"400 Bad Request", bodyOf("плохо", 65537), false, "сервер ответил 400 Bad Request"},
      {"401 Unauthorized", bodyOf("неверный пароль", 65536), false, "неверный пароль"},
      {"401 Unauthorized", bodyOf("неверный пароль", 200000), true, cloud::kSessionText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.body.size()));
    FixtureServer fx;
    fx.Reply(c.status, {"Content-Type: application/json"}, c.body);
    auto r = cloud::New(fx.Base(), "t", "").Books(ctx());
    ASSERT_FALSE(r);
    EXPECT_EQ(cloud::IsSession(r.error()), c.session);
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

// A body that cannot be written as JSON (text that is not UTF-8) is an error
// of the call, and nothing goes to the server.
TEST(ClientRequest, UnencodableBodyFailsBeforeSending) {
  // The byte ff never occurs in UTF-8, while c3 and d0 each announce a second byte that doesn't
  // follow. The three rows thus cover both an illegal byte and a cut-off character.
  struct Case {
    const char* what;
    // Login and CreateBook return different result types, so each call is reduced to whether it
    // succeeded.
    std::function<bool(cloud::Client&)> call;
  } cases[] = {
      {"login e-mail", [](cloud::Client& c) { return bool(c.Login(ctx(), "a\xff@b", "p")); }},
      {"login password", [](cloud::Client& c) { return bool(c.Login(ctx(), "a@b", "\xc3")); }},
      {"book name", [](cloud::Client& c) { return bool(c.CreateBook(ctx(), "Б\xd0")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureServer fx;
    // This answer would let a login succeed. If a request did go out, it would show up in the
    // recorded requests, and a login would also replace the "old" token.
    fx.Reply("200 OK", {}, R"({"token":"T","email":"a@b"})");
    auto cl = cloud::New(fx.Base(), "old", "");
    EXPECT_FALSE(c.call(cl));
    EXPECT_EQ(cl.Token, "old");
    EXPECT_TRUE(fx.Requests().empty());
  }
}

TEST(ClientStatus, UnreachableServerIsNetError) {
  int port;
  {
    FixtureServer fx;  // a port that was just free and is closed again
    // The address has a colon after the scheme too, so the port is taken from behind the last one.
    port = std::stoi(fx.Base().substr(fx.Base().rfind(':') + 1));
  }
  auto c = cloud::New("http://127.0.0.1:" + std::to_string(port), "", "");
  auto r = c.Books(ctx());
  ASSERT_FALSE(r);
  // Only the prefix is compared, as the rest describes the particular network failure. The
  // underlying error must stay reachable through Cause.
  EXPECT_TRUE(r.error().Text().starts_with("нет связи с сервером Skyfold: ")) << r.error().Text();
  EXPECT_TRUE(cloud::Offline(r.error()));
  EXPECT_NE(r.error().Detail<cloud::NetError>(), nullptr);
  EXPECT_NE(r.error().Cause(), nullptr);
}

// A 401 means the session is already gone, which is what logging out wanted, so it is a success. A
// 403 is reported as an error, yet the token is cleared in both cases.
TEST(ClientLogout, ExpiredSessionCountsAsSuccess) {
  FixtureServer fx;
  fx.Reply("401 Unauthorized", {}, "");
  fx.Reply("403 Forbidden", {}, "");
  auto c = cloud::New(fx.Base(), "old", "");
  EXPECT_TRUE(c.Logout(ctx()));
  EXPECT_TRUE(c.Token.empty());
  // The first Logout emptied the token. Setting it again gives the second check something to
  // detect.
  c.Token = "again";
  auto r = c.Logout(ctx());
  EXPECT_FALSE(r);
  EXPECT_TRUE(c.Token.empty());
  auto seen = fx.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].RequestLine, "POST /api/logout HTTP/1.1");
  EXPECT_TRUE(seen[0].Body.empty());
}

// Both answers have status 200: the first is valid JSON with no token, the second is JSON that
// breaks off. Neither may count as a login or change the token.
TEST(ClientLogin, AnswerWithoutTokenFails) {
  FixtureServer fx;
  fx.Reply("200 OK", {}, R"({"email":"a@b"})");
  fx.Reply("200 OK", {}, R"({"token":)");
  auto c = cloud::New(fx.Base(), "", "");
  EXPECT_FALSE(c.Login(ctx(), "a@b", "p"));
  EXPECT_FALSE(c.Login(ctx(), "a@b", "p"));
  EXPECT_TRUE(c.Token.empty());
}

// The six replies are used strictly in order by the six Snapshot calls below, so adding or moving
// one shifts the meaning of those after it.
TEST(ClientSnapshot, VersionHeadersAndGzip) {
  const std::string book(5000, 'q');
  FixtureServer fx;
  fx.Reply("200 OK", {"ETag: \"17\"", "Content-Encoding: gzip"}, gzipOf(book));
  // The whole response is spelled out here, because a 304 carries no body.
  fx.Reply("HTTP/1.1 304 Not Modified\r\nETag: \"17\"\r\nConnection: close\r\n\r\n");
  fx.Reply("200 OK", {}, "raw");                  // no ETag
  fx.Reply("200 OK", {"ETag: W/\"17\""}, "raw");  // weak tag
  fx.Reply("200 OK", {"ETag: 17x"}, "raw");       // malformed tag
  // The first two bytes are the gzip signature, but the third names method 9 where gzip defines
  // only 8 (deflate), so unpacking fails at the header.
  fx.Reply("200 OK", {"ETag: \"5\"", "Content-Encoding: gzip"}, "\x1f\x8b\x09garbage");
  auto c = cloud::New(fx.Base(), "t", "");

  auto s = c.Snapshot(ctx(), 9, 0);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(std::string(s->Bytes.begin(), s->Bytes.end()), book);
  EXPECT_EQ(s->Version, 17);

  // Passing the known version 17 sends If-None-Match: "17". The 304 answer then gives success with
  // no bytes, so empty Bytes with the same version means unchanged, not an empty book.
  s = c.Snapshot(ctx(), 9, 17);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->Bytes.empty());
  EXPECT_EQ(s->Version, 17);

  // A missing, weak or unquoted ETag yields version 0, but the bytes are still delivered.
  for (int i = 0; i < 3; i++) {
    s = c.Snapshot(ctx(), 9, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Version, 0);
    EXPECT_EQ(std::string(s->Bytes.begin(), s->Bytes.end()), "raw");
  }

  // A body that can't be unpacked is classed with the network errors, and so counts as offline
  // although the status was 200.
  s = c.Snapshot(ctx(), 9, 0);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Detail<cloud::NetError>(), nullptr);
  EXPECT_TRUE(cloud::Offline(s.error()));
  EXPECT_NE(s.error().Text().find("gzip"), std::string::npos) << s.error().Text();

  auto seen = fx.Requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].RequestLine, "GET /api/books/9/snapshot HTTP/1.1");
  EXPECT_EQ(seen[0].Header("Accept-Encoding"), "gzip");
  // Version 0 stands for having no copy, so the request is unconditional.
  EXPECT_FALSE(seen[0].Has("If-None-Match"));
  EXPECT_EQ(seen[1].Header("If-None-Match"), "\"17\"");
}

TEST(ClientImport, NameIsFormEncoded) {
  FixtureServer fx;
  fx.Reply("201 Created", {},
           R"({"id":2,"name":"Мой бюджет 2024","size":3,"version":1,"updated":9})");
  auto c = cloud::New(fx.Base(), "t", "");
  auto info = c.ImportBook(ctx(), "Мой бюджет 2024", raru::Blob{1, 2, 3});
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->ID, 2);
  auto seen = fx.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The name uses form encoding: a space becomes + and not %20, and each UTF-8 byte becomes % with
  // two capital hex digits, so the letter М turns into %D0%9C.
  EXPECT_EQ(seen[0].RequestLine,
            "POST /api/books/import?name=%D0%9C%D0%BE%D0%B9+%D0%B1%D1%8E%D0%B4%D0%B6%D0%B5%D1%82+"
            "2024 HTTP/1.1");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen[0].Body, std::string("\1\2\3", 3));
  EXPECT_EQ(cloud::queryEscape("a&b=c/d~e"), "a%26b%3Dc%2Fd~e");
}

// A 412 gives a conflict error that carries the server's own BookInfo. On success the new version
// comes from the X-Book-Version header, and it is 0 when that header is absent.
TEST(ClientPutSnapshot, ConflictCarriesServerBook) {
  FixtureServer fx;
  fx.Reply("412 Precondition Failed", {},
           R"({"error":"x","book":{"id":3,"name":"Б","size":8,"version":9,"updated":1}})");
  fx.Reply("412 Precondition Failed", {}, "garbage");
  fx.Reply("200 OK", {"X-Book-Version: 6"}, "{}");
  fx.Reply("200 OK", {}, "{}");
  auto c = cloud::New(fx.Base(), "t", "");
  auto r = c.PutSnapshot(ctx(), 3, 5, raru::Blob{7});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), cloud::kConflictText);
  EXPECT_TRUE(r.error().Is(raru::ErrorKind::Conflict));
  ASSERT_NE(cloud::ConflictOf(r.error()), nullptr);
  EXPECT_EQ(*cloud::ConflictOf(r.error()), (cloud::BookInfo{3, "Б", 8, 9, 1}));
  EXPECT_FALSE(cloud::Offline(r.error()));

  r = c.PutSnapshot(ctx(), 3, 5, raru::Blob{7});
  ASSERT_FALSE(r);
  ASSERT_NE(cloud::ConflictOf(r.error()), nullptr);
  // With an unreadable 412 body the conflict detail still exists but holds a default BookInfo. A
  // non-null ConflictOf therefore doesn't prove that the server's book is known.
  EXPECT_EQ(*cloud::ConflictOf(r.error()), cloud::BookInfo{});

  r = c.PutSnapshot(ctx(), 3, 5, raru::Blob{7});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 6);
  r = c.PutSnapshot(ctx(), 3, 5, raru::Blob{7});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  auto seen = fx.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].RequestLine, "PUT /api/books/3/snapshot HTTP/1.1");
  EXPECT_EQ(seen[0].Header("If-Match"), "\"5\"");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/octet-stream");
}

// Call puts /api/books/5 in front of the given path and returns the body as raw text. A missing
// X-Book-Version and one that isn't a number both give version 0.
TEST(ClientCall, PathBodyAndVersion) {
  FixtureServer fx;
  fx.Reply("200 OK", {"X-Book-Version: 42"}, R"({"id":7})");
  fx.Reply("200 OK", {}, "{}");
  fx.Reply("200 OK", {"X-Book-Version: abc"}, "{}");
  fx.Reply("409 Conflict", {}, R"({"error":"счёт удалён"})");
  auto c = cloud::New(fx.Base(), "t", "");
  auto r = c.Call(ctx(), 5, "PUT", "/accounts/12", R"({"name":"x"})");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Body, R"({"id":7})");
  EXPECT_EQ(r->Version, 42);
  r = c.Call(ctx(), 5, "DELETE", "/accounts/12", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Version, 0);
  r = c.Call(ctx(), 5, "GET", "/state", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Version, 0);
  r = c.Call(ctx(), 5, "POST", "/accounts", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "счёт удалён");
  EXPECT_EQ(cloud::StatusOf(r.error()), 409);

  auto seen = fx.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].RequestLine, "PUT /api/books/5/accounts/12 HTTP/1.1");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Body, R"({"name":"x"})");
  EXPECT_EQ(seen[1].RequestLine, "DELETE /api/books/5/accounts/12 HTTP/1.1");
  // An empty body is sent without a Content-Type, unlike the PUT above.
  EXPECT_FALSE(seen[1].Has("Content-Type"));
  EXPECT_TRUE(seen[1].Body.empty());
}

// Change answers stop at 64 MiB; a whole book is read however large.
TEST(ClientLimits, CallAnswerIsCutAt64MiBSnapshotIsNot) {
  constexpr size_t kLimit = 64u << 20;
  std::string big(kLimit + 4096, '\0');
  // The pattern repeats every 23 bytes, which doesn't divide the usual power-of-two buffer sizes,
  // so a block that is lost, doubled or shifted shows up in the comparison.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 23);
  FixtureServer fx;
  fx.Reply("200 OK", {"X-Book-Version: 3"}, big);
  fx.Reply("200 OK", {"ETag: \"4\""}, big);
  auto c = cloud::New(fx.Base(), "t", "");

  auto r = c.Call(ctx(), 1, "GET", "/state", "");
  ASSERT_TRUE(r) << r.error().Text();
  // The cut is silent: the call succeeds with the first 67108864 bytes and the version from the
  // header.
  ASSERT_EQ(r->Body.size(), kLimit);
  EXPECT_TRUE(std::equal(r->Body.begin(), r->Body.end(), big.begin()));
  EXPECT_EQ(r->Version, 3);
  // Drops the 64 MiB answer before the snapshot brings in a copy of similar size.
  r->Body = std::string();

  auto s = c.Snapshot(ctx(), 1, 0);
  ASSERT_TRUE(s) << s.error().Text();
  // The size must be settled first, because the three-argument std::equal below reads as many
  // bytes from `big` as the snapshot holds.
  ASSERT_EQ(s->Bytes.size(), big.size());
  EXPECT_TRUE(std::equal(s->Bytes.begin(), s->Bytes.end(), big.begin()));
  EXPECT_EQ(s->Version, 4);
}

}  // namespace

// Eight MiB of one letter pack to a tiny fraction of the 1 MiB limit, so the refusal can only come
// from the unpacked size. The same data decodes in full when no limit is passed.
TEST(Gzip, OutputPastTheLimitIsRefusedBeforeItIsAllMade) {
  std::string big(8 << 20, 'a');
  auto packed = wire::GzipEncode(big);
  ASSERT_TRUE(packed);
  auto whole = wire::GzipDecode(*packed);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), big.size());
  auto cut = wire::GzipDecode(*packed, 1 << 20);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Text(), "распакованные данные больше 1048576 байт");
}
