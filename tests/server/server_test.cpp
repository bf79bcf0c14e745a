// skyfold-server as its users and its administrator see it: accounts made
// on the command line, sessions, and each user shut off from the others'
// books; plus the raw HTTP answers the client never needs to check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "cloud/client.h"
#include "cloud/events.h"
#include "server/secrets.h"
#include "server/server_process.h"
#include "server/service.h"

namespace {

namespace fs = std::filesystem;

// Checks the server mostly from outside: the tests start the real executable on a fresh data
// folder and talk to it through the client library or, where exact status lines and headers
// matter, through a plain socket. The TwoUsers fixture creates both accounts with the add-user
// command before the server starts, and login() gives each test a client with its own session.
// EventLog carries events from a listening thread to the test. The password and token functions
// and session expiry are tested by direct calls, without a server process. Client calls take their
// time limit of 30 seconds from here.
raru::Context ctx() { return raru::Context::Timeout(std::chrono::seconds(30)); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One request on its own connection; the whole answer as received (bounded
// to 10 seconds).
std::string rawHttp(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection gives an empty answer, which then fails the caller's check of the status
  // line.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  // The answer has no other end than the server closing the connection. That is why most requests
  // ask for "Connection: close"; a connection left open would keep this loop waiting the full 10
  // seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    // The short poll lets the loop look at the deadline even when nothing arrives.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The body is what follows the first empty line, exactly as received, so a gzip body stays packed.
// An answer whose headers never end gives an empty string.
std::string bodyOf(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST(Secrets, PasswordHashAndTokens) {
  auto h = skyfold::HashPassword("пароль", 1000);
  ASSERT_TRUE(h);
  EXPECT_TRUE(skyfold::CheckPassword("пароль", *h));
  EXPECT_FALSE(skyfold::CheckPassword("Пароль", *h));
  // The same password hashed again gets a new salt and therefore another hash, so equal passwords
  // cannot be spotted by comparing records.
  auto h2 = skyfold::HashPassword("пароль", 1000);
  EXPECT_NE(h->Salt, h2->Salt);
  EXPECT_NE(h->Hash, h2->Hash);
  // A damaged record must simply fail to match, first with no iterations and then with text that
  // cannot be a hash.
  skyfold::PasswordHash broken = *h;
  broken.Iterations = 0;
  EXPECT_FALSE(skyfold::CheckPassword("пароль", broken));
  broken = *h;
  broken.Hash = "!!";
  EXPECT_FALSE(skyfold::CheckPassword("пароль", broken));
  auto t1 = skyfold::NewToken(), t2 = skyfold::NewToken();
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(t1->size(), 64u);
  EXPECT_NE(*t1, *t2);
  EXPECT_EQ(skyfold::TokenHash(*t1).size(), 64u);
  // A token and its hash are both 64 characters long, so length alone would not show that the
  // token had been returned unhashed.
  EXPECT_NE(skyfold::TokenHash(*t1), *t1);
}

TEST(AddUser, CommandLine) {
  // TempDir creates only the parent, so add-user has to make the data folder itself; its
  // permissions are checked below.
  fs::path dir = testutil::TempDir("adduser") / "data";
  std::string err;
  EXPECT_EQ(testutil::AddUser(dir, "Bob@Example.com", "очень секретно", &err), 0) << err;
  EXPECT_EQ(testutil::AddUser(dir, "bob@example.com", "другой", &err), 1);
  EXPECT_NE(err.find("уже есть"), std::string::npos) << err;
  EXPECT_EQ(testutil::AddUser(dir, "not-an-email", "x", &err), 1);
  EXPECT_NE(err.find("неверный адрес"), std::string::npos) << err;
  EXPECT_EQ(testutil::AddUser(dir, "c@example.com", "", &err), 1);
  EXPECT_NE(err.find("пароль"), std::string::npos) << err;

  std::string accounts = slurp(dir / "accounts.json");
  // The address is stored as it was typed, while the password and the refused third address must
  // not appear in the file.
  EXPECT_NE(accounts.find("Bob@Example.com"), std::string::npos);
  EXPECT_EQ(accounts.find("очень секретно"), std::string::npos);
  EXPECT_EQ(accounts.find("c@example.com"), std::string::npos);
  struct stat st {};
  ::stat((dir / "accounts.json").c_str(), &st);
  // The mask drops the file type bits from st_mode and leaves the permissions: owner only, for the
  // file and for the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Removing the parent also takes the error file that the AddUser helper writes next to the data
  // folder.
  fs::remove_all(dir.parent_path());
}

class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::TempDir("server");
    ASSERT_EQ(testutil::AddUser(dir_, "ann@example.com", "ann-pass"), 0);
    ASSERT_EQ(testutil::AddUser(dir_, "bob@example.com", "bob-pass"), 0);
    start();
  }
  void TearDown() override {
    // Destroying the process object stops the server and waits for its exit, so nothing writes to
    // the folder while it is being removed.
    server_.reset();
    fs::remove_all(dir_);
  }
  // Each start asks for port 0 and may get a different port, so a client made before a restart
  // needs its Base set again.
  void start() {
    server_ = std::make_unique<testutil::ServerProcess>(dir_);
    ASSERT_TRUE(server_->Start());
  }
  cloud::Client login(const std::string& email, const std::string& pass) {
    auto c = cloud::New(server_->Base(), "", "");
    auto r = c.Login(ctx(), email, pass);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return c;
  }
  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_;
};

TEST_F(TwoUsers, NeitherSeesNorTouchesTheOthersBooks) {
  auto ann = login("ann@example.com", "ann-pass");
  auto bob = login("bob@example.com", "bob-pass");
  auto book = ann.CreateBook(ctx(), "Личное");
  ASSERT_TRUE(book) << book.error().Text();
  auto bytes = ann.Snapshot(ctx(), book->ID, 0);
  ASSERT_TRUE(bytes);

  auto list = bob.Books(ctx());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  auto snap = bob.Snapshot(ctx(), book->ID, 0);
  ASSERT_FALSE(snap);
  EXPECT_EQ(cloud::StatusOf(snap.error()), 404);
  // Bob sends the current version and valid contents, so nothing but ownership is left to refuse
  // him.
  auto put = bob.PutSnapshot(ctx(), book->ID, book->Version, bytes->Bytes);
  ASSERT_FALSE(put);
  EXPECT_EQ(cloud::StatusOf(put.error()), 404);
  // A version conflict would have told Bob that the book exists.
  EXPECT_EQ(cloud::ConflictOf(put.error()), nullptr);
  // Guessing ids tells nothing: a foreign id and a missing one answer alike.
  auto missing = bob.Snapshot(ctx(), book->ID + 1000, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), snap.error().Text());

  // Ann's copy is compared byte for byte with the one taken before Bob's attempts.
  auto still = ann.Snapshot(ctx(), book->ID, 0);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->Bytes, bytes->Bytes);
  EXPECT_EQ(still->Version, book->Version);
}

TEST_F(TwoUsers, SessionsAreStoredHashedAndSurviveRestart) {
  auto ann = login("ann@example.com", "ann-pass");
  ASSERT_FALSE(ann.Token.empty());
  auto book = ann.CreateBook(ctx(), "Ann");
  ASSERT_TRUE(book);
  std::string sessions = slurp(dir_ / "sessions.json");
  // The file holds only the hash of the token, so reading it does not give anyone a usable
  // session.
  EXPECT_EQ(sessions.find(ann.Token), std::string::npos);
  EXPECT_NE(sessions.find(skyfold::TokenHash(ann.Token)), std::string::npos);

  server_.reset();
  start();
  // Only the address changes; the token from before the restart is used again without a new login.
  ann.Base = server_->Base();
  auto list = ann.Books(ctx());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], *book);
}

