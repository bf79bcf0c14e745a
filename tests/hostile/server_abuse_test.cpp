// skyfold-server, the real executable, under abuse: broken and oversized
// requests, other users' book ids, tokens that are forged, revoked or
// expired, and many clients at once. It must keep answering, never hand one
// user's book to another, and keep every upload it accepted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/client.h"
#include "cloud/sync.h"
#include "hostile/service_watch.h"
#include "raru/book.h"
#include "raru/inputs.h"
#include "raru/json.h"
#include "raru/store.h"
#include "server/server_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives a real server process in two ways: raw sockets for bytes that a proper client would not
// send, and cloud::Client for well-formed calls at the wrong book, with a dead token or from many
// threads. The fixture gives each test a new data directory, a running server and one session each
// for ann and bob; threads take their own client from copyOf. distinctBook makes uploads that can
// be told apart by a currency code, and codesIn reads such codes back, so a test can compare a
// stored book with its own tally of accepted changes.
constexpr int64_t kMiB = 1 << 20;

// One raw exchange: sends `bytes` (as much as the server takes within a few
// seconds), then reads until the server closes, one whole answer is in, or
// 2 s pass. Gives what came
// back, "" when nothing did.
std::string rawExchange(int port, const std::string& bytes, int64_t* written = nullptr) {
  int fd = watch::connectFrom(port, 1);
  // This text has no status line, so statusOf gives 0 for it, the same as for a dropped
  // connection.
  if (fd < 0) return "<no connection>";
  std::string in;
  int64_t off = 0;
  auto until = std::chrono::steady_clock::now() + 5s;
  // Polling in 50 ms slices keeps the deadline in force when the server stops reading. Watching
  // for input as well matters for large bodies: a server may refuse from the head alone, and its
  // answer should be read instead of pushing more bytes at it.
  while (off < static_cast<int64_t>(bytes.size()) && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLOUT | POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (p.revents & POLLIN) break;  // answered before we finished: stop sending
    ssize_t w =
        ::send(fd, bytes.data() + off, bytes.size() - static_cast<size_t>(off), MSG_NOSIGNAL);
    if (w <= 0) break;
    off += w;
  }
  if (written) *written = off;
  // Reading gets two seconds of its own, however long the sending took.
  until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    // One answer is all we want: stop once its body is in.
    size_t end = in.find("\r\n\r\n");
    // The length counts only if it stands before the blank line, so the same words inside a body
    // are not taken for a header. The 16 skips "Content-Length: " and the 4 skips the blank line:
    // with the head ending at offset 80 and a length of 25, the answer is whole at 109 bytes.
    // Without the header, reading goes on until the server closes or time runs out.
    size_t cl = in.find("Content-Length: ");
    if (end != std::string::npos && cl != std::string::npos && cl < end) {
      size_t len = std::stoul(in.substr(cl + 16));
      if (in.size() >= end + 4 + len) break;
    }
  }
  ::close(fd);
  return in;
}

// Reads the three digits after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found"
// gives 404. 0 stands for no HTTP answer at all, which covers the empty text of a dropped or
// silent connection.
int statusOf(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(answer.substr(9, 3));
}

// Cuts at the first blank line; an answer whose head never ended has no body and gives an empty
// text.
std::string bodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// The path goes in unescaped, so odd spellings reach the server exactly as the test wrote them.
// `extra` must be whole header lines, each with its own line end, because the next header follows
// directly.
std::string get(const std::string& path, const std::string& token, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n" +
         extra + "Connection: close\r\n\r\n";
}

// A file that cannot be opened gives an empty text, not an error, so a caller comparing two reads
// must first check that one of them is not empty.
std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A valid book file that differs from every other one made here: it holds
// one currency whose code is `code`.
raru::Blob distinctBook(const fs::path& dir, const std::string& code) {
  // The code also names the file, so within one directory each code should be used once. Failures
  // are thrown because gtest's fatal assertions work only in functions that return void.
  auto p = dir / (code + ".qmt");
  if (auto s = raru::Create(p.string()); !s) throw std::runtime_error(s.error().Text());
  auto store = raru::Open(p.string(), false);
  if (!store) throw std::runtime_error(store.error().Text());
  if (auto c = (*store)->AddCurrency({code, "Валюта " + code, 2}); !c) {
    throw std::runtime_error(c.error().Text());
  }
  auto bytes = (*store)->Snapshot();
  (void)(*store)->Close();
  // Checked only after the store is closed, so a failed snapshot does not leave it open.
  if (!bytes) throw std::runtime_error(bytes.error().Text());
  return *bytes;
}

