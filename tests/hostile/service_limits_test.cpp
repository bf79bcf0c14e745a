// skyfold-server, the real executable, against attacks on its limits: each
// attack fails within its limit, the service stays under 200 MB, and a
// well-behaved client (on another address) keeps getting its book list in
// under 100 ms meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/client.h"
#include "hostile/service_watch.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/db.h"
#include "server/server_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using watch::connectFrom;
using watch::readUntilClosed;
using watch::sendFor;
using watch::statusOf;

constexpr int64_t kMiB = 1 << 20;
constexpr int kHeadSeconds = 2;
constexpr int kPerAddress = 32;
constexpr int kBooks = 3;

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::TempDir("limits");
    ASSERT_EQ(testutil::AddUser(dir_ / "data", "ann@example.com", "ann-secret"), 0);
    server_ = std::make_unique<testutil::ServerProcess>(
        dir_ / "data",
        std::vector<std::string>{"--head-timeout", std::to_string(kHeadSeconds), "--idle-timeout",
                                 "3", "--max-connections-per-address", std::to_string(kPerAddress),
                                 "--max-books-per-user", std::to_string(kBooks)});
    ASSERT_TRUE(server_->Start());
    ann_ = cloud::New(server_->Base(), "", cloud::NewClientID());
    auto r = ann_.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret");
    ASSERT_TRUE(r) << r.error().Text();
    control_ = std::make_unique<testutil::ServerProcess>(dir_ / "control");
    ASSERT_TRUE(control_->Start());
    probe_ =
        std::make_unique<watch::Probe>(cloud::New(server_->Base(), ann_.Token, "probe"),
                                       cloud::New(control_->Base(), "", "control"), server_->Pid());
  }
  void TearDown() override {
    if (probe_) {
      probe_->Stop();
      EXPECT_GT(probe_->Answers(), 0);
      EXPECT_EQ(probe_->Failures(), 0);
      // Under 100 ms beyond what the control waited, but for the odd answer:
      // one in fifty at most.
      EXPECT_LE(probe_->Slow() * 50, probe_->Answers()) << "the well-behaved client waited";
      EXPECT_LT(probe_->PeakMiB(), 200) << "the service's memory";
      std::printf(
          "[ figures ] %s: %d book lists, %d slow, slowest %lld ms (the control's %lld ms); "
          "service peak %lld MiB\n",
          ::testing::UnitTest::GetInstance()->current_test_info()->name(), probe_->Answers(),
          probe_->Slow(), static_cast<long long>(probe_->WorstMs()),
          static_cast<long long>(probe_->ControlWorstMs()),
          static_cast<long long>(probe_->PeakMiB()));
    }
    probe_.reset();
    control_.reset();
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_, control_;
  cloud::Client ann_;
  std::unique_ptr<watch::Probe> probe_;
};

