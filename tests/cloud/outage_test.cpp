// Two or three installations of one book against the real service, with the
// service gone for a moment or answers lost on the way: every edit arrives
// once, on the record it was made on, or the user is told.
#include <gtest/gtest.h>

#include <chrono>

#include "cloud/devices_fixture.h"
#include "cloud/monthly.h"
#include "raru/cbr.h"
#include "raru/durable_file.h"
#include "raru/inputs.h"
#include "raru/store.h"

namespace {

using raru::Id;
using testutil::incomeTx;

const raru::Account* accountNamed(const raru::Data& d, const std::string& name,
                                  int* count = nullptr) {
  const raru::Account* found = nullptr;
  if (count) *count = 0;
  for (const auto& x : d.Accounts) {
    if (x.Name != name) continue;
    found = &x;
    if (count) ++*count;
  }
  return found;
}

std::vector<const raru::Tx*> txsWith(const raru::Data& d, const std::string& comment) {
  std::vector<const raru::Tx*> out;
  for (const auto& t : d.Txs) {
    if (t.Comment == comment) out.push_back(&t);
  }
  return out;
}

int64_t day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return duration_cast<seconds>(sys_days{year{y} / month{m} / d}.time_since_epoch()).count();
}

class Outage : public testutil::ThreeDevices {
 protected:
  // A new service, book and three devices, for the next case of a table.
  void fresh() {
    TearDown();
    SetUp();
  }
  Id rub() { return a.book->Store().Current()->Currencies.at(0).ID; }
  // What the shell reads before an edit.
  static raru::DataPtr read(e2e::Device& d) {
    raru::DataPtr got;
    EXPECT_TRUE(d.book->Read([&](const raru::DataPtr& x) -> raru::Status {
      got = x;
      return {};
    }));
    return got;
  }

  // The account exists once on the service, and so does each operation
  // commented `tx`, on that account.
  void expectOnItsAccount(const std::string& account, const std::string& tx) {
    auto srv = serverStore();
    ASSERT_TRUE(srv);
    auto d = srv->Current();
    int n = 0;
    const raru::Account* acc = accountNamed(*d, account, &n);
    ASSERT_EQ(n, 1) << account;
    auto ops = txsWith(*d, tx);
    ASSERT_EQ(ops.size(), 1u) << tx;
    EXPECT_EQ(ops[0]->IncAcc, acc->ID) << tx << " is on another account";
  }
};

// The service is away while a adds an account and an operation on it;
// meanwhile others make k edits (or edit during the outage as well).
TEST_F(Outage, EditsMadeDuringAnOutageArriveOnTheirOwnRecords) {
  struct Case {
    int k;
    bool bDuringOutage;
  };
  int run = 0;
  for (Case cs : {Case{1, false}, Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE("k=" + std::to_string(cs.k) + (cs.bDuringOutage ? ", b offline too" : ""));
    if (run++ > 0) fresh();
    gate(a).Down();
    if (cs.bDuringOutage) gate(b).Down();
    Id mine = *a.book->AddAccount({"A-касса", rub(), "", "", false, {}});
    ASSERT_TRUE(a.book->AddTx(incomeTx(mine, "7", "A-операция")));
    auto s = a.book->Sync(e2e::ctx());
    ASSERT_FALSE(s);
    EXPECT_TRUE(cloud::Offline(s.error()));
    for (int i = 0; i < cs.k; ++i) {
      Id theirs = *b.book->AddAccount({"B-счёт " + std::to_string(i), rub(), "", "", false, {}});
      ASSERT_TRUE(b.book->AddTx(incomeTx(theirs, "3", "B-операция " + std::to_string(i))));
    }
    if (cs.bDuringOutage) {
      ASSERT_FALSE(b.book->Sync(e2e::ctx()));
      gate(b).Up();
    }
    gate(a).Up();
    sync(b);
    sync(a);
    for (e2e::Device* d : all()) sync(*d);
    expectOnItsAccount("A-касса", "A-операция");
    for (int i = 0; i < cs.k; ++i) {
      expectOnItsAccount("B-счёт " + std::to_string(i), "B-операция " + std::to_string(i));
    }
    for (e2e::Device* d : all()) EXPECT_TRUE(d->book->TakeFailed().empty());
    expectAllConverged();
  }
}

// The service applies a's edit and the answer is lost; before a tries
// again, b edits. Whether a was restarted in between or not, the edit is
// there once and a's later edit of its record lands on it.
TEST_F(Outage, AnswerLostAfterTheServiceAppliedItIsNeverAppliedTwiceNorMisplaced) {
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "restarted" : "still running");
    if (restarted) fresh();
    gate(a).DropAnswers(1);
    Id mine = *a.book->AddAccount({"A-касса", rub(), "", "", false, {}});
    ASSERT_TRUE(a.book->AddTx(incomeTx(mine, "7", "A-операция")));
    ASSERT_FALSE(a.book->Sync(e2e::ctx()));
    EXPECT_EQ(gate(a).Dropped(), 1);
    Id theirs = *b.book->AddAccount({"B-счёт", rub(), "", "", false, {}});
    ASSERT_TRUE(b.book->AddTx(incomeTx(theirs, "3", "B-операция")));
    sync(b);
    if (restarted) restart(a);
    sync(a);
    for (e2e::Device* d : all()) sync(*d);
    expectOnItsAccount("A-касса", "A-операция");
    expectOnItsAccount("B-счёт", "B-операция");
    EXPECT_TRUE(a.book->TakeFailed().empty());
    expectAllConverged();
  }
}