// A server with two users, ann and bob, each signed in once.
class Abuse : public ::testing::Test {
 protected:
  // The accounts are added before the server starts, and the sign-ins need it running, so the
  // order matters. A failed ASSERT here makes gtest skip the test body, which would otherwise use
  // a missing server.
  void SetUp() override {
    dir_ = testutil::TempDir("hostile-server");
    ASSERT_EQ(testutil::AddUser(dir_ / "data", "ann@example.com", "ann-secret"), 0);
    ASSERT_EQ(testutil::AddUser(dir_ / "data", "bob@example.com", "bob-secret"), 0);
    server_ = std::make_unique<testutil::ServerProcess>(dir_ / "data");
    ASSERT_TRUE(server_->Start());
    ann_ = signIn("ann@example.com", "ann-secret");
    bob_ = signIn("bob@example.com", "bob-secret");
  }
  // The server is let go before its directory is removed, so that it is not still working on files
  // being deleted. The error code keeps a failed clean-up from throwing.
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Returns the client even when the login failed, since a fatal assertion cannot be used in a
  // function with a result; the failure is recorded and later calls with that client show it too.
  // Each call opens a session of its own, unlike copyOf, which shares one.
  cloud::Client signIn(const std::string& email, const std::string& pw) {
    auto c = cloud::New(server_->Base(), "", cloud::NewClientID());
    auto r = c.Login(raru::Context::Timeout(30s), email, pw);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return c;
  }
  // A fresh client (its own HTTP client and connection) with the same token.
  cloud::Client copyOf(const cloud::Client& c) {
    return cloud::New(server_->Base(), c.Token, cloud::NewClientID());
  }

  // The server still answers a plain request of ann's.
  void expectAlive() {
    // A new client is used on purpose: its request shows that the server still accepts
    // connections, which an answer on a kept one would not.
    auto books = copyOf(ann_).Books(raru::Context::Timeout(10s));
    EXPECT_TRUE(books) << (books ? "" : books.error().Text());
  }

  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_;
  cloud::Client ann_, bob_;
};

