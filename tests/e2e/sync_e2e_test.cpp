// Two installations editing one cloud book and synchronising through the
// real service: after every scenario both replicas and the service hold the
// same book, and every journaled operation was accepted or reported.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/events.h"
#include "e2e/fixture.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"

namespace e2e {
namespace {

using raru::Id;

// Amounts go in as decimal text and come back as integers in ten-thousandths: "10" is read from
// the store as 100000, which is the scale the duplicate test compares against.
raru::TxInput income(Id account, const char* amount) {
  raru::TxInput t;
  t.Kind = "income";
  t.DateTime = "2024-03-01";
  t.IncAcc = account;
  t.IncAmt = amount;
  return t;
}

// Returns the first match, or null when no account has that name. The pointer leads into
// d.Accounts, so a caller that reads fields through it must keep that Data alive meanwhile.
const raru::Account* accountNamed(const raru::Data& d, const std::string& name) {
  for (const auto& x : d.Accounts) {
    if (x.Name == name) return &x;
  }
  return nullptr;
}

using EditsOnBothSides = TwoDevices;

TEST_F(EditsOnBothSides, InEitherOrderConverge) {
  // a edits, then b on top of it.
  Id rub = *a.book->AddCurrency({"KZT", "Тенге", 2});
  Id cash = *a.book->AddAccount({"Касса", rub, "100", "", false, {}});
  sync(a);
  sync(b);
  ASSERT_TRUE(accountNamed(*b.book->Store().Current(), "Касса"));
  ASSERT_TRUE(b.book->AddTx(income(cash, "250")));
  sync(b);
  sync(a);
  expectConverged();

  // Both edit before either sends: b first, then a.
  int64_t before = serverVersion();
  // No sync separates the edits from here to b's next one, so both replicas start from the same
  // version. The rename and the two incomes touch the same account, and both must survive.
  ASSERT_TRUE(b.book->UpdateAccount(cash, {"Касса дома", rub, "100", "", false, {}}));
  ASSERT_TRUE(a.book->AddTx(income(cash, "40")));
  ASSERT_TRUE(a.book->AddTx(income(cash, "60")));
  sync(b);
  sync(a);
  // b sent its rename before a's incomes reached the service, so it needs this second pass to
  // fetch them.
  sync(b);
  EXPECT_EQ(serverVersion(), before + 3);  // one version per accepted edit
  expectConverged();
  EXPECT_TRUE(a.book->TakeFailed().empty());
  EXPECT_TRUE(b.book->TakeFailed().empty());
  const auto* acc = accountNamed(*a.book->Store().Current(), "Касса дома");
  ASSERT_TRUE(acc);
  // The three incomes are 250 from the first half, then 40 and 60.
  EXPECT_EQ(a.book->Store().Current()->Txs.size(), 3u);
}

TEST_F(EditsOnBothSides, CollidingCreatesAreRemapped) {
  Id kzt = *a.book->AddCurrency({"KZT", "Тенге", 2});
  Id usd = *b.book->AddCurrency({"USD", "Доллар", 2});
  ASSERT_EQ(kzt, usd);  // the same next id on both replicas
  Id wallet = *b.book->AddAccount({"Кошелёк", usd, "", "", false, {}});
  // Edits a record the service has not seen yet, so the journal now holds two operations on b's
  // local account id, and both must follow it to the id the service assigns.
  ASSERT_TRUE(b.book->UpdateAccount(wallet, {"Кошелёк $", usd, "", "", false, {}}));
  sync(a);
  sync(b);  // b's currency gets the next server id; the account follows it
  sync(a);
  EXPECT_TRUE(b.book->TakeFailed().empty());
  EXPECT_TRUE(b.book->JournalCopy().Created.empty());  // refreshed from the service
  auto d = b.book->Store().Current();
  const auto* acc = accountNamed(*d, "Кошелёк $");
  ASSERT_TRUE(acc);
  bool dollar = false;
  // Id and code are checked together: an account left pointing at the old number would find a's
  // KZT under it, and a check for mere existence would pass.
  for (const auto& c : d->Currencies) dollar = dollar || (c.ID == acc->Currency && c.Code == "USD");
  EXPECT_TRUE(dollar);
  EXPECT_NE(acc->Currency, kzt);
  expectConverged();
}

TEST_F(EditsOnBothSides, RefusedEditIsReportedOnceAndItsRecordsUnresolvable) {
  ASSERT_TRUE(a.book->AddCurrency({"KZT", "Тенге", 2}));
  sync(a);
  Id mine = *b.book->AddCurrency({"KZT", "Казахский тенге", 2});  // b has not seen a's
  ASSERT_TRUE(b.book->AddAccount({"Счёт", mine, "", "", false, {}}));
  int64_t before = serverVersion();
  sync(b);
  auto failed = b.book->TakeFailed();
  // The currency is refused because its code is taken. The account is then refused in turn,
  // because it refers to a currency that got no server id.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], "Добавить валюту: валюта с таким обозначением уже существует");
  // The message carries b's local id for the currency, since no server id exists to name it by.
  EXPECT_EQ(failed[1], "Добавить счёт: правка ссылается на запись (валюта " + std::to_string(mine) +
                           "), которая не попала на сервер");
  EXPECT_TRUE(b.book->TakeFailed().empty());
  EXPECT_EQ(serverVersion(), before);  // a refusal changes nothing
  // After the refusal the account is gone from b's replica too, which is what lets the two sides
  // converge.
  EXPECT_EQ(accountNamed(*b.book->Store().Current(), "Счёт"), nullptr);
  expectConverged();
}

TEST_F(EditsOnBothSides, DuplicateSendsOnceAndAnEditOfTheCopyLandsOnTheCopy) {
  Id cur = *a.book->AddCurrency({"KZT", "Тенге", 2});
  Id acc = *a.book->AddAccount({"Касса", cur, "", "", false, {}});
  Id tx = *a.book->AddTx(income(acc, "10"));
  sync(a);
  // b's operation comes first, so the copy's id differs on the service.
  sync(b);
  ASSERT_TRUE(b.book->AddTx(income(acc, "99")));
  sync(b);
  ASSERT_TRUE(a.book->Duplicate({tx}, true));
  // Made lists the ids the operation created on this replica. One source transaction gives one
  // copy, and its local id is the only handle for editing it before it is sent.
  auto made = a.book->JournalCopy().Ops.back().Made;
  ASSERT_EQ(made.size(), 1u);
  // The copy's local id may already belong to b's 99 on the service. Sent untranslated, this edit
  // would change that record and leave the copy at 10.
  ASSERT_TRUE(a.book->UpdateTx(made[0], income(acc, "11")));
  int64_t before = serverVersion();
  sync(a);
  // One version for the duplicate and one for the edit of the copy.
  EXPECT_EQ(serverVersion(), before + 2);
  EXPECT_TRUE(a.book->TakeFailed().empty());
  sync(b);
  auto d = b.book->Store().Current();
  ASSERT_EQ(d->Txs.size(), 3u);
  // A multiset ignores row order but keeps repeats. Had the edit missed the copy and hit b's
  // income, the amounts would be 100000, 100000 and 110000.
  std::multiset<int64_t> amounts;
  for (const auto& t : d->Txs) amounts.insert(t.IncAmt.value_or(0));
  EXPECT_EQ(amounts, (std::multiset<int64_t>{100000, 110000, 990000}));
  expectConverged();
}

TEST_F(EditsOnBothSides, UndoOfUnsentAndOfSentChanges) {
  ASSERT_TRUE(a.book->AddCurrency({"KZT", "Тенге", 2}));
  int64_t before = serverVersion();
  // The addition is still in the journal, so undoing it removes the operation instead of adding a
  // second one, and the sync that follows has nothing to send.
  ASSERT_TRUE(a.book->Undo());  // never reaches the service
  EXPECT_TRUE(a.book->JournalCopy().Ops.empty());
  sync(a);
  EXPECT_EQ(serverVersion(), before);

  ASSERT_TRUE(a.book->AddCurrency({"USD", "Доллар", 2}));
  sync(a);
  sync(b);
  ASSERT_EQ(b.book->Store().Current()->Currencies.size(),
            a.book->Store().Current()->Currencies.size());
  // This addition has already been sent, so it cannot just be dropped from the journal. The undo
  // becomes an operation of its own, which the service applies and b then receives.
  ASSERT_TRUE(a.book->Undo());
  ASSERT_EQ(a.book->JournalCopy().Ops.back().Path, "/undo");
  sync(a);
  // Counted from before the KZT addition: adding USD and undoing it make two versions, and the KZT
  // undone before sending makes none.
  EXPECT_EQ(serverVersion(), before + 2);
  sync(b);
  auto undone = b.book->Store().Current();
  for (const auto& c : undone->Currencies) EXPECT_NE(c.Code, "USD");
  expectConverged();

  ASSERT_TRUE(a.book->Redo());
  sync(a);
  sync(b);
  bool back = false;
  auto redone = b.book->Store().Current();
  for (const auto& c : redone->Currencies) back = back || c.Code == "USD";
  EXPECT_TRUE(back);
  expectConverged();
}

TEST_F(EditsOnBothSides, ClassifierRootsAreMapped) {
  ASSERT_TRUE(b.book->AddClassifier({"Проект", "Проекты", false, false}));
  sync(b);
  // a has not seen b's classifier: its own gets other server ids, and so do
  // the three roots the service makes with it.
  auto added = a.book->AddClassifier({"Контрагент", "Контрагенты", true, true});
  ASSERT_TRUE(added) << added.error().Text();
  Id cl = *added;
  // The caller gets back just the classifier's id; its roots are created along with it, so the
  // local income root has to be looked up in the store.
  raru::OptId root;
  auto mine = a.book->Store().Current();
  for (const auto& c : mine->Classifiers) {
    if (c.ID == cl) root = c.IncomeRoot;
  }
  ASSERT_TRUE(root);
  // The parent is a root known so far by its local id. It was made as a side effect of adding the
  // classifier, so sending this category needs the roots paired as well as the classifier itself.
  ASSERT_TRUE(a.book->AddCategory({"Еда", "", *root}));
  sync(a);
  EXPECT_TRUE(a.book->TakeFailed().empty());
  sync(b);
  auto d = b.book->Store().Current();
  // Found by name in b's replica, because a's local ids say nothing about the ids the service
  // gave.
  raru::OptId serverRoot;
  for (const auto& c : d->Classifiers) {
    if (c.Singular == "Контрагент") serverRoot = c.IncomeRoot;
  }
  ASSERT_TRUE(serverRoot);
  EXPECT_NE(*serverRoot, *root);  // the pairing was needed
  bool placed = false;
  for (const auto& c : d->Categories)
    placed = placed || (c.Name == "Еда" && c.Parent == serverRoot);
  EXPECT_TRUE(placed);
  expectConverged();
}

TEST_F(EditsOnBothSides, OfflineKeepsTheJournalAndTheRestartedServiceTakesIt) {
  Id cur = *a.book->AddCurrency({"KZT", "Тенге", 2});
  sync(a);
  server_->Stop();
  ASSERT_TRUE(a.book->AddAccount({"Касса", cur, "", "", false, {}}));
  ASSERT_TRUE(a.book->UpdateCurrency(cur, {"KZT", "Тенге РК", 2}));
  // Copied before the failing sync, so the comparison below shows that an unreachable service
  // costs no operation and changes none.
  auto journal = a.book->JournalCopy();
  int pending = a.book->Status().Pending;
  auto s = a.book->Sync(ctx());
  ASSERT_FALSE(s);
  EXPECT_TRUE(cloud::Offline(s.error())) << s.error().Text();
  EXPECT_EQ(a.book->JournalCopy().Ops, journal.Ops);
  EXPECT_EQ(a.book->Status().Pending, pending);
  EXPECT_FALSE(a.book->Status().Online);

  ASSERT_TRUE(server_->Start());  // same data folder, a new port
  // A client keeps the base address it was made with, so after the port changes both books need
  // new ones. The login token stays the same across the restart.
  a.book->SetClient(clientOf(a));
  b.book->SetClient(clientOf(b));
  int64_t before = serverVersion();
  sync(a);
  EXPECT_EQ(serverVersion(), before + 2);
  sync(b);
  EXPECT_TRUE(accountNamed(*b.book->Store().Current(), "Касса"));
  expectConverged();
}

// Collects the events one Listen delivers, on its own thread.
class Listener {
 public:
  Listener(cloud::Client c, int64_t book) {
    // The client and book id are captured by value because the thread outlives the constructor's
    // arguments. The stop token goes into the context, so destroying the Listener can end a Listen
    // still in progress; otherwise 60 s is the limit.
    thread_ = std::jthread([this, c, book](std::stop_token st) {
      raru::Context cx(st, raru::Clock::now() + std::chrono::seconds(60));
      auto r = cloud::Listen(
          c, cx, book,
          [this](const cloud::Event& e) {
            std::lock_guard l(mu_);
            events_.push_back(e);
            cv_.notify_all();
          },
          nullptr);
      std::lock_guard l(mu_);
      // Two layers: an empty ended_ means Listen is still running, while a set one holds its
      // outcome, success or error.
      ended_ = r ? raru::Status{} : raru::Status(std::unexpected(r.error()));
      cv_.notify_all();
    });
  }
  // The first event after `from` matching `want`, waiting at most 10 s.
  std::optional<cloud::Event> wait(size_t& from,
                                   const std::function<bool(const cloud::Event&)>& want) {
    std::unique_lock l(mu_);
    // A fixed deadline, so events that do not match wake the loop without extending the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // The caller's index moves past skipped events as well as the match, so successive waits
      // read the stream in order and do not return the same event twice. Stored events are
      // examined before ended_, so those delivered before the channel closed are still found.
      for (; from < events_.size(); ++from) {
        if (want(events_[from])) return events_[from++];
      }
      if (ended_ || cv_.wait_until(l, until) == std::cv_status::timeout) return std::nullopt;
    }
  }
  std::optional<raru::Status> ended(std::chrono::seconds limit) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, limit, [this] { return ended_.has_value(); });
    return ended_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<cloud::Event> events_;
  std::optional<raru::Status> ended_;
  // Declared last so that it is destroyed first: its destructor requests a stop and joins while
  // the mutex, condition variable and events the thread uses still exist.
  std::jthread thread_;
};