TEST_F(TwoUsers, RawAnswers) {
  int port = server_->Port();
  auto ann = login("ann@example.com", "ann-pass");
  auto book = ann.CreateBook(ctx(), "B");
  ASSERT_TRUE(book);
  // Ends with its own line break, so it can be placed between any two header lines.
  std::string auth = "Authorization: Bearer " + ann.Token + "\r\n";
  std::string snap = "/api/books/" + std::to_string(book->ID) + "/snapshot";

  // The status line is compared as a prefix of the answer. In the rows, twenty nines exceed the
  // largest 64-bit id, 9223372036854775807, and count as a book that is not there. The PUT gets
  // 428 because it does not say which version it replaces.
  struct Case {
    std::string request;
    const char* statusLine;
  } cases[] = {
      {"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\n{bad}",
       "HTTP/1.1 400 Bad Request"},
      {"POST /api/books HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Length: 2\r\nConnection: close\r\n\r\n[]",
       "HTTP/1.1 400 Bad Request"},
      {"GET /api/nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {"GET /api/books/ HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {"GET /api/books/99999999999999999999/snapshot HTTP/1.1\r\nHost: x\r\n" + auth +
           "Connection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {"DELETE /api/books HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: close\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"GET /api/books HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\nConnection: "
       "close\r\n\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"PUT " + snap + " HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Length: 1\r\nConnection: close\r\n\r\nx",
       "HTTP/1.1 428 Precondition Required"},
      // Refused on its declared length, before any body byte is sent.
      {"POST /api/books/import?name=x HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Length: 999999999999\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      // Only a WebSocket handshake leaves HTTP; any other upgrade is refused.
      {"POST /api/books/import?name=x HTTP/1.1\r\nHost: x\r\n" + auth +
           "Connection: Upgrade\r\nUpgrade: h2c\r\nContent-Length: 999999999999\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET /api/books HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters, because one request carries a header of 70000 bytes.
    SCOPED_TRACE(c.request.substr(0, 80));
    std::string answer = rawHttp(port, c.request);
    EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer.substr(0, 200);
    // Every refusal in the table has the same form, even one made before the headers were fully
    // accepted: a JSON object with a non-empty "error".
    auto j = raru::ParseJson(bodyOf(answer));
    ASSERT_TRUE(j && j->is_object()) << bodyOf(answer);
    ASSERT_TRUE(j->contains("error"));
    EXPECT_FALSE((*j)["error"].get<std::string>().empty());
  }

  // Not modified: status line, ETag, no body at all.
  std::string notModified =
      rawHttp(port, "GET " + snap + " HTTP/1.1\r\nHost: x\r\n" + auth + "If-None-Match: \"" +
                        std::to_string(book->Version) + "\"\r\nConnection: close\r\n\r\n");
  // The ETag is the version in quotes, so a client that holds version 1 sends "1" with its quotes.
  EXPECT_TRUE(notModified.starts_with("HTTP/1.1 304 Not Modified\r\n")) << notModified;
  EXPECT_NE(notModified.find("ETag: \"" + std::to_string(book->Version) + "\""), std::string::npos);
  EXPECT_TRUE(bodyOf(notModified).empty());

  // gzip only when asked for.
  std::string plain = rawHttp(
      port, "GET " + snap + " HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: close\r\n\r\n");
  EXPECT_EQ(plain.find("Content-Encoding"), std::string::npos);
  // Without compression the body is exactly as long as the Size reported when the book was
  // created.
  EXPECT_EQ(static_cast<int64_t>(bodyOf(plain).size()), book->Size);
  std::string packed = rawHttp(port, "GET " + snap + " HTTP/1.1\r\nHost: x\r\n" + auth +
                                         "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  EXPECT_NE(packed.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_LT(bodyOf(packed).size(), bodyOf(plain).size());

  // Two requests on one kept-alive connection both get answered.
  std::string two = rawHttp(port, "GET /api/books HTTP/1.1\r\nHost: x\r\n" + auth +
                                      "\r\nGET /api/books HTTP/1.1\r\nHost: x\r\n" + auth +
                                      "Connection: close\r\n\r\n");
  // Both requests went out in one send, before any answer. The second search starts one character
  // later, so it cannot find the first answer again.
  size_t first = two.find("HTTP/1.1 200 OK");
  ASSERT_NE(first, std::string::npos) << two;
  EXPECT_NE(two.find("HTTP/1.1 200 OK", first + 1), std::string::npos) << two;
}

// What one event connection saw, filled on its own thread.
class EventLog {
 public:
  // The callback keeps a pointer to this log, so the log must outlive the connection that calls
  // it.
  cloud::EventFn onEvent() {
    return [this](const cloud::Event& e) {
      std::lock_guard l(mu_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  // Waits (at most 20 s) until `n` events arrived; gives what there is.
  std::vector<cloud::Event> waitFor(size_t n) {
    std::unique_lock l(mu_);
    // The count runs from the start of the log, not from the previous call, and is checked before
    // sleeping, so events that came early are not missed. After a timeout the list is shorter,
    // which is why callers check its size.
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return events_.size() >= n; });
    // The copy is made under the lock, so the test can read it while more events arrive.
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<cloud::Event> events_;
};

// The event channel as listeners rely on it: "hello" with the book's version,
// "changed" with the new version and the client that made it, no message
// over 64 KiB, 401 at the handshake and code 4001 once the session is gone.
TEST_F(TwoUsers, EventChannel) {
  auto ann = login("ann@example.com", "ann-pass");
  auto bob = login("bob@example.com", "bob-pass");
  auto book = ann.CreateBook(ctx(), "Общая");
  ASSERT_TRUE(book) << book.error().Text();

  // A copy, so that ann herself keeps her valid token.
  auto stale = ann;
  stale.Token = "0000";
  EventLog none;
  auto refused = cloud::listenOnce(stale, ctx(), book->ID, none.onEvent(), [](bool) {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(cloud::IsSession(refused.error())) << refused.error().Text();
  auto foreign = cloud::listenOnce(bob, ctx(), book->ID, none.onEvent(), [](bool) {});
  ASSERT_FALSE(foreign);
  // Bob's session is good and only the book is not his. A session error here would tell his client
  // to sign in again for nothing.
  EXPECT_FALSE(cloud::IsSession(foreign.error())) << foreign.error().Text();

  EventLog log;
  // Empty until the listener returns. It and the log are declared before the thread, whose
  // destructor joins, so they still exist if an assertion leaves the test early.
  std::optional<raru::Status> ended;
  std::jthread listener(
      [&] { ended = cloud::listenOnce(ann, ctx(), book->ID, log.onEvent(), [](bool) {}); });
  // The edits wait for "hello". One made before the connection was ready could show up in the
  // version "hello" reports instead of as a "changed" event.
  auto seen = log.waitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (cloud::Event{"hello", book->ID, book->Version, ""}));

  auto other = login("ann@example.com", "ann-pass");
  other.ClientID = "0123456789abcdef01234567";
  auto first = other.Call(ctx(), book->ID, "POST", "/currencies",
                          R"({"code":"KZT","name":"Тенге","precision":2})");
  ASSERT_TRUE(first) << first.error().Text();
  // Each quote doubles when written as JSON: the event would pass 64 KiB.
  other.ClientID = std::string(40000, '"');
  auto second = other.Call(ctx(), book->ID, "POST", "/currencies",
                           R"({"code":"BYN","name":"Рубли","precision":2})");
  ASSERT_TRUE(second) << second.error().Text();
  seen = log.waitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1],
            (cloud::Event{"changed", book->ID, first->Version, "0123456789abcdef01234567"}));
  // The 40000 quotes would take 80000 bytes as JSON, above the limit of 65536. The event still
  // arrives with its version, but with the client left empty.
  EXPECT_EQ(seen[2], (cloud::Event{"changed", book->ID, second->Version, ""}));

  // Logs out through a copy with the same token, because the listener thread is using ann at this
  // moment.
  auto signingOut = ann;
  ASSERT_TRUE(signingOut.Logout(ctx()));
  // Joining first makes it certain that the thread has finished writing the result read below.
  listener.join();
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(*ended);
  EXPECT_TRUE(cloud::IsSession(ended->error())) << ended->error().Text();
}

TEST(ServiceCore, ExpiredSessionIsRefusedWithSessionWords) {
  fs::path dir = testutil::TempDir("core");
  ASSERT_EQ(testutil::AddUser(dir, "ann@example.com", "p"), 0);
  skyfold::Options opts;
  // With no lifetime the session has run out by the next request, while the login that creates it
  // still succeeds.
  opts.SessionLifetime = std::chrono::seconds(0);
  auto svc = skyfold::Service::Open(dir, opts);
  ASSERT_TRUE(svc) << svc.error().Text();
  // The account was added in small letters, so this login also shows that the case of the address
  // is ignored.
  skyfold::Request login{
      "POST", "/api/login", {}, {}, R"({"client":"app","email":"ANN@example.com","password":"p"})"};
  auto r = (*svc)->Handle(login);
  ASSERT_EQ(r.Status, 200) << r.Body;
  auto j = raru::ParseJson(r.Body);
  ASSERT_TRUE(j);
  std::string token = (*j)["token"];
  skyfold::Request books{"GET", "/api/books", {}, {{"Authorization", "Bearer " + token}}, ""};
  auto refused = (*svc)->Handle(books);
  EXPECT_EQ(refused.Status, 401);
  EXPECT_NE(refused.Body.find("Сеанс"), std::string::npos) << refused.Body;
  // The check by header value alone refuses the expired session too, not just the request path
  // through Handle.
  EXPECT_FALSE((*svc)->Authenticate("Bearer " + token));
  fs::remove_all(dir);
}

}  // namespace