// Sends each malformed request on its own connection and checks after each that the server still
// answers, so a crash is pinned to the case that caused it. Several cases carry ann's valid token,
// which takes them past the sign-in check to the parsing of lengths, bodies and names.
TEST_F(Abuse, BrokenRequestsAreRefusedAndTheServerGoesOn) {
  auto book = ann_.CreateBook(raru::Context::Timeout(10s), "Бюджет");
  ASSERT_TRUE(book);
  const std::string tok = ann_.Token;
  const std::string path = "/api/books/" + std::to_string(book->ID) + "/snapshot";
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"junk line", "GARBAGE\r\n\r\n"},
      {"empty lines", "\r\n\r\n\r\n\r\n"},
      {"no target", "GET\r\n\r\n"},
      {"unknown method", "BREW " + path + " HTTP/1.1\r\nAuthorization: Bearer " + tok + "\r\n\r\n"},
      {"header without a colon", "GET /api/books HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"},
      {"NUL bytes", std::string("GET /api/bo\0oks HTTP/1.1\r\nHost: \0\r\n\r\n", 37)},
      {"binary junk", std::string(4096, '\xff')},
      {"negative length", "POST /api/books HTTP/1.1\r\nContent-Length: -5\r\n\r\n"},
      {"length not a number", "POST /api/books HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n"},
      {"two lengths",
       "POST /api/books HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"length past int64",
       "POST /api/books HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
      {"chunked body",
       "POST /api/books HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"body of 300 MiB announced", "PUT " + path + " HTTP/1.1\r\nAuthorization: Bearer " + tok +
                                        "\r\nIf-Match: \"1\"\r\nContent-Length: 314572800\r\n\r\n" +
                                        std::string(kMiB, 'x')},
      {"100 KiB of headers",
       "GET /api/books HTTP/1.1\r\nX-Pad: " + std::string(100 * 1024, 'p') + "\r\n\r\n"},
      {"200 KiB target", "GET /api/books?" + std::string(200 * 1024, 'q') + " HTTP/1.1\r\n\r\n"},
      {"10000 headers",
       [] {
         // Puts the weight on the number of lines instead of the length of one: the 10000 short
         // headers come to 108890 bytes, close to the single 100 KiB header of the case above.
         std::string s = "GET /api/books HTTP/1.1\r\n";
         for (int i = 0; i < 10000; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
         return s + "\r\n";
       }()},
      {"half a request, then gone", "GET /api/books HTTP/1.1\r\nAuthor"},
      {"body shorter than announced", "POST /api/books HTTP/1.1\r\nAuthorization: Bearer " + tok +
                                          "\r\nContent-Length: 100\r\n\r\n{\"name\":"},
      {"upload without If-Match", "PUT " + path + " HTTP/1.1\r\nAuthorization: Bearer " + tok +
                                      "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nabcd"},
      {"upload that is not a book", "PUT " + path + " HTTP/1.1\r\nAuthorization: Bearer " + tok +
                                        "\r\nIf-Match: \"1\"\r\nContent-Length: 16\r\nConnection: "
                                        "close\r\n\r\nSQLite format 3\0"},
      {"create with a JSON bomb", "POST /api/books HTTP/1.1\r\nAuthorization: Bearer " + tok +
                                      "\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n" +
                                      std::string(100000, '[') + std::string(100000, ']')},
      {"create with a name of control characters",
       "POST /api/books HTTP/1.1\r\nAuthorization: Bearer " + tok +
           "\r\nContent-Length: 19\r\nConnection: close\r\n\r\n{\"name\":\"\\u0001\\u0007\"}"},
      {"WebSocket upgrade where there is none",
       "GET /api/books HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
  };
  // Read straight from the server's disk, so the comparison at the end does not depend on what the
  // server says about the book. The check below keeps a wrong path from making two empty texts
  // match.
  std::string before = readAll(dir_ / "data" / "books" / (std::to_string(book->ID) + ".qmt"));
  ASSERT_FALSE(before.empty());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    int64_t written = 0;
    // A request cut off halfway may get no answer at all; rawExchange then gives up after its two
    // seconds and the status is 0, which is allowed.
    std::string answer = rawExchange(server_->Port(), tc.bytes, &written);
    int status = statusOf(answer);
    // Refused with a 4xx, or the connection dropped; never taken, never a crash.
    EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << answer.substr(0, 200);
    if (status != 0) {
      // A refusal must also be readable by a client: a JSON object with an "error" member, even
      // when the request was too broken to be understood.
      auto j = raru::ParseJson(bodyOf(answer));
      EXPECT_TRUE(j && j->is_object() && j->contains("error")) << bodyOf(answer).substr(0, 200);
    }
    EXPECT_LE(written, 8 * kMiB);
    expectAlive();
  }
  // Nothing reached ann's book, and there is still only the one.
  EXPECT_TRUE(readAll(dir_ / "data" / "books" / (std::to_string(book->ID) + ".qmt")) == before);
  // Some of the cases post to the list of books with a valid token; a second entry here would mean
  // one of them had been carried out.
  auto list = ann_.Books(raru::Context::Timeout(10s));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

// Tries each kind of access to ann's book with bob's valid session. The answer has to be 404,
// since a 403 or a 405 would tell bob that the id is in use.
TEST_F(Abuse, AnotherUsersBookAnswersAsIfItDidNotExist) {
  auto book = ann_.CreateBook(raru::Context::Timeout(10s), "Личное");
  ASSERT_TRUE(book);
  // Builds a new ten-second limit for each call, so that a slow one does not use up the time of
  // those after it.
  auto ctx = [] { return raru::Context::Timeout(10s); };
  // A valid book file, sent below with the book's current version, so neither the content nor a
  // version conflict can be the reason for the refusal.
  raru::Blob mine = distinctBook(dir_, "BOB");
  const std::string id = std::to_string(book->ID);

  auto snap = bob_.Snapshot(ctx(), book->ID, 0);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().Text(), "книга не найдена");
  EXPECT_EQ(cloud::StatusOf(snap.error()), 404);
  auto put = bob_.PutSnapshot(ctx(), book->ID, book->Version, mine);
  ASSERT_FALSE(put);
  EXPECT_EQ(cloud::StatusOf(put.error()), 404);
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    auto c = bob_.Call(ctx(), book->ID, method, "/state", "");
    ASSERT_FALSE(c);
    EXPECT_EQ(cloud::StatusOf(c.error()), 404) << method;
  }
  // The list is another way to learn of the book, so it must stay empty for bob.
  auto bobs = bob_.Books(ctx());
  ASSERT_TRUE(bobs);
  EXPECT_TRUE(bobs->empty());

  // Spellings of ann's id that a lax parser might take.
  for (const std::string& spelled : std::vector<std::string>{
           id, "0" + id, "+" + id, id + ".0", " " + id, "%3" + id, id + "%00",
           "18446744073709551617", "-18446744073709551615", "0x" + id, id + "/../" + id}) {
    SCOPED_TRACE(spelled);
    // Sent raw because the client takes ids as numbers. The two long numbers are 2^64 + 1 and
    // -(2^64 - 1): a parser that lets 64 bits wrap would read both as 1. "%3" before an id of 1 is
    // the escaped form of the digit 1. Whatever the server makes of a spelling, a 200 or a 5xx
    // fails the test.
    std::string answer =
        rawExchange(server_->Port(), get("/api/books/" + spelled + "/snapshot", bob_.Token));
    int status = statusOf(answer);
    EXPECT_TRUE(status == 0 || status == 404 || status == 400) << answer.substr(0, 200);
  }

  // Ann's book is as it was.
  auto after = ann_.Snapshot(ctx(), book->ID, 0);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Version, book->Version);
  EXPECT_EQ(after->Bytes.size(), static_cast<size_t>(book->Size));
}

