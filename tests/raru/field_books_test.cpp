// Books as they come from the field: groups of several transactions, long
// names, files replaced or write-protected behind the program's back, the
// remains of a crash, and schemas no book of ours has.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <pugixml.hpp>

#include "raru/balances.h"
#include "raru/budget_report.h"
#include "raru/dates.h"
#include "raru/dynamics.h"
#include "raru/inputs.h"
#include "raru/leftovers.h"
#include "raru/query.h"
#include "raru/recurrence.h"
#include "raru/sys_error.h"
#include "raru/turnover.h"
#include "raru/xml_export.h"
#include "store_fixture.h"

namespace raru::testing {
namespace {

namespace fs = std::filesystem;

// Runs the scope with the rights of an ordinary user when the tests run as
// root, for whom no permission bit holds.
class AsOrdinaryUser {
 public:
  // The group has to go first: once the effective user is no longer root, the process may not
  // change its group. Only the effective ids change, so the way back stays open.
  AsOrdinaryUser() {
    if (::geteuid() == 0) {
      EXPECT_EQ(::setegid(65534), 0);
      EXPECT_EQ(::seteuid(65534), 0);
      dropped_ = true;
    }
  }
  ~AsOrdinaryUser() {
    // The reverse order for the same reason: root's rights come back first and then permit
    // restoring the group. Nothing is touched if the tests did not start as root.
    if (dropped_) {
      EXPECT_EQ(::seteuid(0), 0);
      EXPECT_EQ(::setegid(0), 0);
    }
  }

 private:
  bool dropped_ = false;
};

// A directory is listed in no particular order, so the names are sorted for comparison. Hidden
// files are included, which lets a test prove that no temporary file was left.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Moves the file's times back from their present values, so it must run after the last write to
// the file. A failed ASSERT leaves this function alone; callers wrap it in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void age(const std::string& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  struct utimbuf t {
    st.st_atime - seconds, st.st_mtime - seconds
  };
  ASSERT_EQ(::utime(path.c_str(), &t), 0) << path;
}

// ---- groups with several transactions ----

// Two executed expenses from «Касса» (1000) put into one group, as books
// written elsewhere hold them.
class SharedGroup : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    AccountInput acc{.Name = "Касса", .Currency = rub_, .Start = "1000"};
    cash_ = must(store_->AddAccount(acc));
    first_ = must(store_->AddTx(executed("expense", "2025-03-01 10:00", 0, cash_, "100")));
    second_ = must(store_->AddTx(executed("expense", "2025-03-02 10:00", 0, cash_, "30")));
    // GROUP is a keyword of SQL, so the column name needs the brackets.
    group_ = num("SELECT [Group] FROM Transactions WHERE Id=?", {Value(first_)});
    const int64_t own = num("SELECT [Group] FROM Transactions WHERE Id=?", {Value(second_)});
    // The store gave the two operations a group each. The second is moved into the first one's
    // group and its own, now empty, is marked deleted, so that the book stays consistent.
    RawExec(path_, "UPDATE Transactions SET [Group]=" + std::to_string(group_) +
                       " WHERE Id=" + std::to_string(second_) +
                       "; UPDATE TransactionGroups SET Deleted=1 WHERE Id=" + std::to_string(own));
    ASSERT_EQ(data()->Txs.size(), 2u);
  }

  // The 0 sets no cut-off date: the tests expect 970 after an expense in March, not the starting
  // 1000.
  Money cashNow() { return BalancesAt(*data(), 0).at(cash_); }
  // This and the next helper ask the database tables, so they check what was stored and not what
  // the loaded data says.
  int64_t groupOf(Id tx) { return num("SELECT [Group] FROM Transactions WHERE Id=?", {Value(tx)}); }
  int64_t groupDeleted() {
    return num("SELECT Deleted FROM TransactionGroups WHERE Id=?", {Value(group_)});
  }

  Id cash_ = 0, first_ = 0, second_ = 0;
  int64_t group_ = 0;
};

