// Kills a process again and again while it changes a cloud replica and
// synchronises it with the real skyfold-server, and checks after every kill:
// "book.json" and "journal.json" read back and the replica opens; every
// change the driver had finished is either waiting in the journal or on the
// service, and nothing is on the service twice; then a Sync from a fresh
// Book over the same replica succeeds and leaves replica and service with
// the same book and the driver's every finished change applied.
//
// QMT_CLOUD_KILLS sets the number of kills (120 by default). After every
// fourth kill the journal is left as it is for the next driver run, so that
// a crash can also land in the synchronisation that resumes an earlier
// crash's journal; the Sync check then follows the next kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/fixture.h"
#include "raru/book.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "spawn.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One change the driver logged.
struct Event {
  std::string marker, kind;  // kind: add, upd, del, acc
  int64_t local = 0;         // the operation a upd/del was made on
  bool done = false;         // the Book call returned success
  bool refused = false;      // the Book refused it locally
};

// The history of one record the driver made: its add, then changes.
using Chain = std::vector<Event>;

// Chains from the side log; a torn last line is not read. Fails on a line
// naming a record the log never made.
::testing::AssertionResult readChains(const fs::path& log, std::vector<Chain>& chains) {
  chains.clear();
  std::map<std::string, size_t> owner;                  // marker → chain
  std::map<std::string, std::pair<size_t, size_t>> at;  // marker → (chain, event)
  const std::string text = readAll(log);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof() && !text.ends_with('\n')) break;
    std::istringstream l(line);
    std::string tag, m;
    l >> tag >> m;
    if (tag == "I") {
      Event e;
      std::string old, local;
      e.marker = m;
      l >> e.kind >> old >> local;
      if (e.kind == "add" || e.kind == "acc") {
        chains.push_back({e});
        owner[m] = chains.size() - 1;
      } else {
        auto it = owner.find(old);
        if (it == owner.end()) {
          return ::testing::AssertionFailure() << "log: " << m << " names unknown " << old;
        }
        e.local = std::stoll(local);
        chains[it->second].push_back(e);
        owner[m] = it->second;
      }
      at[m] = {owner[m], chains[owner[m]].size() - 1};
    } else if (tag == "C" || tag == "R") {
      auto it = at.find(m);
      if (it == at.end()) return ::testing::AssertionFailure() << "log: no intent for " << m;
      Event& e = chains[it->second.first][it->second.second];
      (tag == "C" ? e.done : e.refused) = true;
    }
  }
  return ::testing::AssertionSuccess();
}

// What the service's copy holds: markers of operations and accounts.
struct ServerState {
  std::map<std::string, int> txs, accounts;  // marker → count
  int64_t version = 0;
};

// Whether journal operation `op` carries the change `e`.
bool carries(const cloud::Op& op, const Event& e) {
  if (e.kind == "del") {
    if (op.Path != "/transactions/action") return false;
    auto j = raru::ParseJson(op.Body);
    if (!j || !j->is_object() || j->value("action", "") != "delete") return false;
    for (const auto& id : (*j)["ids"]) {
      if (id.is_number_integer() && id.get<int64_t>() == e.local) return true;
    }
    return false;
  }
  return op.Body.find("\"" + e.marker + "\"") != std::string::npos;
}