// Takes three kinds of dead token in turn: made up, signed out and run out. The last part stops
// the server and changes the end of all sessions, ann's included, so nothing that needs ann_ or
// bob_ can follow it.
TEST_F(Abuse, ForgedRevokedAndExpiredTokensAreRefused) {
  auto ctx = [] { return raru::Context::Timeout(10s); };
  std::string real = ann_.Token;
  std::string flipped = real;
  // Changes one character and keeps the length, so only a lookup of the whole token can refuse it.
  // Choosing between two letters makes sure that the result differs, even when the token already
  // starts with 'a'.
  flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
  for (const std::string& auth : std::vector<std::string>{
           std::string("Bearer 0000000000000000000000000000000000000000000000000000000000000000"),
           "Bearer " + flipped, "Bearer " + real.substr(0, 63), "Bearer " + real + "0",
           "bearer " + real, "Basic " + real, "Bearer", "Bearer  ",
           "Bearer " + std::string(60000, 'f'),
           "Bearer " + real.substr(0, 32) + std::string(1, '\0') + real.substr(33)}) {
    // Shortened because one of the values is 60000 characters long.
    SCOPED_TRACE(auth.substr(0, 80));
    // Written out here because get() puts "Bearer " before the token, while some of these cases
    // change that very word. Joining std::string values also keeps the NUL inside the last token.
    std::string req =
        "GET /api/books HTTP/1.1\r\nAuthorization: " + auth + "\r\nConnection: close\r\n\r\n";
    std::string answer = rawExchange(server_->Port(), req);
    int status = statusOf(answer);
    // 431 is the standard status for header fields that are too large, which fits the
    // 60000-character token; a dropped connection, status 0, is not accepted here.
    EXPECT_TRUE(status == 401 || status == 400 || status == 431) << answer.substr(0, 200);
    EXPECT_EQ(bodyOf(answer).find("books"), std::string::npos);
  }

  // Revoked: after sign-out the token is dead for every call.
  auto c = signIn("ann@example.com", "ann-secret");
  std::string revoked = c.Token;
  ASSERT_TRUE(c.Logout(ctx()));
  auto dead = cloud::New(server_->Base(), revoked, "c0ffee");
  auto b = dead.Books(ctx());
  ASSERT_FALSE(b);
  EXPECT_TRUE(cloud::IsSession(b.error())) << b.error().Text();
  auto cb = dead.CreateBook(ctx(), "после выхода");
  ASSERT_FALSE(cb);
  EXPECT_TRUE(cloud::IsSession(cb.error()));
  EXPECT_TRUE(dead.Logout(ctx()));  // an already gone session counts as signed out
  // The other session of the same user is untouched.
  EXPECT_TRUE(ann_.Books(ctx()));

  // Expired: the session's end is moved to three seconds from now while the
  // server is down; after that moment the token is refused.
  auto e = signIn("bob@example.com", "bob-secret");
  // The session file is changed only while no server is running, so the process cannot write over
  // the edit, and the next start finds the new end times.
  server_->Stop();
  fs::path sessions = dir_ / "data" / "sessions.json";
  auto j = raru::ParseJson(readAll(sessions));
  ASSERT_TRUE(j);
  int64_t ends = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count() +
                 3;
  for (auto& s : (*j)["sessions"]) s["expires"] = ends;
  {
    // The inner scope closes the stream, which writes out its buffer, before the server is started
    // again.
    std::ofstream f(sessions, std::ios::binary | std::ios::trunc);
    f << j->dump();
  }
  ASSERT_TRUE(server_->Start());
  auto soon = cloud::New(server_->Base(), e.Token, "c0ffee");
  // Must succeed first: it shows that the edited file was accepted and the token still counts, so
  // that the later refusal can be put down to the time. The restart and this call have to fit into
  // the three seconds.
  EXPECT_TRUE(soon.Books(ctx()));
  raru::Result<std::vector<cloud::BookInfo>> late = soon.Books(ctx());
  // Asks every 250 ms for up to eight seconds instead of sleeping a fixed time; with the end three
  // seconds ahead, that leaves about five for a slow machine. The loop ends at the first refusal,
  // whose kind is checked below.
  auto until = std::chrono::steady_clock::now() + 8s;
  while (late && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(250ms);
    late = soon.Books(ctx());
  }
  ASSERT_FALSE(late);
  EXPECT_TRUE(cloud::IsSession(late.error())) << late.error().Text();
}