// Upgrade headers never switch the checks off: a body far past the limit,
// a second Upgrade header, or a head that never ends are all refused.
TEST_F(Limits, UpgradeRequestsStayLimited) {
  const std::string auth = "Authorization: Bearer " + ann_.Token + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    int64_t body;  // bytes offered after the head
    int status;    // 0: the connection is just closed
  } const cases[] = {
      {"websocket upgrade on another path with 600 MB",
       "POST /api/books/import?name=x HTTP/1.1\r\nHost: x\r\n" + auth +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 629145600\r\n\r\n",
       64 * kMiB, 400},
      {"two Upgrade headers on /api/ws",
       "GET /api/ws HTTP/1.1\r\nHost: x\r\n" + auth +
           "Upgrade: websocket\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Content-Length: 629145600\r\n\r\n",
       64 * kMiB, 400},
      {"handshake with a body",
       "GET /api/ws HTTP/1.1\r\nHost: x\r\n" + auth +
           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nContent-Length: 10\r\n\r\n",
       10, 400},
      {"CONNECT", "CONNECT 127.0.0.1:22 HTTP/1.1\r\nHost: x\r\n\r\n", 4 * kMiB, 400},
      {"half-sent upgrade request", "GET /api/books HTTP/1.1\r\nUpgrade: websocket\r\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectFrom(server_->Port(), 2);
    ASSERT_GE(fd, 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(sendFor(fd, c.head, 2s), static_cast<int64_t>(c.head.size()));
    int64_t taken = c.body > 0 ? sendFor(fd, std::string(c.body, 'x'), 3s) : 0;
    auto [answer, closed] = readUntilClosed(fd, std::chrono::seconds(kHeadSeconds + 3));
    auto took = std::chrono::steady_clock::now() - t0;
    ::close(fd);
    EXPECT_TRUE(closed) << "still open";
    EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
    EXPECT_LE(taken, 8 * kMiB);
    EXPECT_LT(took, std::chrono::seconds(kHeadSeconds + 4));
  }
}

// Nobody makes the service hold large bodies before signing in, and the
// connections of one address are capped.
TEST_F(Limits, LargeBodiesNeedASessionAndConnectionsAreCapped) {
  {
    std::vector<std::jthread> attackers;
    std::atomic<int> refused{0};
    for (int i = 0; i < 6; i++) {
      attackers.emplace_back([&, i] {
        int fd = connectFrom(server_->Port(), 2);
        if (fd < 0) return;
        const std::string path = i % 2 == 0 ? "/api/login" : "/api/books/import?name=x";
        std::string head =
            "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n\r\n";
        sendFor(fd, head, 2s);
        int64_t taken = sendFor(fd, std::string(200 * kMiB, '{'), 3s);
        auto [answer, closed] = readUntilClosed(fd, 3s);
        int st = statusOf(answer);
        if (closed && taken <= 8 * kMiB && (st == 413 || st == 401)) refused++;
        ::close(fd);
      });
    }
    attackers.clear();
    EXPECT_EQ(refused.load(), 6);
  }
  // One address gets kPerAddress connections; the next ones hear 503 at once.
  std::vector<int> held;
  for (int i = 0; i < kPerAddress; i++) held.push_back(connectFrom(server_->Port(), 3));
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 5; i++) {
    int fd = connectFrom(server_->Port(), 3);
    ASSERT_GE(fd, 0);
    auto [answer, closed] = readUntilClosed(fd, 2s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(statusOf(answer), 503) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos);
    ::close(fd);
  }
  for (int fd : held) ::close(fd);
}

// Guessing passwords in parallel: the guesses are throttled (429 with
// Retry-After) and nobody else's requests wait for the hashing.
TEST_F(Limits, FailedSignInsAreThrottledAndSlowNobody) {
  std::atomic<int> unauthorized{0}, throttled{0}, other{0};
  std::atomic<int> rightLetIn{0};
  std::mutex firstMu;
  std::string first;  // the first unexpected outcome
  {
    std::vector<std::jthread> guessers;
    // Until every guesser has been told to wait, however slow the machine.
    auto until = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; i < 8; i++) {
      guessers.emplace_back([&, i] {
        auto c = cloud::New(server_->Base(), "", cloud::NewClientID());
        bool told = false;
        while (!told && std::chrono::steady_clock::now() < until) {
          auto r =
              c.Login(raru::Context::Timeout(30s), i % 2 ? "ann@example.com" : "eve@example.com",
                      "guess" + std::to_string(i));
          int st = r ? 200 : cloud::StatusOf(r.error());
          if (st == 401) {
            unauthorized++;
          } else if (st == 429) {
            throttled++;
            told = true;
            if (i % 2) {
              // The right password is refused as well while the account must wait.
              auto right = c.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret");
              if (right || cloud::StatusOf(right.error()) != 429) rightLetIn++;
            }
          } else {
            if (other++ == 0) {
              std::lock_guard lock(firstMu);
              first = r ? "200" : r.error().Text();
            }
          }
        }
      });
    }
  }
  EXPECT_EQ(other.load(), 0) << first;
  EXPECT_EQ(throttled.load(), 8);
  // Hashing costs about half a second: far fewer guesses were checked than tried.
  EXPECT_LT(unauthorized.load(), 40);
  EXPECT_EQ(rightLetIn.load(), 0);
  // The refusal says for how long.
  int fd = connectFrom(server_->Port(), 1);
  ASSERT_GE(fd, 0);
  std::string body = R"({"client":"app","email":"eve@example.com","password":"guess"})";
  std::string req =
      "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  sendFor(fd, req, 2s);
  auto [answer, closed] = readUntilClosed(fd, 20s);
  ::close(fd);
  if (statusOf(answer) == 429) {
    EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer.substr(0, 300);
  } else {
    // The wait had just run out: the guess was checked and refused.
    EXPECT_EQ(statusOf(answer), 401) << answer.substr(0, 300);
  }
}

