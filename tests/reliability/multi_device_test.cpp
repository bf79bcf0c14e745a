// Three installations edit one cloud book through the real skyfold-server
// at random: every kind of record, recurring operations marked executed and
// their next occurrences edited, rate imports, undo and redo; they
// synchronise in random order while each one's way to the service goes down
// and comes back, answers are lost after the service applied them, and the
// service itself is restarted. At the end every replica and the service hold
// the same book, no record is there twice or carries another record's edit,
// and every finished edit is on the service unless the user was told.
//
// The normal run makes a few short runs with fixed seeds. QMT_SYNC_SOAK_SECONDS
// keeps making runs with fresh seeds for that long; QMT_SYNC_SEED repeats one
// run; QMT_SYNC_STEPS sets the steps per run (40 by default). The figures
// are printed at the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "cloud/gate.h"
#include "cloud/monthly.h"
#include "e2e/fixture.h"
#include "raru/cbr.h"
#include "raru/inputs.h"
#include "raru/recurrence.h"
#include "raru/store.h"
#include "raru/tx_input.h"

namespace {

namespace fs = std::filesystem;
using raru::Id;

struct Figures {
  int runs = 0, edits = 0, outages = 0, drops = 0, restarts = 0;
  int lost = 0, doubled = 0, misplaced = 0, reported = 0, uncertain = 0;
  std::atomic<int> syncs = 0, timeouts = 0;  // counted on the devices' sync threads
};

// The first line where the dumps `a` and `b` differ, both ways.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string la, lb, table;
  while (true) {
    bool ga = static_cast<bool>(std::getline(x, la)), gb = static_cast<bool>(std::getline(y, lb));
    if (!ga && !gb) return "none";
    if (!ga) la = "(end)";
    if (!gb) lb = "(end)";
    if (la != lb) return "in " + table + ": replica «" + la + "», service «" + lb + "»";
    if (la.starts_with("[")) table = la;
  }
}

// One record made by an edit, as the test expects to find it in the end.
struct Logical {
  std::string kind;     // "account", "tx", "category", "rate"
  std::string marker;   // its newest name or comment (a rate: its date)
  std::string account;  // tx: the name of the account it was made on
  int64_t amount = 0;   // tx: its own amount, in whole units
  std::string parent;   // category: its classifier's plural
  bool deleted = false;
  bool uncertain = false;  // an undo or redo may have taken it back
};

struct Device {
  std::string clientID = cloud::NewClientID();
  std::unique_ptr<testutil::Gate> gate;
  std::unique_ptr<cloud::Book> book;
  std::vector<std::string> failed;  // the sync thread's while it runs
  // The sync thread, as the program runs one: woken shortly after each
  // change, when the test asks, and now and then on its own.
  std::mutex mu;
  std::condition_variable_any wake;
  bool poked = false;  // guarded by mu
  std::jthread syncer;
  // The Logical each step on the replica's undo list touched (-1: none),
  // newest last, and those undone, for Redo.
  std::vector<int> steps, undone;
};

class Soak {
 public:
  Soak(uint32_t seed, int steps, Figures& f) : rnd_(seed), steps_(steps), f_(f) {}