// Every finished change of every chain is on the service or still in
// `journal`, and no record is on the service twice. `lost` counts the
// finished changes that are in neither place; each is reported once.
void checkChains(const std::vector<Chain>& chains, const ServerState& srv,
                 const cloud::Journal& journal, int& lost, int& twice,
                 std::set<std::string>& reported) {
  for (const Chain& c : chains) {
    const bool account = c.front().kind == "acc";
    const auto& where = account ? srv.accounts : srv.txs;
    int count = 0;
    int pos = -1;
    for (size_t i = 0; i < c.size(); ++i) {
      auto it = where.find(c[i].marker);
      if (it != where.end() && c[i].kind != "del") {
        count += it->second;
        pos = static_cast<int>(i);
      }
    }
    if (count > 1) {
      if (!reported.insert(c.front().marker).second) continue;
      ++twice;
      ADD_FAILURE() << c.front().marker << ": on the service " << count << " times";
      continue;
    }
    // Gone from the service: deleted there, or not sent yet.
    if (count == 0 && c.back().kind == "del" && !c.back().refused) {
      bool inJournal = false;
      for (const auto& op : journal.Ops) inJournal = inJournal || carries(op, c.front());
      if (!inJournal) continue;  // the delete arrived
    }
    for (size_t i = pos + 1; i < c.size(); ++i) {
      const Event& e = c[i];
      if (!e.done) continue;
      bool found = false;
      for (const auto& op : journal.Ops) found = found || carries(op, e);
      if (!found && reported.insert(e.marker).second) {
        ++lost;
        ADD_FAILURE() << e.kind << " " << e.marker << " (record " << c.front().marker
                      << "): neither on the service (which holds "
                      << (pos < 0 ? std::string("none of it") : c[pos].marker)
                      << ") nor in the journal";
      }
    }
  }
}

class CloudCrash : public e2e::TwoDevices {
 protected:
  // The service's copy, opened from a scratch file.
  ServerState serverState() {
    ServerState s;
    auto snap = client("").Snapshot(e2e::ctx(), info_.ID, 0);
    EXPECT_TRUE(snap) << snap.error().Text();
    if (!snap) return s;
    s.version = snap->Version;
    fs::path file = dir_ / "server-copy.qmt";
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(snap->Bytes.data()),
                static_cast<std::streamsize>(snap->Bytes.size()));
    }
    auto st = raru::Open(file.string(), true);
    EXPECT_TRUE(st) << (st ? "" : st.error().Text());
    if (!st) return s;
    for (const auto& t : (*st)->Current()->Txs) ++s.txs[t.Comment];
    for (const auto& a : (*st)->Current()->Accounts) ++s.accounts[a.Name];
    EXPECT_TRUE((*st)->Close());
    fs::remove(file);
    return s;
  }

  pid_t spawn(const fs::path& replica, const fs::path& log, const fs::path& err, uint64_t seed,
              int run) {
    char runText[16];
    std::snprintf(runText, sizeof runText, "%04d", run);
    return reliability::SpawnLogged({QMT_CLOUD_DRIVER, server_->Base(), token_, replica.string(),
                                     log.string(), std::to_string(seed), runText},
                                    err);
  }
};