TEST_F(SharedGroup, DeletingOneLeavesTheOtherAndTheGroupGoesWithTheLast) {
  ASSERT_TRUE(store_->DeleteTxs({first_}));
  DataPtr d = data();
  ASSERT_EQ(d->Txs.size(), 1u);
  EXPECT_EQ(d->Txs[0].ID, second_);
  EXPECT_EQ(cashNow(), 970 * kMoneyScale);
  // The running balance stored with the remaining operation must be recomputed: it was 1000 - 100
  // - 30 = 870 and becomes 970 once the 100 is gone.
  EXPECT_EQ(num("SELECT ExpenseBalance FROM Transactions WHERE Id=?", {Value(second_)}),
            970 * kMoneyScale);
  EXPECT_EQ(groupDeleted(), 0);

  // A group is marked, not erased: its row can still be read afterwards, with Deleted set to 1.
  ASSERT_TRUE(store_->DeleteTxs({second_}));
  EXPECT_TRUE(data()->Txs.empty());
  EXPECT_EQ(groupDeleted(), 1);
}

// Neither operation is the last one until the other is gone, so whether the group is empty has to
// be judged with both deletions in view.
TEST_F(SharedGroup, DeletingBothInOneCallDeletesTheGroup) {
  ASSERT_TRUE(store_->DeleteTxs({first_, second_}));
  EXPECT_TRUE(data()->Txs.empty());
  EXPECT_EQ(groupDeleted(), 1);
}

TEST_F(SharedGroup, UpdatingOneMovesOnlyItAndKeepsTheOthersDate) {
  // A copy, so that it keeps the state from before the update.
  const Tx before = *data()->TxByID(second_);
  TxInput in = executed("expense", "2025-03-05 12:00", 0, cash_, "100");
  ASSERT_TRUE(store_->UpdateTx(first_, in));
  DataPtr d = data();
  ASSERT_EQ(d->Txs.size(), 2u);
  EXPECT_EQ(d->TxByID(first_)->DateTime, *ParseDateTime("2025-03-05 12:00"));
  EXPECT_EQ(d->TxByID(second_)->DateTime, before.DateTime);
  // The operation whose date changed leaves for another group; had the shared group taken the new
  // date, the second operation would have moved along with it.
  EXPECT_NE(groupOf(first_), group_);
  EXPECT_EQ(groupOf(second_), group_);
  EXPECT_EQ(groupDeleted(), 0);

  // A change that keeps the date and the rule keeps the operation in its group.
  in = executed("expense", FormatDateTime(before.DateTime).c_str(), 0, cash_, "31");
  ASSERT_TRUE(store_->UpdateTx(second_, in));
  EXPECT_EQ(groupOf(second_), group_);
  // 1000 - 100 - 31: the second amount grew by 1 while its date stayed.
  EXPECT_EQ(cashNow(), 869 * kMoneyScale);
}

TEST_F(SharedGroup, LockingAndDuplicatingTouchOnlyTheGivenOne) {
  ASSERT_TRUE(store_->SetLocked({first_}, true));
  EXPECT_FALSE(data()->TxByID(second_)->Locked);
  ASSERT_TRUE(store_->Duplicate({second_}, true));
  DataPtr d = data();
  ASSERT_EQ(d->Txs.size(), 3u);
  EXPECT_EQ(groupOf(first_), group_);
  EXPECT_EQ(groupOf(second_), group_);
  // The copy is executed too and lowers the balance: 1000 - 100 - 30 - 30 = 840. It leaves both
  // originals in their group.
  EXPECT_EQ(cashNow(), 840 * kMoneyScale);
}