  ::testing::AssertionResult Run() {
    dir_ = testutil::TempDir("soak");
    if (testutil::AddUser(dir_ / "data", e2e::kEmail, e2e::kPassword) != 0) {
      return ::testing::AssertionFailure() << "add-user";
    }
    server_ = std::make_unique<testutil::ServerProcess>(dir_ / "data");
    if (auto s = server_->Start(); !s) return s;
    cloud::Client c = cloud::New(server_->Base(), "", "");
    auto email = c.Login(e2e::ctx(), e2e::kEmail, e2e::kPassword);
    if (!email) return ::testing::AssertionFailure() << email.error().Text();
    token_ = c.Token;
    auto made = c.CreateBook(e2e::ctx(), "Общая книга");
    if (!made) return ::testing::AssertionFailure() << made.error().Text();
    book_ = made->ID;
    for (auto& d : dev_) {
      d.gate = std::make_unique<testutil::Gate>(server_->Port());
      if (auto s = attach(d); !s) return s;
    }
    // Every device knows a second currency for rates.
    if (!dev_[0].book->AddCurrency({"USD", "Доллар США", 2})) {
      return ::testing::AssertionFailure() << "USD";
    }
    for (auto& d : dev_) (void)syncOnce(d);

    for (size_t i = 0; i < 3; ++i) startSyncing(dev_[i], rnd_());
    for (int i = 0; i < steps_; ++i) {
      step();
      // Time for the syncs under way to meet the edits that follow.
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(25)));
    }
    for (auto& d : dev_) {
      d.syncer.request_stop();
      d.syncer = {};
    }
    auto r = settle();
    std::error_code ec;
    for (auto& d : dev_) d.book.reset();
    server_.reset();
    fs::remove_all(dir_, ec);
    ++f_.runs;
    return r;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rnd_); }

  ::testing::AssertionResult attach(Device& d) {
    cloud::Client c = client(d);
    auto snap = c.Snapshot(e2e::ctx(), book_, 0);
    if (!snap) return ::testing::AssertionFailure() << snap.error().Text();
    auto path = cloud::ReplicaPath(dir_ / ("device-" + d.clientID), server_->Base(), e2e::kEmail,
                                   book_, "Общая книга");
    cloud::Meta meta{server_->Base(), e2e::kEmail, book_, "Общая книга", snap->Version};
    if (auto s = cloud::Place(path, snap->Bytes, meta); !s) {
      return ::testing::AssertionFailure() << s.error().Text();
    }
    auto opened = cloud::OpenBook(path.string(), false, c);
    if (!opened) return ::testing::AssertionFailure() << opened.error().Text();
    d.book = std::move(*opened);
    return ::testing::AssertionSuccess();
  }
  cloud::Client client(const Device& d) const {
    return cloud::New(d.gate->Base(), token_, d.clientID);
  }

  // Syncs `d` on a thread of its own until asked to stop.
  void startSyncing(Device& d, uint32_t seed) {
    d.book->OnDirty = [&d] { poke(d); };
    d.syncer = std::jthread([this, &d, seed](std::stop_token st) {
      std::mt19937 r(seed);
      std::unique_lock l(d.mu);
      while (!st.stop_requested()) {
        auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(r));
        d.wake.wait_for(l, st, pause, [&] { return d.poked; });
        if (st.stop_requested()) break;
        d.poked = false;
        l.unlock();
        (void)syncOnce(d);
        l.lock();
      }
    });
  }
  static void poke(Device& d) {
    {
      std::lock_guard l(d.mu);
      d.poked = true;
    }
    d.wake.notify_all();
  }

  bool syncOnce(Device& d) {
    // Far above what a sync takes here even on a loaded machine; one that
    // runs into it is counted.
    auto r = d.book->Sync(raru::Context::Timeout(std::chrono::seconds(8)));
    if (!r && r.error().Is(raru::ErrorKind::Deadline)) ++f_.timeouts;
    ++f_.syncs;
    for (auto& m : d.book->TakeFailed()) d.failed.push_back(std::move(m));
    return r && d.book->JournalCopy().Ops.empty();
  }

  std::string marker(const char* what, size_t dev) {
    return std::string(what) + "-" + std::to_string(dev) + "-" + std::to_string(++serial_);
  }
  // One finished edit: a step on the device's undo list.
  void stepped(Device& d, int logical) {
    d.steps.push_back(logical);
    d.undone.clear();
    ++f_.edits;
  }
  int remember(Device& d, Logical l) {
    logical_.push_back(std::move(l));
    int at = static_cast<int>(logical_.size()) - 1;
    stepped(d, at);
    return at;
  }
  int indexOf(const Logical* l) const { return static_cast<int>(l - logical_.data()); }
  Logical* byMarker(const std::string& m) {
    for (auto& l : logical_) {
      if (l.marker == m) return &l;
    }
    return nullptr;
  }

  // A random record of `d`'s replica whose name or comment starts with `prefix`.
  template <class L, class F>
  const typename L::value_type* any(const L& list, const std::string& prefix, F text) {
    std::vector<const typename L::value_type*> c;
    for (const auto& x : list) {
      if (text(x).starts_with(prefix)) c.push_back(&x);
    }
    return c.empty() ? nullptr : c[static_cast<size_t>(pick(static_cast<int>(c.size())))];
  }

  static std::string accountName(const raru::Data& d, raru::OptId id) {
    for (const auto& a : d.Accounts) {
      if (id && a.ID == *id) return a.Name;
    }
    return "";
  }

  raru::TxInput income(Id account, int64_t amount, std::string comment) {
    raru::TxInput t;
    t.Kind = "income";
    t.DateTime = "2024-03-01";
    t.IncAcc = account;
    t.IncAmt = std::to_string(amount);
    t.Comment = std::move(comment);
    return t;
  }

  // Runs `fn` through EditOn, as the desktop runs an edit made on what it
  // shows: a download by the sync thread since `seen` was read may have
  // given the ids read there to other records, and then nothing is changed.
  static bool on(Device& d, const raru::DataPtr& seen, const std::function<raru::Status()>& fn) {
    return d.book->EditOn(seen, fn).has_value();
  }
  template <class T>
  static raru::Status done(const raru::Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
  }

  void edit(size_t i) {
    Device& d = dev_[i];
    auto data = d.book->Store().Current();
    const Id rub = data->Currencies.at(0).ID;
    auto text = [](const auto& x) -> std::string { return x.Comment; };
    auto name = [](const auto& x) -> std::string { return x.Name; };
    switch (pick(10)) {
      case 0: {
        std::string m = marker("acc", i);
        if (on(d, data, [&] { return done(d.book->AddAccount({m, rub, "", "", false, {}})); })) {
          remember(d, {"account", m});
        }
        break;
      }
      case 1:
      case 2: {
        const auto* acc = any(data->Accounts, "acc-", name);
        if (!acc) break;
        std::string m = marker("tx", i);
        int64_t amount = ++amount_;
        if (on(d, data, [&] { return done(d.book->AddTx(income(acc->ID, amount, m))); })) {
          remember(d, {"tx", m, acc->Name, amount});
        }
        break;
      }
      case 3: {
        const auto* t = any(data->Txs, "tx-", text);
        if (!t) break;
        Logical* l = byMarker(t->Comment);
        if (!l) break;
        std::string m = marker("tx", i);
        if (on(d, data,
               [&] { return d.book->UpdateTx(t->ID, income(*t->IncAcc, l->amount, m)); })) {
          l->marker = m;
          stepped(d, indexOf(l));
        }
        break;
      }
      case 4: {
        const auto* t = any(data->Txs, "tx-", text);
        if (!t) break;
        Logical* l = byMarker(t->Comment);
        if (l && on(d, data, [&] { return d.book->DeleteTxs({t->ID}); })) {
          l->deleted = true;
          stepped(d, indexOf(l));
        }
        break;
      }
      case 5: {
        const auto* acc = any(data->Accounts, "acc-", name);
        if (!acc) break;
        raru::TxInput r = income(acc->ID, 1, marker("rec", i));
        r.Recurrence = testutil::monthlyOnTheFirst();
        if (on(d, data, [&] { return done(d.book->AddTx(r)); })) stepped(d, -1);
        break;
      }
      case 6: {
        std::vector<const raru::Tx*> open;
        for (const auto& t : data->Txs) {
          if (!t.Recurrence.empty() && !t.Executed && t.Comment.starts_with("rec-")) {
            open.push_back(&t);
          }
        }
        if (open.empty()) break;
        const raru::Tx* t = open[static_cast<size_t>(pick(static_cast<int>(open.size())))];
        if (!on(d, data, [&] { return d.book->SetExecuted({t->ID}, true); })) break;
        stepped(d, -1);
        // The next occurrence's id is the journal's: while the change waits
        // there no download can come, so the Data read before it is the
        // change's own.
        auto executed = d.book->Store().Current();
        auto j = d.book->JournalCopy();
        if (j.Ops.empty() || j.Ops.back().Made.size() != 1) break;
        std::string m = marker("tx", i);
        int64_t amount = ++amount_;
        std::string acc = accountName(*data, t->IncAcc);
        if (on(d, executed, [&] {
              return d.book->UpdateTx(j.Ops.back().Made[0], income(*t->IncAcc, amount, m));
            })) {
          remember(d, {"tx", m, acc, amount});
        }
        break;
      }
      case 7: {
        std::string plural = marker("cls", i);
        raru::Result<Id> cl = raru::Fail("");
        if (!on(d, data, [&] {
              cl = d.book->AddClassifier({"один " + plural, plural, false, false});
              return done(cl);
            })) {
          break;
        }
        stepped(d, -1);
        // As above: the classifier's id is the change's, good while it waits.
        Id root = 0;
        auto made = d.book->Store().Current();
        if (d.book->JournalCopy().Ops.empty()) break;
        for (const auto& x : made->Classifiers) {
          if (x.ID == *cl && x.ExpenseRoot) root = *x.ExpenseRoot;
        }
        std::string m = marker("cat", i);
        if (root && on(d, made, [&] { return done(d.book->AddCategory({m, "", root})); })) {
          Logical l{"category", m};
          l.parent = plural;
          remember(d, l);
        }
        break;
      }
      case 8: {
        const auto& base = data->Currencies.at(0);
        int64_t day = (19000 + ++days_) * int64_t{86400};
        raru::Result<int> n = 0;
        if (!on(d, data,
                [&] {
                  n = d.book->ImportRates({base.Code, base.Name, base.Precision},
                                          {{day, "USD", 10000, 900000 + days_}});
                  return done(n);
                }) ||
            *n != 1) {
          break;
        }
        int at = remember(d, {"rate", std::to_string(day)});
        if (chance(0.4)) {
          auto imported = d.book->Store().Current();
          for (const auto& r : imported->Rates) {
            if (r.Date == day && on(d, imported, [&] { return d.book->DeleteRate(r.ID); })) {
              logical_[static_cast<size_t>(at)].deleted = true;
              stepped(d, at);
              break;
            }
          }
        }
        break;
      }
      case 9: {
        // What an undo or redo takes back may be refused by the service
        // later (another device came between), so its record is in doubt.
        bool undo = chance(0.6);
        auto& from = undo ? d.steps : d.undone;
        auto& to = undo ? d.undone : d.steps;
        if (from.empty() || !on(d, data, [&] { return undo ? d.book->Undo() : d.book->Redo(); })) {
          break;
        }
        ++f_.edits;
        int l = from.back();
        from.pop_back();
        to.push_back(l);
        if (l >= 0) logical_[static_cast<size_t>(l)].uncertain = true;
        break;
      }
    }
  }

  void restartServer() {
    server_->Stop();
    auto s = server_->Start();
    ASSERT_TRUE(s);
    for (auto& d : dev_) d.gate->Retarget(server_->Port());
    ++f_.restarts;
  }

  void step() {
    int r = pick(100);
    if (r < 45) {
      edit(static_cast<size_t>(pick(3)));
    } else if (r < 80) {
      poke(dev_[static_cast<size_t>(pick(3))]);
    } else if (r < 90) {
      auto& g = *dev_[static_cast<size_t>(pick(3))].gate;
      if (g.IsDown()) {
        g.Up();
      } else {
        g.Down();
        ++f_.outages;
      }
    } else if (r < 97) {
      dev_[static_cast<size_t>(pick(3))].gate->DropAnswers(1);
      ++f_.drops;
    } else {
      restartServer();
    }
  }

  ::testing::AssertionResult settle() {
    for (auto& d : dev_) {
      d.gate->Up();
      d.gate->NoDrops();
    }
    // Until a whole round goes through with nothing left to send.
    for (int round = 0, clean = 0; round < 12 && clean < 2; ++round) {
      bool ok = true;
      for (auto& d : dev_) ok = syncOnce(d) && ok;
      clean = ok ? clean + 1 : 0;
    }
    for (auto& d : dev_) {
      if (auto j = d.book->JournalCopy(); !j.Ops.empty()) {
        auto st = d.book->Status();
        return ::testing::AssertionFailure()
               << "journal not empty after settling: " << j.Ops.front().Method << " "
               << j.Ops.front().Path << "; last sync: " << (st.Err ? st.Err->Text() : "ok");
      }
    }
    cloud::Client c = cloud::New(server_->Base(), token_, "");
    auto snap = c.Snapshot(e2e::ctx(), book_, 0);
    if (!snap) return ::testing::AssertionFailure() << snap.error().Text();
    std::string server = e2e::dumpBook(snap->Bytes, dir_);
    for (auto& d : dev_) {
      auto mine = d.book->Snapshot();
      if (!mine) return ::testing::AssertionFailure() << mine.error().Text();
      if (std::string ours = e2e::dumpBook(*mine, dir_); ours != server) {
        return ::testing::AssertionFailure()
               << "a replica differs from the service: " << firstDifference(ours, server);
      }
    }
    fs::path p = dir_ / "final.qmt";
    {
      std::ofstream out(p, std::ios::binary);
      out.write(reinterpret_cast<const char*>(snap->Bytes.data()),
                static_cast<std::streamsize>(snap->Bytes.size()));
    }
    auto st = raru::Open(p.string(), true);
    if (!st) return ::testing::AssertionFailure() << st.error().Text();
    return check(*(*st)->Current());
  }

  ::testing::AssertionResult check(const raru::Data& d) {
    std::map<std::string, int> seen;
    for (const auto& a : d.Accounts) seen[a.Name]++;
    for (const auto& t : d.Txs) seen[t.Comment]++;
    for (const auto& c : d.Categories) seen[c.Name]++;
    std::map<int64_t, int> rates;
    for (const auto& r : d.Rates) rates[r.Date]++;
    std::string why;
    int lost = 0, doubled = 0, misplaced = 0, reported = 0, uncertain = 0;
    for (const auto& [m, n] : seen) {
      if (n > 1 && (m.starts_with("acc-") || m.starts_with("tx-") || m.starts_with("cat-"))) {
        ++doubled;
        why += "twice: " + m + "\n";
      }
    }
    for (const auto& [day, n] : rates) {
      if (n > 1) {
        ++doubled;
        why += "rate twice: " + std::to_string(day) + "\n";
      }
    }
    // Every operation carrying an edit's marker is the record it was made
    // on: its own account and amount.
    for (const auto& t : d.Txs) {
      if (!t.Comment.starts_with("tx-")) continue;
      const Logical* l = nullptr;
      for (const auto& x : logical_) {
        if (x.kind == "tx" && x.amount * 10000 == t.IncAmt.value_or(0)) l = &x;
      }
      std::string acc = accountName(d, t.IncAcc);
      if (!l || l->account != acc) {
        ++misplaced;
        why +=
            "misplaced: " + t.Comment + " on " + acc + (l ? ", made on " + l->account : "") + "\n";
      }
    }
    for (const auto& c : d.Categories) {
      if (!c.Name.starts_with("cat-")) continue;
      const Logical* l = nullptr;
      for (const auto& x : logical_) {
        if (x.marker == c.Name) l = &x;
      }
      const raru::Classifier* under = nullptr;
      for (const auto& k : d.Classifiers) {
        if (k.ExpenseRoot && c.Parent == k.ExpenseRoot) under = &k;
      }
      if (!l || !under || under->Plural != l->parent) {
        ++misplaced;
        why += "misplaced: " + c.Name + "\n";
      }
    }
    for (const auto& l : logical_) {
      if (l.uncertain) {
        ++uncertain;
        continue;
      }
      bool there =
          l.kind == "rate" ? rates.contains(std::stoll(l.marker)) : seen.contains(l.marker);
      if (there == l.deleted) {
        ++lost;
        if (lost < 20) why += "lost: " + l.marker + (l.deleted ? " (deleted)" : "") + "\n";
      }
    }
    for (const auto& dv : dev_) reported += static_cast<int>(dv.failed.size());
    f_.lost += std::max(0, lost - reported);
    f_.doubled += doubled;
    f_.misplaced += misplaced;
    f_.reported += reported;
    f_.uncertain += uncertain;
    if (doubled || misplaced || lost > reported) {
      for (const auto& dv : dev_) {
        for (const auto& m : dv.failed) why += "told: " + m + "\n";
      }
      return ::testing::AssertionFailure() << why;
    }
    return ::testing::AssertionSuccess();
  }

  std::mt19937 rnd_;
  const int steps_;
  Figures& f_;
  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_;
  std::string token_;
  int64_t book_ = 0;
  Device dev_[3];
  std::vector<Logical> logical_;
  int serial_ = 0;
  int64_t amount_ = 100;
  int64_t days_ = 0;
};

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