// The codes of the currencies in a book file's bytes that this test made
// (they start with "T"), sorted.
std::set<std::string> codesIn(const fs::path& dir, const raru::Blob& bytes,
                              const std::string& tag) {
  // The tag keeps the check files of different books apart, such as dl3-check.qmt for the download
  // of book 3.
  auto p = dir / (tag + "-check.qmt");
  {
    // Closed at the end of this scope, so that all bytes are in the file before it is opened as a
    // book.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  std::set<std::string> out;
  auto store = raru::Open(p.string(), true);
  if (!store) {
    // The error travels as a set element. It starts with "<", so it cannot equal an expected code,
    // and the caller's comparison fails with the reason in its output.
    out.insert("<" + store.error().Text() + ">");
    return out;
  }
  for (const auto& c : (*store)->Current()->Currencies) {
    if (c.Code.starts_with("T")) out.insert(c.Code);
  }
  (void)(*store)->Close();
  return out;
}

// Many clients at once, each on its own connection, mixing reads, whole-book
// uploads, single edits and attempts on the other user's books.
TEST_F(Abuse, ManyClientsAtOnceLoseNothing) {
  constexpr int kThreads = 16;
  constexpr int kRequests = 150;
  constexpr int kBlobs = 3;

  // One thread's client, its book and what that book should hold. Only this thread changes the
  // book, so version and codes can be predicted exactly, without a lock.
  struct Worker {
    cloud::Client client;
    int64_t book = 0;
    int64_t version = 0;
    std::vector<raru::Blob> blobs;
    // What the book must hold: the codes of the last accepted upload and of
    // every edit accepted after it.
    std::set<std::string> codes;
    int accepted = 0;  // uploads and edits
    int requests = 0;
    std::vector<std::string> errors;  // unexpected outcomes
    int leaks = 0;                    // the other user's book served or changed
  };
  std::vector<Worker> w(kThreads);
  // Filled before the threads start and only read by them. They use contains() and at(), because
  // operator[] could insert and would then be a data race.
  std::map<int64_t, int> ownerOf;  // book id → 0 ann, 1 bob
  for (int t = 0; t < kThreads; ++t) {
    w[t].client = copyOf(t % 2 == 0 ? ann_ : bob_);
    auto b = w[t].client.CreateBook(raru::Context::Timeout(10s), "Книга " + std::to_string(t));
    ASSERT_TRUE(b) << b.error().Text();
    w[t].book = b->ID;
    w[t].version = b->Version;
    ownerOf[b->ID] = t % 2;
    for (int k = 0; k < kBlobs; ++k) {
      // Made ahead of time, so that the measured run holds no book building and no two uploads of
      // the test are alike.
      w[t].blobs.push_back(distinctBook(dir_, "T" + std::to_string(t) + "B" + std::to_string(k)));
    }
  }

  std::atomic<int> errors{0};
  auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Worker& me = w[t];
        // Neighbours belong to different users, since even threads are ann's and odd ones bob's.
        // It also holds where the index wraps from 15 to 0, but only because kThreads is even.
        const int64_t foreign = w[(t + 1) % kThreads].book;  // the other user's
        auto note = [&](const std::string& what) {
          me.errors.push_back(what);
          ++errors;
        };
        for (int i = 0; i < kRequests; ++i) {
          auto ctx = raru::Context::Timeout(30s);
          ++me.requests;
          // A fixed cycle of six: list, read, upload, edit, foreign book, edit. The 150 requests
          // make 25 cycles, so a worker with no errors has 25 uploads and 50 edits accepted, and
          // its book ends at version 1 + 75 = 76.
          switch (i % 6) {
            case 0: {
              auto books = me.client.Books(ctx);
              if (!books) {
                note("books: " + books.error().Text());
                break;
              }
              for (const auto& b : *books) {
                // The list also holds books of other workers with the same account, which is
                // right; an id that is unknown or belongs to the other user counts as a leak.
                if (!ownerOf.contains(b.ID) || ownerOf.at(b.ID) != t % 2) ++me.leaks;
              }
              break;
            }
            case 1: {
              auto s = me.client.Snapshot(ctx, me.book, 0);
              if (!s) {
                note("snapshot: " + s.error().Text());
              } else if (s->Version != me.version) {
                note("snapshot version " + std::to_string(s->Version) + ", expected " +
                     std::to_string(me.version));
              }
              break;
            }
            case 2: {
              // Uploads fall on i = 2, 8, 14, 20, which pick blobs 0, 1, 2 and 0 again, so two
              // uploads in a row always differ.
              int k = (i / 6) % kBlobs;
              auto v = me.client.PutSnapshot(ctx, me.book, me.version, me.blobs[k]);
              if (!v) {
                note("upload: " + v.error().Text());
              } else if (*v != me.version + 1) {
                note("upload gave version " + std::to_string(*v));
              } else {
                me.version = *v;
                // An upload replaces the whole book, so the codes of earlier edits are dropped
                // from the expectation and only the blob's own code is left.
                me.codes = {"T" + std::to_string(t) + "B" + std::to_string(k)};
                ++me.accepted;
              }
              break;
            }
            case 3:
            case 5: {
              // i is part of the code, so no edit repeats one that an earlier edit put into the
              // book.
              std::string code = "T" + std::to_string(t) + "E" + std::to_string(i);
              raru::Json in = {{"code", code}, {"name", "Правка " + code}, {"precision", 2}};
              auto r = me.client.Call(ctx, me.book, "POST", "/currencies", in.dump());
              if (!r) {
                note("edit: " + r.error().Text());
              } else if (r->Version != me.version + 1 || cloud::createdID(r->Body) <= 0) {
                note("edit answered " + r->Body + " with version " + std::to_string(r->Version));
              } else {
                me.version = r->Version;
                me.codes.insert(code);
                ++me.accepted;
              }
              break;
            }
            case 4: {
              // Starts out as success and is replaced only by an error, so a foreign call that
              // goes through is counted as a leak below. The kinds take turns: i = 4 reads, i = 10
              // uploads, i = 16 edits.
              raru::Status s;
              switch ((i / 6) % 3) {
                case 0:
                  if (auto r = me.client.Snapshot(ctx, foreign, 0); !r)
                    s = std::unexpected(r.error());
                  break;
                case 1:
                  if (auto r = me.client.PutSnapshot(ctx, foreign, 1, me.blobs[0]); !r)
                    s = std::unexpected(r.error());
                  break;
                default: {
                  // The code starts with "T", so if this edit were carried out, codesIn would find
                  // it in the owner's book and the final comparison would fail as well.
                  auto r = me.client.Call(ctx, foreign, "POST", "/currencies",
                                          R"({"code":"TX","name":"чужая","precision":2})");
                  if (!r) s = std::unexpected(r.error());
                }
              }
              if (s) {
                ++me.leaks;
              } else if (cloud::StatusOf(s.error()) != 404) {
                note("foreign: " + s.error().Text());
              }
              break;
            }
          }
        }
      });
    }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int total = 0, accepted = 0, leaks = 0;
  for (const auto& x : w) {
    total += x.requests;
    accepted += x.accepted;
    leaks += x.leaks;
    // At most three errors per worker are printed, because one early mismatch can bring many after
    // it; the total is checked separately.
    for (size_t i = 0; i < x.errors.size() && i < 3; ++i) ADD_FAILURE() << x.errors[i];
  }
  std::printf(
      "[ figures ] %d threads, %d requests in %.2f s: %.0f requests per second; "
      "%d uploads and edits accepted, %d errors, %d leaks\n",
      kThreads, total, secs, total / secs, accepted, errors.load(), leaks);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(leaks, 0);
  // 16 * 150 = 2400: every worker got through its whole loop.
  EXPECT_EQ(total, kThreads * kRequests);

  // Afterwards every book holds exactly its last upload and the edits
  // accepted after it, and its version counts every accepted change; the
  // file on the server's disk says the same as the download.
  expectAlive();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    auto fresh = copyOf(t % 2 == 0 ? ann_ : bob_);
    auto s = fresh.Snapshot(raru::Context::Timeout(10s), w[t].book, 0);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Version, 1 + w[t].accepted);
    EXPECT_EQ(codesIn(dir_, s->Bytes, "dl" + std::to_string(t)), w[t].codes);
    std::string onDisk = readAll(dir_ / "data" / "books" / (std::to_string(w[t].book) + ".qmt"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files.
    EXPECT_TRUE(onDisk == std::string(s->Bytes.begin(), s->Bytes.end()));
  }
}