TEST_F(CloudCrash, KilledReplicaLosesAndDoublesNothing) {
  // The book the driver works on: a currency and two accounts, synced.
  a.book.reset();
  b.book.reset();
  auto path =
      cloud::ReplicaPath(dir_ / "replica", server_->Base(), e2e::kEmail, info_.ID, info_.Name);
  {
    auto snap = client("").Snapshot(e2e::ctx(), info_.ID, 0);
    ASSERT_TRUE(snap) << snap.error().Text();
    ASSERT_TRUE(cloud::Place(path, snap->Bytes,
                             {server_->Base(), e2e::kEmail, info_.ID, info_.Name, snap->Version}));
    auto book = cloud::OpenBook(path.string(), false, client(cloud::NewClientID()));
    ASSERT_TRUE(book) << book.error().Text();
    auto cur = (*book)->AddCurrency({"KZT", "Тенге", 2});
    ASSERT_TRUE(cur);
    ASSERT_TRUE((*book)->AddAccount({"Касса", *cur, "100", "", false, {}}));
    ASSERT_TRUE((*book)->AddAccount({"Карта", *cur, "", "", false, {}}));
    auto s = (*book)->Sync(e2e::ctx());
    ASSERT_TRUE(s) << s.error().Text();
  }

  int kills = 120;
  if (const char* e = std::getenv("QMT_CLOUD_KILLS")) kills = std::max(1, std::atoi(e));
  std::random_device rd;
  const uint64_t seed = std::getenv("QMT_CLOUD_SEED")
                            ? std::strtoull(std::getenv("QMT_CLOUD_SEED"), nullptr, 10)
                            : rd();
  std::mt19937_64 rng(seed);
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));

  const fs::path log = dir_ / "edits.log", err = dir_ / "driver.err";
  int empty = 0, pending = 0, midSend = 0, midSendArrived = 0, synced = 0, left = 0;
  int lost = 0, twice = 0, refusedAfter = 0;
  std::vector<std::string> failed;
  std::set<std::string> reported;
  for (int k = 0; k < kills && !HasFatalFailure(); ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1) + ", seed " + std::to_string(seed));
    pid_t pid = spawn(path, log, err, rng(), k + 1);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + rng() % 400000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the driver stopped by itself: " << readAll(err);

    // The files a kill may have been writing.
    auto meta = cloud::MetaOf(path);
    ASSERT_TRUE(meta) << meta.error().Text();
    ASSERT_TRUE(*meta);
    auto journal = cloud::loadJournal(path);
    ASSERT_TRUE(journal) << journal.error().Text();
    auto raw = raru::ParseJson(readAll(path.parent_path() / "journal.json"));
    ASSERT_TRUE(raw) << raw.error().Text();
    {
      // Read-write, as the program opens it: a hot rollback journal left by the
      // kill needs writing to be rolled back.
      auto st = raru::Open(path.string(), false);
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_TRUE((*st)->Close());
    }

    ServerState srv = serverState();
    if (raw->contains("sending")) {
      ++midSend;
      if (srv.version > (*raw)["sending"].value("base", int64_t(0))) ++midSendArrived;
    } else if (journal->Ops.empty()) {
      ++empty;
    } else {
      ++pending;
    }
    std::vector<Chain> chains;
    ASSERT_TRUE(readChains(log, chains));
    checkChains(chains, srv, *journal, lost, twice, reported);
    if (lost + twice > 0 && std::getenv("QMT_CLOUD_KEEP")) {
      std::error_code ec;
      fs::copy(dir_, std::getenv("QMT_CLOUD_KEEP"), fs::copy_options::recursive, ec);
      FAIL() << "kept in " << std::getenv("QMT_CLOUD_KEEP");
    }

    if (k % 4 == 3 && k + 1 < kills) {
      ++left;
      continue;
    }
    // The next Sync, as the program makes it when the book is opened again.
    auto book = cloud::OpenBook(path.string(), false, client(cloud::NewClientID()));
    ASSERT_TRUE(book) << book.error().Text();
    auto s = (*book)->Sync(e2e::ctx());
    ASSERT_TRUE(s) << s.error().Text();
    ++synced;
    for (auto& f : (*book)->TakeFailed()) failed.push_back(f);
    EXPECT_TRUE((*book)->JournalCopy().Ops.empty());
    auto mine = (*book)->Snapshot();
    ASSERT_TRUE(mine);
    EXPECT_EQ(e2e::dumpBook(*mine, dir_), e2e::dumpBook(serverCopy(), dir_));
    EXPECT_EQ((*book)->Meta().Version, serverVersion());
    book->reset();
    // Now nothing waits: every finished change must be on the service.
    int lostHere = 0;
    checkChains(chains, serverState(), cloud::Journal{}, lostHere, twice, reported);
    refusedAfter += lostHere;
  }
  int edits = 0, done = 0;
  {
    std::vector<Chain> chains;
    EXPECT_TRUE(readChains(log, chains));
    for (const auto& c : chains) {
      edits += static_cast<int>(c.size());
      for (const auto& e : c) done += e.done ? 1 : 0;
    }
  }
  std::printf(
      "kills %d: journal empty %d, journal pending %d, mid-send %d (of which the service had "
      "it %d); synced after %d, left for the next run %d\n"
      "edits logged %d, finished %d; lost at a kill %d, on the service twice %d, lost after "
      "the sync %d\n",
      kills, empty, pending, midSend, midSendArrived, synced, left, edits, done, lost, twice,
      refusedAfter);
  for (const auto& f : failed) std::printf("refused by the sync: %s\n", f.c_str());
  EXPECT_TRUE(failed.empty());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