void print(const Figures& f) {
  std::printf(
      "multi-device: runs %d, edits %d, syncs %d (%d ran into their deadline), outages %d, "
      "answers dropped %d, service restarts %d; lost %d, doubled %d, misplaced %d; reported to "
      "the user %d, undone or redone %d\n",
      f.runs, f.edits, f.syncs.load(), f.timeouts.load(), f.outages, f.drops, f.restarts, f.lost,
      f.doubled, f.misplaced, f.reported, f.uncertain);
}

TEST(MultiDevice, ThreeReplicasConvergeAndKeepEveryEditOnItsRecord) {
  Figures f;
  const int steps = envInt("QMT_SYNC_STEPS", 40);
  const int seconds = envInt("QMT_SYNC_SOAK_SECONDS", 0);
  if (int seed = envInt("QMT_SYNC_SEED", 0); seed != 0) {
    EXPECT_TRUE(Soak(static_cast<uint32_t>(seed), steps, f).Run()) << "seed " << seed;
  } else if (seconds > 0) {
    std::random_device rd;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      uint32_t seed = rd();
      EXPECT_TRUE(Soak(seed, steps, f).Run()) << "seed " << seed;
    }
  } else {
    for (uint32_t seed : {11u, 2026u}) {
      EXPECT_TRUE(Soak(seed, steps, f).Run()) << "seed " << seed;
    }
  }
  print(f);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