TEST_F(EditsOnBothSides, ChangedEventFromTheOtherInstallationStartsSync) {
  Listener lb(clientOf(b), info_.ID);
  size_t at = 0;
  auto hello = lb.wait(at, [](const cloud::Event& e) { return e.Type == "hello"; });
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->Book, info_.ID);
  EXPECT_EQ(hello->Version, serverVersion());

  ASSERT_TRUE(b.book->AddCurrency({"USD", "Доллар", 2}));
  sync(b);
  // The service reports a change to the installation that made it as well. Origin is what lets
  // Remote tell this echo from a change that needs a sync.
  auto own = lb.wait(at, [](const cloud::Event& e) { return e.Type == "changed"; });
  ASSERT_TRUE(own);
  EXPECT_EQ(own->Origin, b.clientID);
  EXPECT_FALSE(b.book->Remote(*own));  // its own change

  ASSERT_TRUE(a.book->AddCurrency({"KZT", "Тенге", 2}));
  sync(a);
  auto theirs = lb.wait(at, [](const cloud::Event& e) { return e.Type == "changed"; });
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->Origin, a.clientID);
  EXPECT_EQ(theirs->Version, serverVersion());
  ASSERT_TRUE(b.book->Remote(*theirs));
  sync(b);                                // what Remote starts
  EXPECT_FALSE(b.book->Remote(*theirs));  // an old version once it is in
  expectConverged();
}

