/*
 * Exercises net::HttpClient over real loopback sockets. A test scripts the peer's answers in a
 * handler given to fixture::Server (or starts the TLS server defined near the end), sends requests
 * through Do, then checks the returned result or error and, where it matters, what the server
 * recorded. That record grows for the life of a server, so the indexes and counts checked against
 * it depend on the order of the requests before them. Handlers run on the server's connection
 * threads, so whatever they capture by reference must outlive the server.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <future>
#include <thread>

#include "fixture.h"
#include "net/loop_thread.h"
#include "test_cert.h"

namespace {

using namespace std::chrono_literals;
using fixture::answer;
using fixture::Reply;
using raru::Context;
using raru::ErrorKind;
using raru::HttpRequest;

// Packs everything with a single deflate call, so the output buffer has to hold the whole result
// from the start; total_out then gives the real length to trim it to.
std::string gzipOf(const std::string& s) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper, which is what "Content-Encoding: gzip" announces.
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // compressBound reckons with the smaller zlib wrapper; the extra 64 bytes leave room for the
  // gzip one.
  std::string out(compressBound(s.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = uInt(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Leaves every other field at its default, which the tests count on to mean a GET without a body,
// without gzip and without truncation.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.Url = url;
  return r;
}

TEST(HttpClient, SendsRequestAndReadsWholeAnswer) {
  // The POST answer echoes the body, so one check on the result covers both directions of the
  // transfer.
  fixture::Server srv([](const fixture::Request& r) {
    if (r.line().starts_with("POST")) {
      return Reply{answer(201, "Created", "got:" + r.body, "X-Book-Version: 17\r\n")};
    }
    return Reply{answer(404, "Not Found", "{\"error\":\"нет такой книги\"}")};
  });
  net::HttpClient c;

  HttpRequest post;
  post.Method = "POST";
  // The escaped letter and the plus sign must reach the server exactly as written; a client that
  // decoded or re-encoded the query would fail the request line check below.
  post.Url = srv.url("/api/books?name=%D0%9C+1");
  post.Headers = {{"X-Client-Id", "abc"},
                  {"Content-Type", "application/json"},
                  {"User-Agent", "Skyfold-Windows/1.0"}};
  post.Body = "{\"name\":\"Книга\"}";
  auto r = c.Do(Context(), post);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 201);
  EXPECT_EQ(r->StatusLine, "201 Created");
  // The server sent "X-Book-Version"; asking in lower case checks that the lookup ignores case.
  EXPECT_EQ(r->Header("x-book-version"), "17");
  EXPECT_EQ(r->Body, "got:{\"name\":\"Книга\"}");

  // An HTTP refusal is an answer, not a transport failure.
  auto nf = c.Do(Context(), get(srv.url("/api/books/9")));
  ASSERT_TRUE(nf) << nf.error().Text();
  EXPECT_EQ(nf->Status, 404);
  EXPECT_EQ(nf->StatusLine, "404 Not Found");
  EXPECT_EQ(nf->Body, "{\"error\":\"нет такой книги\"}");

  // The fixture records a request before it calls the handler, so once Do has returned an answer
  // its request is in this list.
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].line(), "POST /api/books?name=%D0%9C+1 HTTP/1.1");
  EXPECT_TRUE(seen[0].has("X-Client-Id: abc"));
  EXPECT_TRUE(seen[0].has("User-Agent: Skyfold-Windows/1.0"));
  EXPECT_TRUE(seen[0].has("Content-Type: application/json"));
  EXPECT_EQ(seen[0].body, post.Body);
  // Without gzip asked for, nothing is asked for: the body comes as sent.
  EXPECT_TRUE(seen[1].has("Accept-Encoding: identity"));
  // An empty body is no body: a GET says nothing of a length.
  EXPECT_EQ(seen[1].head.find("Content-Length"), std::string::npos) << seen[1].head;
  EXPECT_EQ(seen[1].head.find("Content-Type"), std::string::npos) << seen[1].head;
}

TEST(HttpClient, StatusLineWithoutReasonGetsTheStandardOne) {
  // With an empty reason the helper writes "HTTP/1.1 503" and nothing after the code, so the words
  // expected below can only come from the client's side.
  fixture::Server srv([](const fixture::Request&) { return Reply{answer(503, "", "")}; });
  net::HttpClient c;
  auto r = c.Do(Context(), get(srv.url()));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 503);
  EXPECT_EQ(r->StatusLine, "503 Service Unavailable");
}

TEST(HttpClient, GzipIsDecodedOnlyWhenAskedFor) {
  std::string doc(200000, 'x');
  // Every seventh byte gets a letter that depends on its position (a at 0, h at 7, o at 14), so a
  // lost or misplaced piece can show where a uniform body would hide it.
  for (size_t i = 0; i < doc.size(); i += 7) doc[i] = char('a' + i % 26);
  const std::string packed = gzipOf(doc);
  fixture::Server srv([&](const fixture::Request& r) {
    if (r.line().find("/bad") != std::string::npos)
      return Reply{answer(200, "OK", "\x1f\x8b not gzip at all", "Content-Encoding: gzip\r\n")};
    // Content-Length matches the halved data, so the HTTP transfer completes normally and only the
    // gzip stream inside it is unfinished. The client has to notice that from the decoder.
    if (r.line().find("/cut") != std::string::npos)
      return Reply{
          answer(200, "OK", packed.substr(0, packed.size() / 2), "Content-Encoding: gzip\r\n")};
    return Reply{answer(200, "OK", packed, "Content-Encoding: gzip\r\n")};
  });
  net::HttpClient c;

  HttpRequest req = get(srv.url("/snap"));
  req.AcceptGzip = true;
  auto r = c.Do(Context(), req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Decoded);
  EXPECT_EQ(r->Body, doc);
  EXPECT_TRUE(srv.requests().back().has("Accept-Encoding: gzip"));

  // The server ignores Accept-Encoding and sends gzip all the same. A caller who did not ask for
  // decoding must get the packed bytes untouched, with Decoded false.
  auto raw = c.Do(Context(), get(srv.url("/snap")));
  ASSERT_TRUE(raw) << raw.error().Text();
  EXPECT_FALSE(raw->Decoded);
  EXPECT_EQ(raw->Body, packed);

  // Neither a body that is not gzip nor one that stops halfway may come back as a shortened
  // success.
  for (const char* path : {"/bad", "/cut"}) {
    SCOPED_TRACE(path);
    HttpRequest bad = get(srv.url(path));
    bad.AcceptGzip = true;
    auto b = c.Do(Context(), bad);
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().Text().starts_with("неверные данные gzip: ")) << b.error().Text();
  }
}

TEST(HttpClient, BodyLimitRefusesOrTruncates) {
  // 64 MiB of zeros pack into a few dozen KiB: the limit must hold on what
  // comes out of the decoder, not on what went over the wire.
  const std::string bomb = gzipOf(std::string(64 << 20, '\0'));
  fixture::Server srv([&](const fixture::Request& r) {
    const std::string line = r.line();
    if (line.find("/declared") != std::string::npos)
      return Reply{answer(200, "OK", std::string(5000, 'd'))};
    if (line.find("/bomb") != std::string::npos)
      return Reply{answer(200, "OK", bomb, "Content-Encoding: gzip\r\n")};
    if (line.find("/error") != std::string::npos)
      return Reply{answer(500, "Oops", std::string(3000, 'e'))};
    if (line.find("/exact") != std::string::npos)
      return Reply{answer(200, "OK", std::string(1000, 'x'))};
    // No length and no end: only the client's limit stops it. Paced, as a
    // remote peer would be: a request without a body tells Qt its read limit
    // only after it has started, and an answer on loopback can outrun that
    // (see the test after this one).
    return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, std::string(16384, 'z'),
                 1ms};
  });
  net::HttpClient c;

  struct Case {
    const char* path;
    bool gzip;
  } refused[] = {{"/declared", false}, {"/endless", false}, {"/bomb", true}};
  // Three ways to pass 1000 bytes: a declared length of 5000, a stream that declares none, and a
  // body that grows past the limit while being unpacked. All must give the same error text.
  for (const Case& k : refused) {
    SCOPED_TRACE(k.path);
    HttpRequest req = get(srv.url(k.path));
    req.MaxBody = 1000;
    req.AcceptGzip = k.gzip;
    auto r = c.Do(Context::Timeout(20s), req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "ответ сервера больше 1000 байт");
  }
  // The endless answer was dropped early, not read for ever.
  EXPECT_LT(srv.streamed(), size_t(64) << 20);

  // A body of exactly MaxBody bytes passes whole: only the byte after the limit is too much.
  HttpRequest exact = get(srv.url("/exact"));
  exact.MaxBody = 1000;
  auto ex = c.Do(Context::Timeout(20s), exact);
  ASSERT_TRUE(ex) << ex.error().Text();
  EXPECT_EQ(ex->Body.size(), 1000u);
  EXPECT_FALSE(ex->Truncated);

  HttpRequest cut = get(srv.url("/endless"));
  // 40000 falls inside the third block of 16384 (two make 32768, three 49152), so the cut has to
  // be made within a block and not merely between reads.
  cut.MaxBody = 40000;
  cut.TruncateBody = true;
  auto t = c.Do(Context::Timeout(20s), cut);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_TRUE(t->Truncated);
  EXPECT_EQ(t->Body, std::string(40000, 'z'));

  // An error answer is cut at its own limit, whatever the body limit says.
  HttpRequest err = get(srv.url("/error"));
  // The body has 3000 bytes. Getting 2000 back shows that MaxErrorBody alone decided: MaxBody
  // would have left 100. TruncateBody is not set, yet the error answer is cut and not refused.
  err.MaxBody = 100;
  err.MaxErrorBody = 2000;
  auto e = c.Do(Context::Timeout(20s), err);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(e->Status, 500);
  EXPECT_EQ(e->StatusLine, "500 Oops");
  EXPECT_EQ(e->Body, std::string(2000, 'e'));
  EXPECT_TRUE(e->Truncated);
}

// An endless answer coming faster than Qt's network thread reads it (as on
// loopback) keeps that thread from returning to its loop unless the reply's
// read limit reached it first; the abort and every later request of the
// client then wait behind that answer. A request with a body gives the
// limit in time. Whether an unlimited reader happens to catch up is luck,
// hence the rounds.
TEST(HttpClient, AnEndlessAnswerToARequestWithABodyIsLeftUnread) {
  // Blocks of 1 MiB with no pause between them, unlike the paced stream of the test before: here
  // the speed is the point.
  fixture::Server srv([](const fixture::Request& r) {
    if (r.line().find("/exact") != std::string::npos) return Reply{answer(200, "OK", "ok")};
    return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, std::string(1 << 20, 'z')};
  });
  net::HttpClient c;
  for (int round = 0; round < 10; round++) {
    for (const char* method : {"PUT", "POST"}) {
      SCOPED_TRACE(std::string(method) + " round " + std::to_string(round));
      HttpRequest send = get(srv.url("/endless"));
      send.Method = method;
      send.Body = "{\"v\":1}";
      send.MaxBody = 1000;
      // The method also picks the outcome: POST cuts the body and succeeds, PUT refuses it. Both
      // ways of stopping early are thus tried in each round.
      send.TruncateBody = std::string_view(method) == "POST";
      auto r = c.Do(Context::Timeout(20s), send);
      if (send.TruncateBody) {
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->Body, std::string(1000, 'z'));
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "ответ сервера больше 1000 байт");
      }
      // The same client must serve an ordinary request straight away; this would time out if its
      // network thread were still busy with the endless answer.
      auto next = c.Do(Context::Timeout(20s), get(srv.url("/exact")));
      ASSERT_TRUE(next) << next.error().Text();
      EXPECT_EQ(next->Body, "ok");
      // What the socket buffers take, not what an unlimited reader takes.
      ASSERT_LT(srv.streamed(), size_t(16) << 20);
    }
  }
}

// A length that a bodyless answer declares is the resource's, not a body
// that is coming: the limit has nothing to refuse.
TEST(HttpClient, BodylessAnswersAreNotRefusedForTheirDeclaredLength) {
  // Both answers declare 5000 bytes, send none and leave the connection open, so a client waiting
  // for them would run into its timeout.
  fixture::Server srv([](const fixture::Request& r) {
    if (r.line().starts_with("HEAD"))
      return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"};
    return Reply{"HTTP/1.1 304 Not Modified\r\nETag: \"17\"\r\nContent-Length: 5000\r\n\r\n"};
  });
  net::HttpClient c;
  struct Case {
    const char* method;
    int status;
  } cases[] = {{"HEAD", 200}, {"GET", 304}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method);
    HttpRequest req = get(srv.url("/snapshot"));
    req.Method = k.method;
    req.MaxBody = 1000;
    auto r = c.Do(Context::Timeout(20s), req);
    // Records the failure and goes on, so that a broken HEAD does not hide the result for 304.
    if (!r) {
      ADD_FAILURE() << r.error().Text();
      continue;
    }
    EXPECT_EQ(r->Status, k.status);
    EXPECT_EQ(r->Body, "");
    EXPECT_EQ(r->Header("Content-Length"), "5000");
  }
}

TEST(HttpClient, DeadlineAndCancellationAbortASilentServer) {
  // The fixture takes the request and then holds the connection without sending a byte, so only
  // the client's side can end the wait.
  fixture::Server srv([](const fixture::Request&) { return Reply{"", true}; });
  net::HttpClient c;

  auto r = c.Do(Context::Timeout(300ms), get(srv.url()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), ErrorKind::Deadline);
  EXPECT_EQ(r.error().Text(), "истекло время ожидания");

  std::stop_source stop;
  // The delay lets Do get under way, so that a running request is cancelled and not one yet to
  // start. Declared after the stop source, the thread is joined before that source goes away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto cr = c.Do(Context(stop.get_token()), get(srv.url()));
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().Kind(), ErrorKind::Canceled);
  EXPECT_EQ(cr.error().Text(), "операция отменена");

  // A context that has already ended sends nothing.
  size_t before = srv.requests().size();
  auto pre = c.Do(Context(stop.get_token()), get(srv.url()));
  ASSERT_FALSE(pre);
  EXPECT_EQ(pre.error().Kind(), ErrorKind::Canceled);
  // Gives a request sent by mistake time to arrive; comparing the counts at once could miss it.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(srv.requests().size(), before);

  // The client's own limit on a whole request ends it the same way.
  net::HttpClient limited(net::HttpOptions{.RequestTimeout = 300ms});
  // The context brings no timeout of its own, so the 300 ms from HttpOptions are what ends this
  // request.
  auto lr = limited.Do(Context(), get(srv.url()));
  ASSERT_FALSE(lr);
  EXPECT_EQ(lr.error().Kind(), ErrorKind::Deadline);
}

TEST(HttpClient, TransportFailuresAndBadRequests) {
  int deadPort;
  {
    // Starting a server and stopping it at the end of the block yields a port that was free a
    // moment ago and that this test no longer listens on.
    fixture::Server gone([](const fixture::Request&) { return Reply{}; });
    deadPort = gone.port();
  }
  net::HttpClient c;
  auto r = c.Do(Context::Timeout(10s), get("http://127.0.0.1:" + std::to_string(deadPort) + "/"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("127.0.0.1: ")) << r.error().Text();
  EXPECT_TRUE(r.error().Is(ErrorKind::Offline));

  // The connection itself succeeds and stays open; the failure must come from the first line not
  // being an HTTP status line.
  fixture::Server garbage([](const fixture::Request&) { return Reply{"SPAM SPAM SPAM\r\n\r\n"}; });
  auto g = c.Do(Context::Timeout(10s), get(garbage.url()));
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().Text().starts_with("127.0.0.1: ")) << g.error().Text();

  // An empty address, a foreign scheme, plain text and a missing host are refused as bad
  // addresses, with a text of their own and not the "host: " prefix of transport errors.
  for (const char* url : {"", "ftp://127.0.0.1/x", "not a url", "http:///nohost"}) {
    SCOPED_TRACE(url);
    auto b = c.Do(Context(), get(url));
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().Text().starts_with("неверный адрес ")) << b.error().Text();
  }
}

TEST(HttpClient, RedirectsAreFollowedOnlyWithinTheSameServer) {
  fixture::Server other(
      [](const fixture::Request&) { return Reply{answer(200, "OK", "elsewhere")}; });
  const std::string away = other.url("/stolen");
  fixture::Server srv([&](const fixture::Request& r) {
    const std::string line = r.line();
    if (line.find("/moved") != std::string::npos)
      return Reply{answer(302, "Found", "see /final", "Location: /final\r\n")};
    if (line.find("/final") != std::string::npos) return Reply{answer(200, "OK", "here")};
    if (line.find("/away") != std::string::npos)
      return Reply{answer(301, "Moved Permanently", "gone", "Location: " + away + "\r\n")};
    if (line.find("/form") != std::string::npos)
      return Reply{answer(303, "See Other", "", "Location: /final?from=form\r\n")};
    if (line.find("/loop") != std::string::npos)
      return Reply{answer(302, "Found", "", "Location: /loop\r\n")};
    return Reply{answer(404, "Not Found", "")};
  });
  net::HttpClient c;

  HttpRequest moved = get(srv.url("/moved"));
  moved.Headers = {{"Authorization", "Bearer t0ken"}};
  auto r = c.Do(Context::Timeout(20s), moved);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->StatusLine, "200 OK");
  EXPECT_EQ(r->Body, "here");
  // The result describes the last answer alone: the Location of the 302 is gone and the length is
  // that of "here", 4 bytes.
  EXPECT_EQ(r->Header("Location"), "");
  EXPECT_EQ(r->Header("Content-Length"), "4");
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].line(), "GET /final HTTP/1.1");
  EXPECT_TRUE(seen[1].has("Authorization: Bearer t0ken"));

  // "See other" after a POST fetches the new address without the body.
  HttpRequest post;
  post.Method = "POST";
  post.Url = srv.url("/form");
  post.Headers = {{"Content-Type", "application/json"}};
  post.Body = "{}";
  auto f = c.Do(Context::Timeout(20s), post);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->Status, 200);
  seen = srv.requests();
  // Two requests from "/moved" and two from "/form": index 2 is the POST, index 3 the GET that
  // followed it.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].line(), "GET /final?from=form HTTP/1.1");
  EXPECT_EQ(seen[3].body, "");
  // Content-Type described the dropped body, so it must go with it.
  EXPECT_FALSE(seen[3].has("Content-Type: application/json"));

  // Another server is not asked: the redirect itself is the answer.
  HttpRequest stay = get(srv.url("/away"));
  stay.Headers = {{"Authorization", "Bearer t0ken"}};
  auto a = c.Do(Context::Timeout(20s), stay);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Status, 301);
  EXPECT_EQ(a->StatusLine, "301 Moved Permanently");
  EXPECT_EQ(a->Header("Location"), away);
  // The bearer token would have travelled with the request, so it matters that no request was made
  // at all, not just that its answer was ignored.
  EXPECT_TRUE(other.requests().empty());

  // "/loop" points at itself, so only the client's own cap on redirects ends this.
  auto l = c.Do(Context::Timeout(20s), get(srv.url("/loop")));
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Text().starts_with("127.0.0.1: слишком много перенаправлений"))
      << l.error().Text();
  EXPECT_TRUE(l.error().Is(ErrorKind::Offline));
}

TEST(HttpClient, HeadersThatWouldBreakTheRequestAreRefusedUnsent) {
  fixture::Server srv([](const fixture::Request&) { return Reply{answer(200, "OK", "")}; });
  net::HttpClient c;
  // Line breaks or a NUL in a value, then a space, a colon, a line break or nothing at all in a
  // name. The NUL case passes its length of 3, since a string built from the bare literal would
  // stop at "a".
  const std::pair<std::string, std::string> bad[] = {
      {"Authorization", "Bearer t\r\nX-Injected: 1"},
      {"If-None-Match", "\"17\"\n"},
      {"X-Id", std::string("a\0b", 3)},
      {"X-Bad Name", "v"},
      {"X-Id:", "v"},
      {"X-Id\r\nX-Injected", "v"},
      {"", "v"},
  };
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(raru::Quote(name) + ": " + raru::Quote(value));
    HttpRequest req = get(srv.url("/"));
    // A valid header goes first to show that one bad header refuses the whole request; it is not
    // dropped while the rest is sent.
    req.Headers = {{"X-Fine", "1"}, {name, value}};
    auto r = c.Do(Context::Timeout(20s), req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "неверный заголовок запроса " + raru::Quote(name));
  }
  EXPECT_TRUE(srv.requests().empty());

  // Values may hold any other text, tabs and quotes included.
  HttpRequest ok = get(srv.url("/"));
  ok.Headers = {{"If-None-Match", "\"17\""}, {"X-Note", "a\tb: c"}};
  auto r = c.Do(Context::Timeout(20s), ok);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(srv.requests()[0].has("If-None-Match: \"17\""));
  EXPECT_TRUE(srv.requests()[0].has("X-Note: a\tb: c"));
}

TEST(HttpClient, ManyThreadsShareOneClient) {
  fixture::Server srv([](const fixture::Request& r) {
    // Cuts the path out of the request line: in "GET /12 HTTP/1.1" it starts at 4 and the next
    // space is at 7, which gives 3 characters, "/12".
    std::string path = r.line().substr(4, r.line().find(' ', 4) - 4);
    return Reply{answer(200, "OK", path)};
  });
  net::HttpClient c;
  // Declared after the server and the client, the futures are destroyed first, and those from
  // std::async wait for their threads, so no thread outlives what it uses.
  std::vector<std::future<std::string>> got;
  for (int i = 0; i < 8; ++i) {
    got.push_back(std::async(std::launch::async, [&, i] {
      std::string all;
      for (int j = 0; j < 5; ++j) {
        // Thread 3 asks for /30 to /34, so all 40 paths differ and an answer handed to the wrong
        // caller shows up in the text.
        auto r = c.Do(Context::Timeout(20s), get(srv.url("/" + std::to_string(i * 10 + j))));
        // A failure becomes part of the text, so the comparison on the main thread prints which
        // request went wrong and why.
        all += r ? r->Body : "ERR:" + r.error().Text();
        all += ";";
      }
      return all;
    }));
  }
  for (int i = 0; i < 8; ++i) {
    std::string want;
    for (int j = 0; j < 5; ++j) want += "/" + std::to_string(i * 10 + j) + ";";
    EXPECT_EQ(got[size_t(i)].get(), want);
  }
}

// An HTTPS server with the test certificate, on a loop thread of its own.
class TlsServer {
 public:
  TlsServer() {
    // Qt objects belong to the thread that creates them, so the server is built on the loop
    // thread, where its signals and sockets are then handled.
    loop_.Call([this] {
      server_ = new QSslServer;
      QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
      conf.setLocalCertificate(QSslCertificate(QByteArray(kTestCertPem), QSsl::Pem));
      conf.setPrivateKey(QSslKey(QByteArray(kTestKeyPem), QSsl::Rsa, QSsl::Pem));
      // Only the server presents a certificate here; it asks none of the client.
      conf.setPeerVerifyMode(QSslSocket::VerifyNone);
      server_->setSslConfiguration(conf);
      QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, server_, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (auto* s = server_->nextPendingConnection()) {
          QObject::connect(s, &QIODevice::readyRead, s, [s] {
            if (!s->readAll().contains("\r\n\r\n")) return;
            s->write(answer(200, "OK", "secret").c_str());
            // Closes only after the pending bytes are written, so the answer is not cut off.
            s->disconnectFromHost();
          });
        }
      });
      // Port 0 lets the system choose a free one, read back on the next line for url().
      server_->listen(QHostAddress::LocalHost, 0);
      port_ = server_->serverPort();
    });
  }
  ~TlsServer() {
    // The server is deleted through the loop, not directly here, because it lives on that thread.
    // Its accepted sockets are its children and go with it.
    loop_.Stop([this] { delete server_; });
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  net::LoopThread loop_{"test-tls"};
  QSslServer* server_ = nullptr;
  int port_ = 0;
};

TEST(HttpClient, CertificatesAreVerified) {
  TlsServer srv;
  net::HttpClient strict;
  auto r = strict.Do(Context::Timeout(20s), get(srv.url()));
  ASSERT_FALSE(r) << "a self-signed certificate was accepted";
  EXPECT_TRUE(r.error().Text().starts_with("127.0.0.1: сертификат сервера не принят"))
      << r.error().Text();

  // Trusting the certificate explicitly lets the same request through.
  net::HttpClient trusting(net::HttpOptions{.ExtraCaCertificatesPem = {kTestCertPem}});
  // Server and request are the same as above, so the added certificate is the only thing that can
  // turn the refusal into an answer.
  auto ok = trusting.Do(Context::Timeout(20s), get(srv.url()));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Body, "secret");
}

}  // namespace
