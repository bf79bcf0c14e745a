// The cloud Book on a real replica: what each change journals, that the
// journal is on disk when the call returns, and undo and redo of unsent and
// sent changes.
#include "cloud/book.h"

#include <gtest/gtest.h>

#include "cloud/book_fixture.h"
#include "raru/cbr.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"

namespace {

using raru::Id;
using raru::Json;
using testutil::Replica;

// What one journal entry should hold. In these tests kind and localID are filled for calls that
// create one record; edits, deletes and actions leave them empty and 0.
struct Want {
  std::string label, method, path, kind;
  Id localID = 0;
  std::string body;  // exact bytes; empty for none
};

// EXPECT and not ASSERT, so one wrong entry shows all its differing fields at once. Made is not
// compared here.
void expectOp(const cloud::Op& got, const Want& w) {
  EXPECT_EQ(got.Label, w.label);
  EXPECT_EQ(got.Method, w.method);
  EXPECT_EQ(got.Path, w.path);
  EXPECT_EQ(got.Kind, w.kind);
  EXPECT_EQ(got.LocalID, w.localID);
  EXPECT_EQ(got.Body, w.body);
}

// Every journaled change in one book, in the order the ids they need are
// made; each checked against the operation it appended.
TEST(BookJournal, EachMutationJournalsItsCall) {
  Replica r;
  auto b = r.Open();
  ASSERT_TRUE(b);
  size_t seen = 0;
  // Requires exactly one new entry since the last call, then compares it. seen grows only after
  // the size check passes, so a change that journaled nothing fails here and does not upset the
  // checks that follow. With nothing sent, Pending equals the length of the journal.
  auto last = [&](const Want& w) {
    auto j = b->JournalCopy();
    ASSERT_EQ(j.Ops.size(), seen + 1) << w.label;
    ++seen;
    SCOPED_TRACE(w.label);
    expectOp(j.Ops.back(), w);
    EXPECT_EQ(b->Status().Pending, static_cast<int>(seen));
  };
  // Records a failure with the error's text and hands the result back, so a call can be checked
  // and dereferenced in one expression.
  auto ok = [](const auto& res) {
    EXPECT_TRUE(res) << res.error().Text();
    return res;
  };

  // Despite its name rub holds KZT; it becomes the base currency of the rate import further down.
  raru::CurrencyInput rub{"KZT", "Тенге", 2};
  Id cur = *ok(b->AddCurrency(rub));
  last({"Добавить валюту", "POST", "/currencies", "currency", cur, ToJson(rub).dump()});
  raru::CurrencyInput usd{"USD", "Доллар", 2};
  Id cur2 = *ok(b->AddCurrency(usd));
  last({"Добавить валюту", "POST", "/currencies", "currency", cur2, ToJson(usd).dump()});
  usd.Name = "Доллар США";
  ok(b->UpdateCurrency(cur2, usd));
  last(
      {"Изменить валюту", "PUT", "/currencies/" + std::to_string(cur2), "", 0, ToJson(usd).dump()});

  raru::FolderInput fin{"Банки", "", std::nullopt};
  Id folder = *ok(b->AddFolder(fin));
  last({"Добавить папку", "POST", "/folders", "folder", folder,
        R"({"name":"Банки","comment":"","parent":null})"});
  fin.Comment = "все";
  ok(b->UpdateFolder(folder, fin));
  last({"Изменить папку", "PUT", "/folders/" + std::to_string(folder), "", 0, ToJson(fin).dump()});

  // Bodies and paths carry local ids: the account names its currency and folder by the ids the
  // replica gave them.
  raru::AccountInput ain{"Касса", cur, "100", "", false, {folder}};
  Id acc = *ok(b->AddAccount(ain));
  last({"Добавить счёт", "POST", "/accounts", "account", acc,
        R"({"name":"Касса","currency":)" + std::to_string(cur) +
            R"(,"start":"100","comment":"","locked":false,"folders":[)" + std::to_string(folder) +
            "]}"});
  EXPECT_EQ(b->JournalCopy().Created["account"][acc], 0);
  ain.Comment = "наличные";
  ok(b->UpdateAccount(acc, ain));
  last({"Изменить счёт", "PUT", "/accounts/" + std::to_string(acc), "", 0, ToJson(ain).dump()});

  raru::RateInput rin{"2024-01-01", cur2, cur, "1", "90"};
  Id rate = *ok(b->AddRate(rin));
  last({"Добавить курс", "POST", "/rates", "rate", rate, ToJson(rin).dump()});
  rin.Value2 = "91";
  ok(b->UpdateRate(rate, rin));
  last({"Изменить курс", "PUT", "/rates/" + std::to_string(rate), "", 0, ToJson(rin).dump()});
  ok(b->DeleteRate(rate));
  last({"Удалить курс", "DELETE", "/rates/" + std::to_string(rate), "", 0, ""});

  raru::ClassifierInput clin{"Проект", "Проекты", false, false};
  Id cl = *ok(b->AddClassifier(clin));
  last({"Добавить классификатор", "POST", "/classifiers", "classifier", cl,
        R"({"singular":"Проект","plural":"Проекты","split":false,"transfer":false})"});
  clin.Plural = "Все проекты";
  ok(b->RenameClassifier(cl, clin));
  last({"Изменить классификатор", "PUT", "/classifiers/" + std::to_string(cl), "", 0,
        ToJson(clin).dump()});
  // A category needs a parent, and a new classifier already has its root. AddClassifier returns
  // only the classifier's id, so the root is looked up in the store; 0 covers both a missing
  // classifier and a missing root.
  Id root = 0;
  for (const auto& c : b->Store().Current()->Classifiers) {
    if (c.ID == cl) root = c.ExpenseRoot.value_or(0);
  }
  ASSERT_GT(root, 0);
  raru::CategoryInput catin{"Еда", "", root};
  Id cat = *ok(b->AddCategory(catin));
  last({"Добавить категорию", "POST", "/categories", "category", cat, ToJson(catin).dump()});
  catin.Name = "Продукты";
  ok(b->UpdateCategory(cat, catin));
  last({"Изменить категорию", "PUT", "/categories/" + std::to_string(cat), "", 0,
        ToJson(catin).dump()});

  raru::TxInput tin;
  tin.Kind = "expense";
  tin.DateTime = "2024-01-15";
  tin.ExpAcc = acc;
  tin.ExpAmt = "250";
  tin.Categories = {cat};
  Id tx = *ok(b->AddTx(tin));
  last({"Добавить операцию", "POST", "/transactions", "tx", tx, ToJson(tin).dump()});
  tin.Comment = "обед";
  ok(b->UpdateTx(tx, tin));
  last({"Изменить операцию", "PUT", "/transactions/" + std::to_string(tx), "", 0,
        ToJson(tin).dump()});
  std::string ids = "[" + std::to_string(tx) + "]";
  // These four calls go to one path; only the action word tells them apart, and each on/off pair
  // shares a label. The lock is taken off again before the operation is deleted further down.
  ok(b->SetExecuted({tx}, true));
  last({"Выполнение операций", "POST", "/transactions/action", "", 0,
        R"({"action":"execute","ids":)" + ids + "}"});
  ok(b->SetLocked({tx}, true));
  last({"Блокировка операций", "POST", "/transactions/action", "", 0,
        R"({"action":"lock","ids":)" + ids + "}"});
  ok(b->SetLocked({tx}, false));
  last({"Блокировка операций", "POST", "/transactions/action", "", 0,
        R"({"action":"unlock","ids":)" + ids + "}"});
  ok(b->SetExecuted({tx}, false));
  last({"Выполнение операций", "POST", "/transactions/action", "", 0,
        R"({"action":"unexecute","ids":)" + ids + "}"});

  raru::Series s;
  s.Name = "Расходы";
  s.Expense = true;
  s.Accounts = {acc};
  // ID 0 creates a series, a set ID edits that one. Both use POST on the same path, so only the id
  // in the body marks the edit, whose entry has no kind or local id.
  Id ser = *ok(b->SaveSeries(s));
  last({"Добавить серию", "POST", "/series", "series", ser, ToJson(s).dump()});
  s.ID = ser;
  s.Name = "Все расходы";
  EXPECT_EQ(*ok(b->SaveSeries(s)), ser);
  last({"Изменить серию", "POST", "/series", "", 0, ToJson(s).dump()});
  EXPECT_NE(b->JournalCopy().Ops.back().Body.find(R"("id":)" + std::to_string(ser)),
            std::string::npos);

  raru::BudgetItemInput bin{"Еда", std::nullopt, ser};
  // Unlike a series, a budget item takes its id as an argument: 0 adds with POST, an existing id
  // edits with PUT and the id in the path.
  Id item = *ok(b->SaveBudgetItem(0, bin));
  last({"Добавить статью бюджета", "POST", "/budget/items", "budget", item, ToJson(bin).dump()});
  bin.Name = "Питание";
  EXPECT_EQ(*ok(b->SaveBudgetItem(item, bin)), item);
  last({"Изменить статью бюджета", "PUT", "/budget/items/" + std::to_string(item), "", 0,
        ToJson(bin).dump()});
  raru::LimitInput lin{item, 2024, cur, "Y", "12000"};
  ok(b->SetLimit(lin));
  last({"Изменить лимит бюджета", "PUT", "/budget/limit", "", 0,
        R"({"item":)" + std::to_string(item) + R"(,"year":2024,"currency":)" + std::to_string(cur) +
            R"(,"type":"Y","value":"12000"})"});

  raru::Settings st;
  // The settings go out whole, so the flags left at false and the blank captions are in the body
  // too.
  st.UseTime = true;
  st.ExtraCaption = {"a", "", "", ""};
  ok(b->SaveSettings(st));
  last({"Настройки базы данных", "PUT", "/settings", "", 0,
        R"({"useAccountFolders":false,"useBudgetDate":false,"useQuantity":false,"useTime":true,)"
        R"("extraVisible":[false,false,false,false],"extraCaption":["a","","",""]})"});

  // 1704067200 is 2024-01-01 00:00 UTC and amounts are in ten-thousandths: 1 USD costs 90.5 KZT.
  // USD is already in the book, so one rate is added; the earlier rate of that day was deleted
  // above.
  std::vector<raru::FetchedRate> fetched = {{1704067200, "USD", 10000, 905000}};
  EXPECT_EQ(*ok(b->ImportRates(rub, fetched)), 1);
  last({"Загрузить курсы", "POST", "/rates/import", "", 0,
        R"({"base":{"code":"KZT","name":"Тенге","precision":2},"rates":[{"Date":1704067200,)"
        R"("Code":"USD","Units":10000,"BaseAmount":905000}]})"});

  // Deletes go from the user to the used: budget item before series, series and operation before
  // account, category before classifier, account before folder.
  ok(b->DeleteBudgetItem(item));
  last({"Удалить статью бюджета", "DELETE", "/budget/items/" + std::to_string(item), "", 0, ""});
  ok(b->DeleteSeries(ser));
  last({"Удалить серию", "DELETE", "/series/" + std::to_string(ser), "", 0, ""});
  ok(b->DeleteTxs({tx}));
  last({"Удалить операции", "POST", "/transactions/action", "", 0,
        R"({"action":"delete","ids":)" + ids + "}"});
  ok(b->DeleteCategory(cat));
  last({"Удалить категорию", "DELETE", "/categories/" + std::to_string(cat), "", 0, ""});
  ok(b->DeleteClassifier(cl));
  last({"Удалить классификатор", "DELETE", "/classifiers/" + std::to_string(cl), "", 0, ""});
  ok(b->DeleteAccount(acc));
  last({"Удалить счёт", "DELETE", "/accounts/" + std::to_string(acc), "", 0, ""});
  ain.Folders.clear();
  ok(b->DeleteFolder(folder));
  last({"Удалить папку", "DELETE", "/folders/" + std::to_string(folder), "", 0, ""});
  ok(b->DeleteCurrency(cur2));
  last({"Удалить валюту", "DELETE", "/currencies/" + std::to_string(cur2), "", 0, ""});

  // What the call left in memory is what a restarted program reads back.
  auto onDisk = cloud::loadJournal(r.path);
  // Read while the book is still open, so the changes must have reached the disk without waiting
  // for a close.
  ASSERT_TRUE(onDisk) << onDisk.error().Text();
  EXPECT_EQ(*onDisk, b->JournalCopy());
}

// The bodies the service reads, byte for byte: keys in the documented
// order, null for an absent parent or an empty category list, and only the
// recurrence numbers that are set.
TEST(BookJournal, BodiesKeepTheirKeyOrder) {
  Replica r;
  auto b = r.Open();
  ASSERT_TRUE(b);
  auto body = [&] { return b->JournalCopy().Ops.back().Body; };
  auto n = [](Id id) { return std::to_string(id); };

  Id kzt = *b->AddCurrency({"KZT", "Тенге", 0});
  EXPECT_EQ(body(), R"({"code":"KZT","name":"Тенге","precision":0})");
  Id acc = *b->AddAccount({"Касса", kzt, "", "", false, {}});
  // Id 1 is the currency a new book starts with. The value 5,2 is journaled as typed, comma
  // included, and not as a parsed number.
  ASSERT_TRUE(b->AddRate({"2024-01-02", 1, kzt, "1", "5,2"}));
  EXPECT_EQ(body(), R"({"date":"2024-01-02","currency1":1,"currency2":)" + n(kzt) +
                        R"(,"value1":"1","value2":"5,2"})");

  Id cl = *b->AddClassifier({"Проект", "Проекты", true, false});
  Id root = 0;
  for (const auto& c : b->Store().Current()->Classifiers) {
    if (c.ID == cl) root = c.IncomeRoot.value_or(0);
  }
  ASSERT_GT(root, 0);
  Id cat = *b->AddCategory({"Зарплата", "основная", root});
  EXPECT_EQ(body(), R"({"name":"Зарплата","comment":"основная","parent":)" + n(root) + "}");

  // Unset fields are still sent: an unused account as 0, amounts and texts as empty strings.
  raru::TxInput plain;
  plain.Kind = "income";
  plain.DateTime = "2024-01-15";
  plain.IncAcc = acc;
  plain.IncAmt = "100";
  ASSERT_TRUE(b->AddTx(plain));
  EXPECT_EQ(body(), R"({"kind":"income","dateTime":"2024-01-15","budgetDate":"","budgetEnd":"",)"
                    R"("executed":false,"locked":false,"incAcc":)" +
                        n(acc) +
                        R"(,"expAcc":0,"incAmt":"100","expAmt":"","balance":"","quantity":"",)"
                        R"("comment":"","extra":["","","",""],"categories":null,"recurrence":null})");

  // The same operation with a category, two of the four extras and a rule. Type kMonthlyOnDay goes
  // out as RecurrenceType 2, next to the 15 and the 1 that were set; numbers left unset are absent
  // rather than 0. The keys inside recurrence start with capitals, unlike those around them.
  raru::TxInput planned = plain;
  planned.Categories = {cat};
  planned.Extra = {"a", "", "", "d"};
  raru::Recurrence rule;
  rule.Recurrent = true;
  rule.Type = raru::kMonthlyOnDay;
  rule.DayOfMonth = 15;
  rule.Interval = 1;
  rule.EndDate = "2024-12-31";
  planned.Recurrence = rule;
  auto added = b->AddTx(planned);
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_EQ(body(), R"({"kind":"income","dateTime":"2024-01-15","budgetDate":"","budgetEnd":"",)"
                    R"("executed":false,"locked":false,"incAcc":)" +
                        n(acc) +
                        R"(,"expAcc":0,"incAmt":"100","expAmt":"","balance":"","quantity":"",)"
                        R"("comment":"","extra":["a","","","d"],"categories":[)" +
                        n(cat) +
                        R"(],"recurrence":{"Recurrent":true,"RecurrenceType":2,"DayOfMonth":15,)"
                        R"("Interval":1,"EndDate":"2024-12-31"}})");

  // A series writes an empty accounts list as [], where an operation writes its empty categories
  // as null. The id of 0 is sent too.
  raru::Series s;
  s.Name = "Доход";
  s.ColorHue = 120;
  s.Income = true;
  s.HideLine = true;
  s.Categories = {cat};
  Id ser = *b->SaveSeries(s);
  EXPECT_EQ(body(), R"({"id":0,"name":"Доход","colorHue":120,"income":true,"expense":false,)"
                    R"("transfersReceived":false,"transfersSent":false,"absolute":false,)"
                    R"("hideBars":false,"hideLine":true,"accounts":[],"categories":[)" +
                        n(cat) + "]}");

  // The two budget items take turns: the first has a series and no parent, the second a parent and
  // no series. The absent one is null, not left out.
  Id item = *b->SaveBudgetItem(0, {"Доходы", std::nullopt, ser});
  EXPECT_EQ(body(), R"({"name":"Доходы","parent":null,"series":)" + n(ser) + "}");
  ASSERT_TRUE(b->SaveBudgetItem(0, {"Премии", item, std::nullopt}));
  EXPECT_EQ(body(), R"({"name":"Премии","parent":)" + n(item) + R"(,"series":null})");
}

TEST(BookJournal, DuplicateRecordsTheCopies) {
  Replica r;
  auto b = r.Open();
  Id cur = *b->AddCurrency({"KZT", "Тенге", 2});
  Id acc = *b->AddAccount({"Касса", cur, "", "", false, {}});
  raru::TxInput t;
  t.Kind = "income";
  t.DateTime = "2024-02-01";
  t.IncAcc = acc;
  t.IncAmt = "10";
  Id a = *b->AddTx(t);
  Id c = *b->AddTx(t);
  // With c before a, the body shows that the ids keep the caller's order instead of being sorted.
  // The flag true selects duplicate-keep, false plain duplicate.
  ASSERT_TRUE(b->Duplicate({c, a}, true));
  auto j = b->JournalCopy();
  const cloud::Op& op = j.Ops.back();
  EXPECT_EQ(op.Label, "Дублировать операции");
  EXPECT_EQ(op.Path, "/transactions/action");
  EXPECT_EQ(op.Body, R"({"action":"duplicate-keep","ids":[)" + std::to_string(c) + "," +
                         std::to_string(a) + "]}");
  ASSERT_EQ(op.Made.size(), 2u);
  for (Id m : op.Made) {
    EXPECT_NE(m, a);
    EXPECT_NE(m, c);
    EXPECT_EQ(j.Created["tx"].at(m), 0);
  }
  ASSERT_TRUE(b->Duplicate({a}, false));
  EXPECT_EQ(b->JournalCopy().Ops.back().Body,
            R"({"action":"duplicate","ids":[)" + std::to_string(a) + "]}");
  EXPECT_EQ(*cloud::loadJournal(r.path), b->JournalCopy());
}

TEST(BookJournal, RefusedChangeJournalsNothing) {
  Replica r;
  auto b = r.Open();
  ASSERT_TRUE(b->AddCurrency({"KZT", "Тенге", 2}));
  int calls = 0;
  b->OnDirty = [&] { ++calls; };
  auto bad = b->AddAccount({"", 1, "", "", false, {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "не указано название счёта");
  // The name differs, the code does not: a code that is already in the book is enough for a
  // refusal.
  auto dup = b->AddCurrency({"KZT", "Ещё тенге", 2});
  ASSERT_FALSE(dup);
  EXPECT_EQ(b->JournalCopy().Ops.size(), 1u);
  EXPECT_EQ(b->Status().Pending, 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(cloud::loadJournal(r.path)->Ops.size(), 1u);
}

TEST(BookJournal, CallbacksRunOutsideTheLocks) {
  Replica r;
  auto b = r.Open();
  std::vector<int> pending;
  int dirty = 0;
  // Each of these takes one of the book's locks; under a held lock they
  // would never return.
  b->OnStatus = [&](const cloud::Status& s) {
    pending.push_back(s.Pending);
    (void)b->Meta();
    (void)b->JournalCopy();
  };
  b->OnDirty = [&] {
    ++dirty;
    (void)b->Status();
    (void)b->JournalCopy();
  };
  ASSERT_TRUE(b->AddCurrency({"KZT", "Тенге", 2}));
  ASSERT_TRUE(b->AddCurrency({"EUR", "Евро", 2}));
  ASSERT_TRUE(b->Undo());
  // One call for each change, with the count after it: two additions give 1 and 2, and undoing the
  // unsent second takes its entry out again, back to 1. A withdrawal is a change too, so OnDirty
  // runs three times.
  EXPECT_EQ(pending, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(dirty, 3);
}

TEST(BookUndo, UnsentChangeIsWithdrawnAndRedoneAsItWas) {
  Replica r;
  auto b = r.Open();
  Id cur = *b->AddCurrency({"KZT", "Тенге", 2});
  Id acc = *b->AddAccount({"Касса", cur, "", "", false, {}});
  cloud::Op added = b->JournalCopy().Ops.back();

  // The account was not sent, so undo takes its entry out of the journal instead of adding an
  // /undo call. It was the only account created, so the whole account key goes from Created, and
  // the file on disk must follow.
  ASSERT_TRUE(b->Undo());
  auto j = b->JournalCopy();
  ASSERT_EQ(j.Ops.size(), 1u);
  EXPECT_FALSE(j.Created.contains("account"));
  EXPECT_EQ(b->Store().Current()->AccountByID(acc), nullptr);
  EXPECT_EQ(*cloud::loadJournal(r.path), j);

  ASSERT_TRUE(b->Redo());
  j = b->JournalCopy();
  ASSERT_EQ(j.Ops.size(), 2u);
  // The same entry returns, local id included, and the store has the account under its old id, so
  // anything that names this id still fits.
  EXPECT_EQ(j.Ops.back(), added);
  EXPECT_EQ(j.Created["account"].at(acc), 0);
  EXPECT_NE(b->Store().Current()->AccountByID(acc), nullptr);

  // A new change ends the redo chain both here and in the replica.
  ASSERT_TRUE(b->Undo());
  ASSERT_TRUE(b->AddCurrency({"EUR", "Евро", 2}));
  auto redo = b->Redo();
  ASSERT_FALSE(redo);
  EXPECT_EQ(b->JournalCopy().Ops.size(), 2u);
  EXPECT_EQ(b->JournalCopy().Ops.back().Path, "/currencies");
}

TEST(BookUndo, SentChangesAreUndoneOnTheServer) {
  Replica r;
  auto b = r.Open();
  // Changes outside the journal stand for ones the service already has.
  ASSERT_TRUE(b->Store().AddCurrency({"KZT", "Тенге", 2}));
  ASSERT_TRUE(b->Store().AddCurrency({"EUR", "Евро", 2}));

  // The store's history reaches back past the journal: with no unsent change to withdraw, each
  // undo is done in the replica and appended as a call for the service.
  ASSERT_TRUE(b->Undo());
  ASSERT_TRUE(b->Undo());
  auto j = b->JournalCopy();
  ASSERT_EQ(j.Ops.size(), 2u);
  for (const auto& op : j.Ops) {
    expectOp(op, {"Отменить", "POST", "/undo", "", 0, ""});
  }
  EXPECT_EQ(b->Store().Current()->Currencies.size(), 1u);  // the book's own RUB
  // A third has nothing left to undo: the journal stays.
  auto none = b->Undo();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "нечего отменять");
  EXPECT_EQ(b->JournalCopy().Ops.size(), 2u);

  // Redo does not take the last /undo out of the journal; it adds /redo after it, and KZT is back
  // next to RUB.
  ASSERT_TRUE(b->Redo());
  expectOp(b->JournalCopy().Ops.back(), {"Повторить", "POST", "/redo", "", 0, ""});
  EXPECT_EQ(b->Store().Current()->Currencies.size(), 2u);
}

// Undo of an unsent change, then of a sent one: Redo must answer the newest
// undo first, as the replica does, and only then bring back the withdrawn
// change; otherwise the service and the replica would redo different steps.
TEST(BookUndo, RedoFollowsTheReplicasOrder) {
  Replica r;
  auto b = r.Open();
  ASSERT_TRUE(b->Store().AddCurrency({"KZT", "Тенге", 2}));  // already on the service
  ASSERT_TRUE(b->AddCurrency({"EUR", "Евро", 2}));
  cloud::Op eur = b->JournalCopy().Ops.back();

  ASSERT_TRUE(b->Undo());  // withdraws EUR
  EXPECT_TRUE(b->JournalCopy().Ops.empty());
  ASSERT_TRUE(b->Undo());  // KZT, on the service
  EXPECT_EQ(b->JournalCopy().Ops.back().Path, "/undo");

  ASSERT_TRUE(b->Redo());  // KZT back
  auto j = b->JournalCopy();
  ASSERT_EQ(j.Ops.size(), 2u);
  EXPECT_EQ(j.Ops.back().Path, "/redo");
  const auto& curs = b->Store().Current()->Currencies;
  ASSERT_EQ(curs.size(), 2u);
  EXPECT_EQ(curs.back().Code, "KZT");

  ASSERT_TRUE(b->Redo());  // EUR back, as the same operation
  j = b->JournalCopy();
  // /undo, /redo and then the EUR entry itself, not a second /redo: EUR was withdrawn before it
  // was sent, so the service has no such step to redo.
  ASSERT_EQ(j.Ops.size(), 3u);
  EXPECT_EQ(j.Ops.back(), eur);
  EXPECT_EQ(b->Store().Current()->Currencies.size(), 3u);
}

TEST(BookOpen, Refusals) {
  testutil::TempDir dir;
  auto plain = (dir.Path() / "plain.qmt").string();
  // A sound book file, but one that was not set up with Place, so OpenBook refuses it and names
  // its path.
  ASSERT_TRUE(raru::Create(plain));
  auto b = cloud::OpenBook(plain, false, cloud::New("http://h", "", ""));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Text(), plain + ": не облачная книга");

  Replica r;
  {
    // The journal lies in the folder of the book file. ops is a number where a list belongs; that
    // is valid JSON, so parsing alone would not catch it. The block closes the stream, which
    // writes the text out, before the book is opened.
    std::ofstream f(std::filesystem::path(r.path).parent_path() / "journal.json");
    f << "{\"ops\": 5}";
  }
  auto broken = cloud::OpenBook(r.path, false, cloud::New("http://h", "", ""));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("journal.json: ")) << broken.error().Text();
}

TEST(BookOpen, StartsWithRefreshAndTheStoredJournal) {
  Replica r;
  {
    // This Book is destroyed at the end of the block, so the second one has only the files to
    // start from.
    auto b = r.Open();
    ASSERT_TRUE(b->AddCurrency({"KZT", "Тенге", 2}));
  }
  auto b = r.Open();
  // A refresh is wanted on opening even with a journal waiting, and the status starts afresh: not
  // online, no error, not synced.
  EXPECT_TRUE(b->NeedsRefresh());
  EXPECT_EQ(b->Meta(), r.meta);
  ASSERT_EQ(b->JournalCopy().Ops.size(), 1u);
  EXPECT_EQ(b->JournalCopy().Ops[0].Path, "/currencies");
  auto st = b->Status();
  EXPECT_FALSE(st.Online);
  EXPECT_FALSE(st.Err);
  EXPECT_FALSE(st.Synced);
}

TEST(BookReadOnly, RefusesAndJournalsNothing) {
  Replica r;
  auto b = cloud::OpenBook(r.path, true, cloud::New("http://h", "", ""));
  ASSERT_TRUE(b) << b.error().Text();
  auto res = (*b)->AddCurrency({"KZT", "Тенге", 2});
  ASSERT_FALSE(res);
  // The refusal has its own error kind, so a caller can tell it from bad input.
  EXPECT_TRUE(res.error().Is(raru::ErrorKind::ReadOnly));
  EXPECT_TRUE((*b)->JournalCopy().Ops.empty());
}

}  // namespace