// A crowd of slow clients, one byte at a time: each head has a deadline of
// its own, and past the address's cap the rest are refused at once.
TEST_F(Limits, SlowClientsAreCutOffAtTheHeadDeadline) {
  constexpr int kSlow = 300;
  std::vector<int> fds;
  for (int i = 0; i < kSlow; i++) {
    fds.push_back(connectFrom(server_->Port(), 4));
    // In small groups, so the listen queue never overflows: a connection
    // the kernel dropped would come in late, after a retry.
    if (i % 25 == 24) std::this_thread::sleep_for(20ms);
  }
  std::vector<bool> closed(kSlow, false);
  std::vector<std::chrono::steady_clock::duration> closedAt(kSlow);
  int refusedAtOnce = 0;
  auto t0 = std::chrono::steady_clock::now();
  const std::string head = "GET /api/books HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  size_t at = 0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(kHeadSeconds + 2)) {
    for (int i = 0; i < kSlow; i++) {
      if (closed[i] || fds[i] < 0) continue;
      // The answer is looked for before the next byte goes, which would
      // make a closed connection reset and lose it.
      pollfd p{fds[i], POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        char buf[4096];
        ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && statusOf(std::string(buf, static_cast<size_t>(n))) == 503) refusedAtOnce++;
        closed[i] = true;
        closedAt[i] = std::chrono::steady_clock::now() - t0;
        continue;
      }
      char c = head[std::min(at, head.size() - 1)];
      (void)::send(fds[i], &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    at++;
    std::this_thread::sleep_for(250ms);
  }
  int cutOff = 0;
  for (int i = 0; i < kSlow; i++) {
    if (closed[i] && closedAt[i] < std::chrono::seconds(kHeadSeconds + 1)) cutOff++;
    if (fds[i] >= 0) ::close(fds[i]);
  }
  EXPECT_GE(refusedAtOnce, kSlow - kPerAddress);
  EXPECT_EQ(cutOff, kSlow) << "connections left open past the head deadline";
}

}  // namespace

namespace {

// A new book file with `sql` run on it.
raru::Blob bookWith(const fs::path& dir, const std::string& sql) {
  auto p = dir / "extra.qmt";
  std::error_code ec;
  fs::remove(p, ec);
  EXPECT_TRUE(raru::Create(p.string()));
  {
    auto db = raru::Db::Open(raru::dsn(p.string(), false), false);
    EXPECT_TRUE(db);
    auto s = (*db)->Exec(sql);
    EXPECT_TRUE(s) << sql << ": " << s.error().Text();
    (void)(*db)->Close();
  }
  std::ifstream f(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return raru::Blob(s.begin(), s.end());
}

// A book file with a trigger that would spin forever on any new property.
raru::Blob bookWithTrigger(const fs::path& dir) {
  return bookWith(dir,
                  "CREATE TRIGGER spin AFTER INSERT ON Properties BEGIN "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT count(*) "
                  "FROM n; END");
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

// A book holding more than the book format is refused at upload, the books
// an account keeps are counted, and everything the service writes is its own.
TEST_F(Limits, BooksAreCheckedCountedAndKeptPrivate) {
  auto ctx = [] { return raru::Context::Timeout(10s); };
  auto bad = ann_.ImportBook(ctx(), "С триггером", bookWithTrigger(dir_));
  ASSERT_FALSE(bad);
  EXPECT_EQ(cloud::StatusOf(bad.error()), 400) << bad.error().Text();
  for (int i = 0; i < kBooks; i++) {
    auto b = ann_.CreateBook(ctx(), "Книга " + std::to_string(i));
    ASSERT_TRUE(b) << b.error().Text();
    auto e = ann_.Call(ctx(), b->ID, "POST", "/currencies",
                       R"({"code":"KZT","name":"Тенге","precision":2})");
    ASSERT_TRUE(e) << e.error().Text();
  }
  auto over = ann_.CreateBook(ctx(), "Лишняя");
  ASSERT_FALSE(over);
  EXPECT_EQ(cloud::StatusOf(over.error()), 403) << over.error().Text();
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "data")) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(modeOf(e.path()), 0600u) << e.path();
  }
}