TEST_F(SharedGroup, ExecutingOneRecurringEndsTheRuleForItAlone) {
  Recurrence monthly;
  monthly.Recurrent = true;
  monthly.Type = 2;
  monthly.DayOfMonth = 1;
  monthly.Interval = 1;
  // The rule is stored once, in the group's row, and both operations read it from there. Both are
  // also made unexecuted, so that executing one of them is a real change.
  RawExec(path_, "UPDATE Transactions SET Executed=0; UPDATE TransactionGroups SET Recurrence='" +
                     String(monthly) + "' WHERE Id=" + std::to_string(group_));
  ASSERT_TRUE(ParseRecurrence(data()->TxByID(second_)->Recurrence).Recurrent);

  ASSERT_TRUE(store_->SetExecuted({first_}, true));
  DataPtr d = data();
  // Clearing the rule in the shared row would end it for the second operation as well. The first
  // must lose it while the second keeps both the rule and the group.
  EXPECT_FALSE(ParseRecurrence(d->TxByID(first_)->Recurrence).Recurrent);
  EXPECT_TRUE(ParseRecurrence(d->TxByID(second_)->Recurrence).Recurrent);
  EXPECT_FALSE(d->TxByID(second_)->Executed);
  EXPECT_EQ(d->Txs.size(), 3u);  // the executed one's next copy
  EXPECT_EQ(groupOf(second_), group_);
}

// ---- file names and files replaced behind the program ----

TEST(FieldBooks, BookWithALongNameGetsItsBackup) {
  TempDir dir;
  // 110 Cyrillic letters: the backup's name fits a folder entry, the name
  // with a temporary suffix after it would not.
  std::string name;
  // Each letter takes 2 bytes, so the book's name has 224 with its extension. The 23 bytes before
  // it in the backup's name make 247, within the usual limit of 255; a suffix such as
  // .partial-a1B2c3 adds 15 and makes 262.
  for (int i = 0; i < 110; ++i) name += "ж";
  name += ".qmt";
  const std::string path = dir.File(name);
  ASSERT_TRUE(Create(path));
  auto st = Open(path, false);
  ASSERT_TRUE(st) << st.error().Text();
  auto id = (*st)->AddAccount(AccountInput{.Name = "Касса", .Currency = 1});
  ASSERT_TRUE(id) << id.error().Text();
  const std::string backup = TodayLocal() + " - Backup of " + name;
  // The whole folder is compared, so a temporary file left behind would fail the test too.
  EXPECT_EQ(namesIn(dir.Path()), (std::vector<std::string>{backup, name}));
}

TEST_F(StoreFixture, BookReplacedByRenameIsOpenedAnew) {
  must(store_->AddAccount(AccountInput{.Name = "Старый", .Currency = rub_}));
  const std::string other = dir_.File("other.qmt");
  ASSERT_TRUE(Create(other));
  RawExec(other,
          "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
          "VALUES(x'00112233445566778899aabbccddeeff',1,'Новый',0,1,'',0)");
  // The path now leads to another file, while a handle opened earlier still refers to the old one.
  // The store has to notice this, or it would go on reading and writing a file that no longer has
  // a name.
  ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);

  DataPtr d = data();
  ASSERT_EQ(d->Accounts.size(), 1u);
  EXPECT_EQ(d->Accounts[0].Name, "Новый");
  // The steps to undo belonged to the replaced book and cannot be applied to this one.
  EXPECT_EQ(store_->UndoLabels().undo, "");
  auto id = store_->AddAccount(AccountInput{.Name = "Ещё", .Currency = rub_});
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(data()->Accounts.size(), 2u);
  // Counts in the database as well as in the loaded data: the new account must have landed in the
  // book now at the path, beside the one it came with.
  EXPECT_EQ(num("SELECT count(*) FROM Accounts"), 2);
}

TEST(FieldBooks, WriteProtectedBookOpensReadOnlyAndWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("book.qmt");
  ASSERT_TRUE(Create(path));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The folder stays writable for everybody, so if no backup or journal appears, it is because
  // none was attempted and not because the folder forbade it.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string before = ReadAll(path);
  {
    AsOrdinaryUser user;
    auto st = Open(path, false);
    ASSERT_TRUE(st) << st.error().Text();
    // Write access was asked for, yet opening succeeds and falls back to reading; the refusal
    // comes with the first change.
    EXPECT_TRUE((*st)->ReadOnly());
    auto id = (*st)->AddAccount(AccountInput{.Name = "Касса", .Currency = 1});
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Text(),
              path + ": файл защищён от записи, книга открыта только для чтения");
    EXPECT_TRUE(id.error().Is(ErrorKind::ReadOnly));
  }
  EXPECT_EQ(namesIn(dir.Path()), std::vector<std::string>{"book.qmt"});
  // Compared inside EXPECT_TRUE so that a failure does not print the whole binary file.
  EXPECT_TRUE(ReadAll(path) == before);
}