// A kill after the replica took a change but before its operation was
// journaled: the change is journaled when the replica opens again, and a
// step whose change never reached the replica is dropped.
TEST_F(Outage, ChangeAndItsJournalEntryAreOneStep) {
  for (bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "change in the replica" : "change not made");
    if (!committed) fresh();
    std::string path = a.book->Path();
    a.book.reset();
    // What the killed program left: the step written ahead of the change.
    {
      auto st = raru::Open(path, false);
      ASSERT_TRUE(st);
      auto d = (*st)->Current();
      int64_t accounts = 0;
      for (const auto& x : d->Accounts) accounts = std::max(accounts, x.ID);
      auto mark = d->Props.find(cloud::kStepProperty);
      raru::AccountInput in{"A-касса", d->Currencies.at(0).ID, "", "", false, {}};
      raru::Json step = {{"from", mark == d->Props.end() ? "" : mark->second},
                         {"append",
                          {{"method", "POST"},
                           {"path", "/accounts"},
                           {"body", raru::ToJson(in)},
                           {"label", "Добавить счёт"},
                           {"kind", "account"},
                           {"key", "k-crash"}}},
                         {"before", {{"account", accounts}}}};
      ASSERT_TRUE(raru::WriteJsonFile(cloud::journalPath(path),
                                      raru::Json{{"ops", raru::Json::array()}, {"step", step}}));
      if (committed) {
        (*st)->SetCommitStep([](raru::Db& tx, const raru::Data&) {
          return raru::SetProp(tx, cloud::kStepProperty, "after");
        });
        ASSERT_TRUE((*st)->AddAccount(in));
      }
      ASSERT_TRUE((*st)->Close());
    }
    restart(a, path);
    auto j = a.book->JournalCopy();
    ASSERT_EQ(j.Ops.size(), committed ? 1u : 0u);
    EXPECT_EQ(cloud::loadJournal(path)->Ops.size(), committed ? 1u : 0u);
    // b's account takes the id a's has here; a's next one must not collide.
    ASSERT_TRUE(b.book->AddAccount({"B-счёт", rub(), "", "", false, {}}));
    sync(b);
    Id next = *a.book->AddAccount({"A-сейф", rub(), "", "", false, {}});
    ASSERT_TRUE(a.book->AddTx(incomeTx(next, "5", "A-в сейф")));
    sync(a);
    for (e2e::Device* d : all()) sync(*d);
    auto srv = serverStore();
    int n = 0;
    accountNamed(*srv->Current(), "A-касса", &n);
    EXPECT_EQ(n, committed ? 1 : 0);
    expectOnItsAccount("A-сейф", "A-в сейф");
    EXPECT_EQ(a.book->TakeFailed(), std::vector<std::string>{});
    expectAllConverged();
  }
}