// Several clients on each of a few books at once: every book's accepted
// edits take contiguous versions and all of them are in it afterwards; and
// one edit sent by many clients at once under one idempotency key is applied
// once, every client getting the same answer.
TEST_F(Abuse, SharedBooksKeepTheirOrderAndAKeyedEditAppliesOnce) {
  // Four clients with twenty edits each give 80 edits per book, so the accepted versions must be
  // exactly 2 to 81.
  constexpr int kBooks = 3, kPerBook = 4, kEdits = 20, kRetries = 8;
  auto ctx = [] { return raru::Context::Timeout(30s); };
  std::vector<int64_t> books;
  for (int b = 0; b < kBooks; ++b) {
    auto made = ann_.CreateBook(ctx(), "Общая " + std::to_string(b));
    ASSERT_TRUE(made) << made.error().Text();
    books.push_back(made->ID);
  }
  std::mutex mu;
  std::map<int, std::vector<int64_t>> versions;  // by book
  std::map<int, std::set<std::string>> codes;
  std::vector<std::string> errors;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kBooks * kPerBook; ++t) {
      threads.emplace_back([&, t] {
        auto c = copyOf(ann_);
        const int b = t % kBooks;
        for (int i = 0; i < kEdits; ++i) {
          std::string code = "T" + std::to_string(t) + "S" + std::to_string(i);
          raru::Json in = {{"code", code}, {"name", "Правка " + code}, {"precision", 2}};
          auto r = c.Call(ctx(), books[b], "POST", "/currencies", in.dump());
          // Taken only after the call has returned, so the requests themselves overlap and just
          // the shared tallies are guarded. Locking before the call would put the edits in a line
          // and test nothing.
          std::lock_guard l(mu);
          if (!r) {
            errors.push_back(r.error().Text());
            continue;
          }
          versions[b].push_back(r->Version);
          codes[b].insert(code);
        }
      });
    }
  }
  for (size_t i = 0; i < errors.size() && i < 3; ++i) ADD_FAILURE() << errors[i];
  for (int b = 0; b < kBooks; ++b) {
    SCOPED_TRACE(b);
    auto& v = versions[b];
    // Checked before the numbers are compared: edits missing from the end would leave a shorter
    // list that is still contiguous.
    ASSERT_EQ(v.size(), static_cast<size_t>(kPerBook * kEdits));
    std::sort(v.begin(), v.end());
    for (size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], static_cast<int64_t>(k) + 2);
    auto s = ann_.Snapshot(ctx(), books[b], 0);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Version, static_cast<int64_t>(v.size()) + 1);
    EXPECT_EQ(codesIn(dir_, s->Bytes, "shared" + std::to_string(b)), codes[b]);
  }

  // The version of the first book at this point: 1 for its creation and 80 for the edits, so 81.
  const int64_t before = kPerBook * kEdits + 1;
  const raru::HttpHeaders key = {{cloud::kIdempotencyHeader, "retry-" + cloud::NewClientID()}};
  const std::string body = R"({"code":"TKEY","name":"Одна","precision":2})";
  // Has its full size before the threads start, and each writes only its own slot, so no lock is
  // needed.
  std::vector<raru::Result<cloud::CallResult>> answers(kRetries);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kRetries; ++t) {
      threads.emplace_back([&, t] {
        answers[t] = copyOf(ann_).Call(ctx(), books[0], "POST", "/currencies", body, key);
      });
    }
  }
  for (const auto& a : answers) {
    ASSERT_TRUE(a) << a.error().Text();
    // All eight get version 82, including those whose request changed nothing; an edit applied
    // twice would show here as 83.
    EXPECT_EQ(a->Version, before + 1);
    EXPECT_EQ(a->Body, answers[0]->Body);
  }
  auto s = ann_.Snapshot(ctx(), books[0], 0);
  ASSERT_TRUE(s);
  // The set of codes cannot show a currency that was added twice, so the version is what proves a
  // single change.
  EXPECT_EQ(s->Version, before + 1);
  codes[0].insert("TKEY");
  EXPECT_EQ(codesIn(dir_, s->Bytes, "keyed"), codes[0]);
}

// A hundred connections from another address that send half a request and
// wait do not keep the server from answering someone else.
TEST_F(Abuse, HalfOpenConnectionsDoNotStarveOthers) {
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_->Port()));
    // A connection that fails is no error here, and its descriptor is kept all the same, so that
    // the loop at the end closes it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // The head is complete and announces 1000 bytes, of which two are sent, so a server that
      // wants the body is left waiting for 998 more.
      std::string half = "PUT /api/books/1/snapshot HTTP/1.1\r\nContent-Length: 1000\r\n\r\nab";
      (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    }
    fds.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  auto books = copyOf(ann_).Books(raru::Context::Timeout(10s));
  EXPECT_TRUE(books) << (books ? "" : books.error().Text());
  // Tighter than the ten seconds the call itself may take, so an answer that comes but was held up
  // by the waiting connections still fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  for (int fd : fds) ::close(fd);
  // Asked once more after the hundred connections have gone, since their sudden end is also
  // something the server has to get over.
  expectAlive();
}

}  // namespace