// ---- the remains of a crash ----

// A book with a hot journal beside it: the state a process killed in the
// middle of a change leaves.
void crashMidChange(const std::string& path) {
  // The change is made in a copy, and the book with its journal is taken from there while the
  // transaction is still open. The files at the final path then have no process holding them,
  // which is what makes SQLite treat the journal as left by a crash.
  const std::string live = path + ".live";
  fs::copy_file(path, live);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
  // A cache of one page forces changed pages into the file before any commit, and the long names
  // make enough of them. Without this the file could still be whole and there would be nothing to
  // roll back.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA cache_size=1; BEGIN; UPDATE Properties SET Value='сбой' WHERE "
                         "Key='UseTime'; UPDATE Currencies SET Name=printf('%.9000c','x')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  fs::copy_file(live, path, fs::copy_options::overwrite_existing);
  // SQLite looks for the journal under the database's name plus -journal, so the copy must be
  // named after the book.
  fs::copy_file(live + "-journal", path + "-journal");
  // The copies are made, so the working file can end its transaction normally. That removes its
  // own journal and leaves one file to delete.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::remove(live);
}

TEST(FieldBooks, ReadOnlyOpenRollsBackTheJournalOfACrash) {
  TempDir dir;
  const std::string path = dir.File("book.qmt");
  ASSERT_TRUE(Create(path));
  ASSERT_NO_FATAL_FAILURE(crashMidChange(path));
  // Even a read-only opening has to write here: the original pages are in the journal, and the
  // data is not consistent until they are put back.
  auto st = Open(path, true);
  ASSERT_TRUE(st) << st.error().Text();
  DataPtr d = (*st)->Current();
  EXPECT_EQ(d->Props.at("UseTime"), "1");
  EXPECT_EQ(d->Currencies.at(0).Name, "Российские рубли");
  // A journal still present would mean that the book was read without being restored.
  EXPECT_FALSE(fs::exists(path + "-journal"));
}

TEST(FieldBooks, ReadOnlyOpenSaysWhyTheJournalCannotBeRolledBack) {
  TempDir dir;
  const std::string path = dir.File("book.qmt");
  ASSERT_TRUE(Create(path));
  ASSERT_NO_FATAL_FAILURE(crashMidChange(path));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // Declared after the folder and so destroyed before it: root's rights are back when the folder
  // is cleaned up.
  AsOrdinaryUser user;
  auto st = Open(path, true);
  // The half-made change must not be shown as the book's contents, so opening fails and the
  // message names the journal.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "проверка файла: " + path + ": прерванное изменение оставило журнал " + path +
                "-journal, а откатить его нельзя — файл или папка защищены от записи; разрешите "
                "запись и откройте книгу снова");
}

TEST(FieldBooks, StaleTemporaryFilesGoAtOpeningAndHeldOnesStay) {
  TempDir dir, tmp;
  // The undo file is looked for in the system's temporary folder. A folder of its own keeps the
  // test away from the files of other programs and runs.
  ASSERT_EQ(setenv("TMPDIR", tmp.Path().c_str(), 1), 0);
  const std::string path = dir.File("book.qmt");
  ASSERT_TRUE(Create(path));
  const std::string old = dir.File("2025-01-01 - Backup of book.qmt.partial-a1B2c3");
  const std::string fresh = dir.File(".quillmerton-backup-Zx81Qa");
  const std::string held = dir.File(".quillmerton-backup-Held01");
  const std::string mine = dir.File("notes.partial-abcdef");
  const std::string undo = tmp.File("quillmerton-undo-Q1w2E3.db");
  for (const auto& f : {old, fresh, held, mine, undo}) WriteAll(f, "остаток");
  // The fresh file is left out and so stays for its age. Of the aged ones, the held file stays for
  // its lock and the notes for their name, which is not that of a backup of this book.
  for (const auto& f : {old, held, mine, undo}) ASSERT_NO_FATAL_FAILURE(age(f, 2 * kStaleSeconds));
  // A live writer holds its file.
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open descriptor, not to the process, so an attempt by the store
  // through a descriptor of its own is refused even within the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  auto st = Open(path, false);
  ::close(fd);
  // Comes before the checks, so that a failed one does not leave the variable set for later tests.
  unsetenv("TMPDIR");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(namesIn(dir.Path()),
            (std::vector<std::string>{".quillmerton-backup-Held01", ".quillmerton-backup-Zx81Qa",
                                      "book.qmt", "notes.partial-abcdef"}));
  EXPECT_TRUE(namesIn(tmp.Path()).empty());
}