// A stored book that cannot be opened never stops the service from starting:
// it answers with an error and the others are served. Daily backups older
// than a week go at the next change of their book.
TEST(StoredBooks, OneBadBookStopsNothingAndOldBackupsGo) {
  auto dir = testutil::TempDir("stored");
  ASSERT_EQ(testutil::AddUser(dir / "data", "ann@example.com", "ann-secret"), 0);
  auto server = std::make_unique<testutil::ServerProcess>(dir / "data");
  ASSERT_TRUE(server->Start());
  auto ann = cloud::New(server->Base(), "", cloud::NewClientID());
  ASSERT_TRUE(ann.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret"));
  auto ctx = [] { return raru::Context::Timeout(10s); };
  auto good = ann.CreateBook(ctx(), "Хорошая");
  auto doomed = ann.CreateBook(ctx(), "Испорченная");
  ASSERT_TRUE(good && doomed);
  server->Stop();
  const fs::path books = dir / "data" / "books";
  auto bytes = bookWithTrigger(dir);
  {
    std::ofstream f(books / (std::to_string(doomed->ID) + ".qmt"),
                    std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  const std::string name = std::to_string(good->ID) + ".qmt";
  std::vector<std::string> old = {"2001-01-01", "2020-02-29"};
  for (const auto& d : old) std::ofstream(books / (d + " - Backup of " + name)) << "old";
  std::ofstream(books / ("2099-01-01 - Backup of " + name)) << "future";

  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(server->Start());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  ann = cloud::New(server->Base(), ann.Token, cloud::NewClientID());
  auto list = ann.Books(ctx());
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->size(), 2u);
  auto broken = ann.Call(ctx(), doomed->ID, "POST", "/currencies",
                         R"({"code":"KZT","name":"Тенге","precision":2})");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(cloud::IsSession(broken.error()));
  auto fine = ann.Call(ctx(), good->ID, "POST", "/currencies",
                       R"({"code":"KZT","name":"Тенге","precision":2})");
  ASSERT_TRUE(fine) << fine.error().Text();
  for (const auto& d : old) EXPECT_FALSE(fs::exists(books / (d + " - Backup of " + name))) << d;
  EXPECT_TRUE(fs::exists(books / (raru::TodayLocal() + " - Backup of " + name)));
  EXPECT_TRUE(fs::exists(books / ("2099-01-01 - Backup of " + name)));
  server.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// An upload holds the book's tables and indexes on them, nothing else: each
// other object is refused with 400 and a reason, by import and by upload in
// place of a book alike, and the service keeps nothing of it.
TEST_F(Limits, UploadsHoldOnlyTheBookFormat) {
  auto ctx = [] { return raru::Context::Timeout(10s); };
  auto kept = ann_.CreateBook(ctx(), "Своя");
  ASSERT_TRUE(kept) << kept.error().Text();
  struct Case {
    const char* sql;
    const char* reason;
  } const cases[] = {
      {"CREATE TABLE Extra(x); CREATE INDEX ix ON Extra(x)", "таблица «Extra»"},
      {"CREATE VIRTUAL TABLE notes USING fts5(body)", "виртуальная таблица «notes»"},
      {"CREATE VIRTUAL TABLE box USING rtree(id, x0, x1)", "виртуальная таблица «box»"},
      {"CREATE TABLE notes_data(id INTEGER PRIMARY KEY, block BLOB)", "таблица «notes_data»"},
      {"ANALYZE", "таблица «sqlite_stat1»"},
      {"CREATE VIEW v AS SELECT * FROM Accounts", "триггеры или представления"},
      {"CREATE TRIGGER t AFTER INSERT ON Accounts BEGIN SELECT 1; END",
       "триггеры или представления"},
  };
  const fs::path books = dir_ / "data" / "books";
  auto filesIn = [&] { return std::distance(fs::directory_iterator(books), {}); };
  const auto before = filesIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const raru::Blob bytes = bookWith(dir_, c.sql);
    auto imported = ann_.ImportBook(ctx(), "Чужая", bytes);
    ASSERT_FALSE(imported);
    EXPECT_EQ(cloud::StatusOf(imported.error()), 400);
    EXPECT_NE(imported.error().Text().find(c.reason), std::string::npos) << imported.error().Text();
    auto put = ann_.PutSnapshot(ctx(), kept->ID, kept->Version, bytes);
    ASSERT_FALSE(put);
    EXPECT_EQ(cloud::StatusOf(put.error()), 400) << put.error().Text();
    EXPECT_EQ(filesIn(), before);
  }
  auto list = ann_.Books(ctx());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Version, kept->Version);

  // An index of one's own on a book table is still a book.
  auto indexed =
      ann_.ImportBook(ctx(), "С индексом", bookWith(dir_, "CREATE INDEX byName ON Accounts(Name)"));
  ASSERT_TRUE(indexed) << indexed.error().Text();
}