// Records an edit makes as a side effect, after another device made records
// of the same kind first: a later edit that names them lands on them.
TEST_F(Outage, RecordsMadeAsSideEffectsAreMappedBeforeALaterEditNamesThem) {
  // The next occurrence of a recurring operation marked executed.
  {
    SCOPED_TRACE("recurring");
    Id acc = *a.book->AddAccount({"Касса", rub(), "", "", false, {}});
    raru::TxInput r = incomeTx(acc, "10", "ежемесячно");
    r.Recurrence = testutil::monthlyOnTheFirst();
    Id rec = *a.book->AddTx(r);
    sync(a);
    sync(b);
    ASSERT_TRUE(b.book->AddTx(incomeTx(acc, "1", "B-1")));
    ASSERT_TRUE(b.book->AddTx(incomeTx(acc, "2", "B-2")));
    sync(b);
    ASSERT_TRUE(a.book->SetExecuted({rec}, true));
    auto made = a.book->JournalCopy().Ops.back().Made;
    ASSERT_EQ(made.size(), 1u);
    raru::TxInput next = r;
    next.DateTime = "2024-04-01";
    next.Comment = "A-следующая";
    ASSERT_TRUE(a.book->UpdateTx(made[0], next));
    sync(a);
    for (e2e::Device* d : all()) sync(*d);
    auto d = serverStore()->Current();
    EXPECT_EQ(txsWith(*d, "ежемесячно").size(), 1u);
    EXPECT_EQ(txsWith(*d, "A-следующая").size(), 1u);
    EXPECT_EQ(txsWith(*d, "B-1").size(), 1u);
    EXPECT_EQ(txsWith(*d, "B-2").size(), 1u);
    EXPECT_TRUE(a.book->TakeFailed().empty());
    expectAllConverged();
  }
  // The root categories of a new classifier whose id matches by chance.
  {
    SCOPED_TRACE("classifier roots");
    ASSERT_TRUE(a.book->AddClassifier({"Фонд", "Фонды", false, false}));
    sync(a);
    sync(b);
    Id root = 0;
    auto seenByB = b.book->Store().Current();
    for (const auto& x : seenByB->Classifiers) {
      if (x.Plural == "Фонды") root = x.ExpenseRoot.value();
    }
    auto bcat = b.book->AddCategory({"B-кат", "", root});
    ASSERT_TRUE(bcat) << bcat.error().Text() << " root " << root;
    sync(b);
    Id cl = *a.book->AddClassifier({"Проект", "Проекты", false, false});
    Id mineRoot = 0;
    auto seenByA = a.book->Store().Current();
    for (const auto& x : seenByA->Classifiers) {
      if (x.ID == cl) mineRoot = x.ExpenseRoot.value();
    }
    auto added = a.book->AddCategory({"A-кат", "", mineRoot});
    ASSERT_TRUE(added) << added.error().Text();
    sync(a);
    for (e2e::Device* dv : all()) sync(*dv);
    auto d = serverStore()->Current();
    const raru::Classifier* theirs = nullptr;
    for (const auto& x : d->Classifiers) {
      if (x.Plural == "Проекты") theirs = &x;
    }
    ASSERT_TRUE(theirs);
    int found = 0;
    for (const auto& x : d->Categories) {
      if (x.Name == "A-кат") {
        ++found;
        EXPECT_EQ(x.Parent, theirs->ExpenseRoot) << "under another classifier's category";
      }
    }
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(a.book->TakeFailed().empty());
    expectAllConverged();
  }
  // Imported rates, one of which is deleted before they are sent.
  {
    SCOPED_TRACE("rate import");
    Id usd = *a.book->AddCurrency({"USD", "Доллар США", 2});
    sync(a);
    sync(b);
    ASSERT_TRUE(b.book->AddRate({"2024-01-05", rub(), usd, "90", "1"}));
    sync(b);
    const raru::Currency base = a.book->Store().Current()->Currencies.at(0);
    ASSERT_TRUE(a.book->ImportRates(
        {base.Code, base.Name, base.Precision},
        {{day(2024, 2, 10), "USD", 10000, 900000}, {day(2024, 2, 11), "USD", 10000, 910000}}));
    Id feb11 = 0;
    auto withRates = a.book->Store().Current();
    for (const auto& x : withRates->Rates) {
      if (x.Date == day(2024, 2, 11)) feb11 = x.ID;
    }
    ASSERT_GT(feb11, 0);
    ASSERT_TRUE(a.book->DeleteRate(feb11));
    sync(a);
    for (e2e::Device* d : all()) sync(*d);
    std::set<int64_t> dates;
    auto last = serverStore()->Current();
    for (const auto& x : last->Rates) dates.insert(x.Date);
    EXPECT_EQ(dates, (std::set<int64_t>{day(2024, 1, 5), day(2024, 2, 10)}));
    EXPECT_TRUE(a.book->TakeFailed().empty());
    expectAllConverged();
  }
}

// Undo of an edit the service already has takes back only this device's
// own newest step; after another device's edit it is refused, and said so.
TEST_F(Outage, UndoOfASentEditNeverTakesBackAnotherDevicesEdit) {
  Id own = *a.book->AddAccount({"A-касса", rub(), "", "", false, {}});
  ASSERT_TRUE(a.book->AddTx(incomeTx(own, "7", "A-операция")));
  sync(a);
  sync(b);
  ASSERT_TRUE(b.book->AddAccount({"B-счёт", rub(), "", "", false, {}}));
  sync(b);
  ASSERT_TRUE(a.book->Undo());
  sync(a);
  EXPECT_EQ(a.book->TakeFailed(),
            (std::vector<std::string>{"Отменить: книга изменена на другом устройстве"}));
  for (e2e::Device* d : all()) sync(*d);
  expectOnItsAccount("A-касса", "A-операция");
  EXPECT_TRUE(accountNamed(*serverStore()->Current(), "B-счёт"));
  expectAllConverged();

  // With nothing in between, the undo is done on the service.
  ASSERT_TRUE(a.book->AddTx(incomeTx(own, "8", "A-вторая")));
  sync(a);
  ASSERT_TRUE(a.book->Undo());
  sync(a);
  EXPECT_TRUE(a.book->TakeFailed().empty());
  for (e2e::Device* d : all()) sync(*d);
  EXPECT_TRUE(txsWith(*serverStore()->Current(), "A-вторая").empty());
  expectAllConverged();
}