// ---- sums past the 64-bit range ----

TEST_F(StoreFixture, SumsPastTheRangeAreRefusedOrShownAsTooLarge) {
  const Id a = must(store_->AddAccount(AccountInput{.Name = "Первый", .Currency = rub_}));
  const Id b = must(store_->AddAccount(AccountInput{.Name = "Второй", .Currency = rub_}));
  // Stored in units of 1/10000 it is 9000000000000000000, just below the 64-bit limit of
  // 9223372036854775807. One fits, the sum of two does not.
  const char* const huge = "900000000000000";
  must(store_->AddTx(executed("income", "2025-03-01", a, 0, huge)));
  // A second one on the same account would wrap its running balance.
  expectRefused([&] { return st(store_->AddTx(executed("income", "2025-03-02", a, 0, huge))); },
                "значение слишком велико");
  // On another account each balance fits, but every sum over both does not.
  must(store_->AddTx(executed("income", "2025-03-02", b, 0, huge)));
  Series s;
  s.Name = "Доходы";
  s.Income = true;
  const Id series = must(store_->SaveSeries(s));
  must(store_->SaveBudgetItem(0, BudgetItemInput{.Name = "Доходы", .Series = series}));

  DataPtr d = data();
  EXPECT_EQ(BalancesAt(*d, 0).at(b), 9000000000000000000);
  const Page page = Query(*d, Filter{}, 0, 0);
  ASSERT_EQ(page.Totals.size(), 1u);
  // The sum is replaced by a marker value instead of a wrapped number, and each report below must
  // pass it on as its own result.
  EXPECT_EQ(page.Totals[0].Income, kMoneyOverflow);
  const Turnover t = TurnoverReport(*d, Filter{}, d->Classifiers.at(0).ID, rub_);
  EXPECT_EQ(t.Income, kMoneyOverflow);
  EXPECT_EQ(t.Result, kMoneyOverflow);
  const int64_t from = *ParseDate("2025-03-01"), to = *ParseDate("2025-03-31");
  const Dynamics dyn = DynamicsReport(*d, from, to, "month", std::nullopt, rub_, false);
  ASSERT_EQ(dyn.Lines.size(), 1u);
  EXPECT_EQ(dyn.Lines[0].Values.at(0), kMoneyOverflow);
  const BalanceSeries bal = BalanceReport(*d, from, to, "month", std::nullopt, rub_);
  EXPECT_EQ(bal.Total.at(0), kMoneyOverflow);
  const std::vector<BudgetRow> budget = BudgetReport(*d, 2025, rub_);
  ASSERT_EQ(budget.size(), 1u);
  EXPECT_EQ(budget[0].Fact, kMoneyOverflow);
  // Months count from zero, so index 2 is March, where both incomes lie.
  EXPECT_EQ(budget[0].Months[2], kMoneyOverflow);
  EXPECT_EQ(Format(kMoneyOverflow, 2), "значение слишком велико");
  // Scaled, this is exactly the lowest 64-bit value, which has no positive counterpart. It is
  // refused as input although it would fit.
  EXPECT_FALSE(ParseMoney("-922337203685477,5808"));
}

// ---- texts written by Windows ----