TEST_F(EditsOnBothSides, EventChannelChecksTheSessionAndTheBook) {
  // A bad token is refused at the handshake: Listen ends at once.
  cloud::Client bad = cloud::New(server_->Base(), "not-a-token", "x");
  auto r = cloud::Listen(bad, ctx(), info_.ID, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(cloud::IsSession(r.error()));

  // Another user's book is not found, and they hear nothing of this one.
  ASSERT_EQ(testutil::AddUser(dir_ / "data", "bob@example.com", "пароль-bob"), 0);
  cloud::Client bob = cloud::New(server_->Base(), "", "b0b");
  ASSERT_TRUE(bob.Login(ctx(), "bob@example.com", "пароль-bob"));
  auto once = cloud::listenOnce(bob, ctx(), info_.ID, nullptr, nullptr);
  ASSERT_FALSE(once);
  // Bob's login is valid, so the refusal must not look like a session error.
  EXPECT_FALSE(cloud::IsSession(once.error()));
  Listener all(bob, 0);
  size_t at = 0;
  // Waiting for hello ensures the channel is open before a edits; otherwise hearing nothing later
  // would prove nothing.
  ASSERT_TRUE(all.wait(at, [](const cloud::Event& e) { return e.Type == "hello"; }));
  ASSERT_TRUE(a.book->AddCurrency({"KZT", "Тенге", 2}));
  sync(a);

  // The owner's listener hears it; logging out closes it with 4001.
  cloud::Client mine = client("own");
  // Logs in for a session of its own, so the logout below does not end the one that a and b share.
  ASSERT_TRUE(mine.Login(ctx(), kEmail, kPassword));
  Listener lm(mine, 0);
  size_t m = 0;
  ASSERT_TRUE(lm.wait(m, [](const cloud::Event& e) { return e.Type == "hello"; }));
  ASSERT_TRUE(a.book->AddCurrency({"USD", "Доллар", 2}));
  sync(a);
  auto heard = lm.wait(m, [](const cloud::Event& e) { return e.Type == "changed"; });
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->Book, info_.ID);
  ASSERT_TRUE(mine.Logout(ctx()));
  auto end = lm.ended(std::chrono::seconds(10));
  ASSERT_TRUE(end);
  ASSERT_FALSE(*end);
  EXPECT_TRUE(cloud::IsSession(end->error())) << end->error().Text();

  // Left to the end so that it covers both of a's edits. With the channel open and silent it takes
  // the full 10 s.
  EXPECT_FALSE(all.wait(at, [](const cloud::Event& e) { return e.Type == "changed"; }));
}

}  // namespace
}  // namespace e2e