// The id of a record taken back by an undo is never given to a later one:
// an edit another device made on it before it heard of the undo finds it
// gone, and its user is told, instead of landing on the next record made.
TEST_F(Outage, AnEditOfAnUndoneRecordNeverLandsOnTheNextRecordMade) {
  ASSERT_TRUE(a.book->AddAccount({"A-отменённый", rub(), "", "", false, {}}));
  sync(a);
  sync(b);
  const raru::Account* seen = accountNamed(*b.book->Store().Current(), "A-отменённый");
  ASSERT_TRUE(seen);
  const Id stale = seen->ID;
  ASSERT_TRUE(a.book->Undo());
  ASSERT_TRUE(a.book->AddAccount({"A-новый", rub(), "", "", false, {}}));
  sync(a);
  EXPECT_TRUE(a.book->TakeFailed().empty());
  // b has not downloaded since: its operation names the undone account.
  ASSERT_TRUE(b.book->AddTx(incomeTx(stale, "5", "B-операция")));
  sync(b);
  auto told = b.book->TakeFailed();
  EXPECT_EQ(told.size(), 1u);
  for (const auto& m : told) EXPECT_TRUE(m.starts_with("Добавить операцию: ")) << m;

  auto srv = serverStore();
  ASSERT_TRUE(srv);
  EXPECT_FALSE(accountNamed(*srv->Current(), "A-отменённый"));
  const raru::Account* made = accountNamed(*srv->Current(), "A-новый");
  ASSERT_TRUE(made);
  EXPECT_NE(made->ID, stale);
  EXPECT_TRUE(txsWith(*srv->Current(), "B-операция").empty());
  for (e2e::Device* d : all()) sync(*d);
  expectAllConverged();
}

// A download that replaces the replica can give the ids read before it to
// other records: an edit made on a Data read before it is refused, nothing
// changed, and one made on the new Data goes through.
TEST_F(Outage, AnEditOnADataReadBeforeADownloadRenumberedTheReplicaIsRefused) {
  gate(a).Down();
  ASSERT_TRUE(a.book->AddAccount({"A-свой", rub(), "", "", false, {}}));
  ASSERT_TRUE(b.book->AddAccount({"B-чужой", rub(), "", "", false, {}}));
  sync(b);
  raru::DataPtr seen = read(a);
  ASSERT_TRUE(seen);
  const Id mine = accountNamed(*seen, "A-свой")->ID;
  gate(a).Up();
  sync(a);  // sends "A-свой", which the service numbers after "B-чужой", then downloads
  auto now = a.book->Store().Current();
  ASSERT_NE(now, seen);
  ASSERT_EQ(accountNamed(*now, "B-чужой")->ID, mine) << "the download did not renumber";

  auto rename = [&](Id id) {
    return a.book->UpdateAccount(id, {"A-переименован", rub(), "", "", false, {}});
  };
  auto refused = a.book->EditOn(seen, [&] { return rename(mine); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), cloud::kReplacedText);
  EXPECT_EQ(a.book->Store().Current(), now);
  EXPECT_TRUE(a.book->JournalCopy().Ops.empty());
  auto undo = a.book->EditOn(seen, [&] { return a.book->Undo(); });
  EXPECT_FALSE(undo);

  // Read afresh, the same edit lands on the account the user meant.
  raru::DataPtr fresh = read(a);
  ASSERT_TRUE(fresh);
  const Id again = accountNamed(*fresh, "A-свой")->ID;
  ASSERT_TRUE(a.book->EditOn(fresh, [&] { return rename(again); }));
  for (e2e::Device* d : all()) sync(*d);
  auto srv = serverStore();
  ASSERT_TRUE(srv);
  EXPECT_TRUE(accountNamed(*srv->Current(), "B-чужой"));
  EXPECT_TRUE(accountNamed(*srv->Current(), "A-переименован"));
  EXPECT_FALSE(accountNamed(*srv->Current(), "A-свой"));
  expectAllConverged();
}

}  // namespace