TEST_F(StoreFixture, WindowsLineBreaksSurviveTheXmlExport) {
  const Id cash = must(store_->AddAccount(AccountInput{.Name = "Касса", .Currency = rub_}));
  TxInput in = executed("income", "2025-03-01", cash, 0, "5");
  // A parser of XML turns both \r\n and a lone \r into \n. The text comes back unchanged only if
  // the export writes the carriage return as a character reference.
  in.Comment = "строка 1\r\nстрока 2\rконец";
  must(store_->AddTx(in));
  const std::string out = dir_.File("book.xml");
  ASSERT_TRUE(ExportXMLFile(*data(), out));
  const std::string text = ReadAll(out);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(text.data(), text.size()));
  pugi::xml_node tx = doc.document_element().child("transactions").child("transaction");
  EXPECT_EQ(std::string(tx.child("comment").text().get()), in.Comment);
}

// ---- the system's failures in the program's words ----

TEST(FieldBooks, SystemFailuresAreToldInRussianWithThePath) {
  TempDir dir;
  const std::string missing = dir.File("нет.qmt");
  auto st = Open(missing, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), missing + ": нет такого файла или папки");

  // With the extension the name has 304 bytes, more than the 255 a folder entry usually allows.
  const std::string tooLong = dir.File(std::string(300, 'a') + ".qmt");
  auto made = Create(tooLong);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), tooLong + ": слишком длинное имя файла");

  const std::string book = dir.File("book.qmt");
  ASSERT_TRUE(Create(book));
  auto open = Open(book, true);
  ASSERT_TRUE(open) << open.error().Text();
  fs::create_directory(dir.Path() / "closed");
  // The folder may be entered and listed but takes no new files, so the export fails when it
  // creates its output.
  ASSERT_EQ(::chmod((dir.Path() / "closed").c_str(), 0555), 0);
  const std::string out = (dir.Path() / "closed" / "book.xml").string();
  // Rights are dropped after the book is opened and the folder prepared, which leaves the export
  // as the one step run without them.
  AsOrdinaryUser user;
  auto exported = ExportXMLFile(*(*open)->Current(), out);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().Text(), out + ": нет прав доступа");
}

TEST(FieldBooks, CommonSystemErrorsHaveRussianTexts) {
  const std::pair<int, const char*> cases[] = {
      {ENOSPC, "нет места на диске"},
      {EACCES, "нет прав доступа"},
      {EROFS, "файловая система доступна только для чтения"},
      {ENAMETOOLONG, "слишком длинное имя файла"},
      {ENOENT, "нет такого файла или папки"},
      {EMFILE, "открыто слишком много файлов"},
      {EIO, "ошибка ввода-вывода"},
  };
  for (const auto& [err, text] : cases) {
    EXPECT_EQ(SysError("/x/книга.qmt", err).Text(), std::string("/x/книга.qmt: ") + text);
    // The same code in the form std::filesystem reports must give the same text, so both overloads
    // are tried with each error.
    EXPECT_EQ(SysError("/x", std::error_code(err, std::generic_category())).Text(),
              std::string("/x: ") + text);
  }
}

// ---- schemas no book has ----

TEST(FieldBooks, TriggersAndViewsAreRefused) {
  const char* const cases[] = {
      "CREATE TRIGGER t AFTER INSERT ON Properties BEGIN INSERT INTO Properties "
      "VALUES(1, hex(randomblob(8)), ''); END",
      "CREATE VIEW v AS SELECT * FROM Accounts",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    // A new book for each statement, so that the trigger and the view are refused separately.
    TempDir dir;
    const std::string path = dir.File("book.qmt");
    ASSERT_TRUE(Create(path));
    RawExec(path, sql);
    // Refusal in the read-only mode matters as well: reading through a view runs SQL that the file
    // brought with it.
    for (bool readOnly : {false, true}) {
      auto st = Open(path, readOnly);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), path +
                                       ": в файле есть триггеры или представления, каких в книге "
                                       "Quillmerton не бывает; такой файл не открывается");
    }
  }
}

TEST_F(StoreFixture, ConnectionIsDefensive) {
  Db& db = *store_->db();
  (void)db.Exec("PRAGMA writable_schema=ON");
  EXPECT_FALSE(db.Exec("UPDATE sqlite_master SET sql='CREATE TABLE x(y)' WHERE name='Users'"));
  // With this off, SQLite does not let the schema of a file call functions that are not marked
  // harmless.
  EXPECT_EQ(num("PRAGMA trusted_schema"), 0);
}

}  // namespace
}  // namespace raru::testing
