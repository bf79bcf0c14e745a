#include "raru/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "raru/balances.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "test_util.h"

namespace raru {
namespace {

using raru::testing::ReadAll;
using raru::testing::TempDir;
using raru::testing::WriteAll;

// A second, independent connection, as another program would hold.
class Raw {
 public:
  explicit Raw(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Raw() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
  }
  // Every row of every table, sqlite_sequence included, as text.
  std::string dump() {
    std::string out;
    std::vector<std::string> tables;
    query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
          [&](sqlite3_stmt* st) { tables.emplace_back(col(st, 0)); });
    for (const auto& t : tables) {
      out += "== " + t + "\n";
      query("SELECT * FROM [" + t + "] ORDER BY rowid", [&](sqlite3_stmt* st) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) out += col(st, i) + "|";
        out += "\n";
      });
    }
    return out;
  }
  int64_t count(const std::string& sql) {
    int64_t n = -1;
    query(sql, [&](sqlite3_stmt* st) { n = sqlite3_column_int64(st, 0); });
    return n;
  }

 private:
  static std::string col(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL:
        return "NULL";
      case SQLITE_BLOB: {
        std::string hex;
        auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
        for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) hex += std::to_string(p[k]) + ".";
        return "x" + hex;
      }
      default:
        return reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    }
  }
  template <class F>
  void query(const std::string& sql, F&& row) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
  }
  sqlite3* db_ = nullptr;
};

std::string dumpOf(const std::string& path) { return Raw(path).dump(); }

Blob bytes(const std::string& s) { return Blob(s.begin(), s.end()); }

// Files in `dir` whose name starts with `prefix`.
int filesLike(const std::filesystem::path& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

// The temporary folder of the undo files points at a folder of the test's
// own while it runs, so that leftovers can be counted.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("book.qmt");
    ASSERT_TRUE(Create(path_));
    open(false);
  }

  void open(bool readOnly) {
    if (store_) {
      ASSERT_TRUE(store_->Close());
    }
    auto s = Open(path_, readOnly);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }

  static MutationFn insertAccount(const std::string& name, Id* id = nullptr) {
    return [name, id](Db& tx, const Data&) -> Status {
      auto r = tx.Insert(
          "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
          "VALUES(?,?,?,0,1,'',0)",
          {newGuidValue(), Value(now()), Value(name)});
      if (!r) return Fail(r.error());
      if (id) *id = *r;
      return {};
    };
  }

  void add(const std::string& name, const std::string& label = "Добавить счёт") {
    auto s = store_->Mutate(label, insertAccount(name));
    ASSERT_TRUE(s) << s.error().Text();
  }

  size_t accounts() const { return store_->Current()->Accounts.size(); }

  std::string backupFile() const { return dir_.File(TodayLocal() + " - Backup of book.qmt"); }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, UndoAndRedoGiveBackTheSameTablesAndCounters) {
  TempDir tmp;
  ScopedTmpdir scoped(tmp.Path());
  const std::string before = dumpOf(path_);
  Id first = 0;
  ASSERT_TRUE(store_->Mutate("Добавить счёт", insertAccount("Кошелёк", &first)));
  const std::string after = dumpOf(path_);
  ASSERT_NE(before, after);
  EXPECT_EQ(store_->UndoLabels().undo, "Добавить счёт");
  EXPECT_EQ(store_->UndoLabels().redo, "");

  ASSERT_TRUE(store_->Undo());
  EXPECT_EQ(dumpOf(path_), before);
  EXPECT_EQ(accounts(), 0u);
  EXPECT_EQ(store_->UndoLabels().undo, "");
  EXPECT_EQ(store_->UndoLabels().redo, "Добавить счёт");

  ASSERT_TRUE(store_->Redo());
  EXPECT_EQ(dumpOf(path_), after);
  EXPECT_EQ(accounts(), 1u);
  EXPECT_EQ(store_->UndoLabels().undo, "Добавить счёт");
  EXPECT_EQ(store_->UndoLabels().redo, "");

  // Every clean-up of the restore ran: no temporary file, nothing attached,
  // foreign keys on again.
  EXPECT_EQ(filesLike(tmp.Path(), "quillmerton-undo-"), 0);
  Db& db = *store_->db();
  EXPECT_EQ(std::get<int64_t>(**db.QueryValue("PRAGMA foreign_keys")), 1);
  EXPECT_EQ(std::get<int64_t>(
                **db.QueryValue("SELECT count(*) FROM pragma_database_list WHERE name='snap'")),
            0);

  // The counter came back with the snapshot: the undone row's id is free.
  ASSERT_TRUE(store_->Undo());
  Id again = 0;
  ASSERT_TRUE(store_->Mutate("Добавить счёт", insertAccount("Карта", &again)));
  EXPECT_EQ(again, first);
  // A new change empties the redo list.
  EXPECT_EQ(store_->UndoLabels().redo, "");
  auto r = store_->Redo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "нечего отменять");
}

TEST_F(StoreTest, NothingToUndoOrRedo) {
  for (auto fn : {&Store::Undo, &Store::Redo}) {
    auto s = ((*store_).*fn)();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "нечего отменять");
  }
}

TEST_F(StoreTest, ThirtyOneChangesKeepThirtySteps) {
  add("счёт 1", "шаг 1");
  const std::string afterFirst = dumpOf(path_);
  for (int i = 2; i <= 31; ++i) add("счёт " + std::to_string(i), "шаг " + std::to_string(i));
  EXPECT_EQ(store_->UndoLabels().undo, "шаг 31");
  for (int i = 31; i >= 2; --i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store_->UndoLabels().undo, "шаг " + std::to_string(i));
    ASSERT_TRUE(store_->Undo());
  }
  auto s = store_->Undo();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "нечего отменять");
  EXPECT_EQ(dumpOf(path_), afterFirst);
  EXPECT_EQ(store_->UndoLabels().redo, "шаг 2");
}

TEST_F(StoreTest, FailedChangeLeavesEverythingAsItWas) {
  add("первый");
  const std::string before = dumpOf(path_);
  const DataPtr data = store_->Current();
  auto s = store_->Mutate("Сломать", [](Db& tx, const Data& d) -> Status {
    EXPECT_EQ(d.Accounts.size(), 1u);
    if (auto r = insertAccount("второй")(tx, d); !r) return r;
    return Fail("проверка не пройдена");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "проверка не пройдена");
  EXPECT_EQ(dumpOf(path_), before);
  EXPECT_EQ(store_->Current(), data);
  EXPECT_EQ(store_->UndoLabels().undo, "Добавить счёт");

  // A failing statement is rolled back as well.
  s = store_->Mutate("Сломать", [](Db& tx, const Data&) -> Status {
    return tx.Exec("INSERT INTO NoSuchTable VALUES(1)");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(dumpOf(path_), before);
}

TEST_F(StoreTest, ReadOnlyBookRefusesEveryChange) {
  add("счёт");
  open(true);
  const std::string before = dumpOf(path_);
  const Status results[] = {
      store_->Mutate("Добавить счёт", insertAccount("x")),
      store_->Undo(),
      store_->Redo(),
      store_->Replace(bytes(ReadAll(path_))),
  };
  for (const Status& s : results) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "файл открыт только для чтения");
    EXPECT_TRUE(s.error().Is(ErrorKind::ReadOnly));
  }
  EXPECT_EQ(dumpOf(path_), before);
  size_t seen = 0;
  ASSERT_TRUE(store_->Read([&](const DataPtr& d) -> Status {
    seen = d->Accounts.size();
    return {};
  }));
  EXPECT_EQ(seen, 1u);
  auto snap = store_->Snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(*snap, bytes(ReadAll(path_)));
  EXPECT_EQ(store_->BackupPath(), "");
}

TEST_F(StoreTest, OutsideChangeDropsHistoryAndIsSeenByTheNextChange) {
  add("свой");
  // File times move in coarse ticks; let one pass so the stamp differs.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Raw(path_).exec(
      "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
      "VALUES(randomblob(16),0,'извне',0,1,'',0)");
  const std::string outside = dumpOf(path_);

  size_t seen = 0;
  ASSERT_TRUE(store_->Mutate("Добавить счёт", [&](Db& tx, const Data& d) -> Status {
    seen = d.Accounts.size();
    return insertAccount("после")(tx, d);
  }));
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(accounts(), 3u);
  // Only the second change can be undone, and undoing it keeps the outside one.
  ASSERT_TRUE(store_->Undo());
  EXPECT_EQ(dumpOf(path_), outside);
  EXPECT_FALSE(store_->Undo());

  // Read notices an outside change as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Raw(path_).exec("UPDATE Accounts SET Name='переименован' WHERE Name='извне'");
  ASSERT_TRUE(store_->Read([](const DataPtr& d) -> Status {
    bool found = false;
    for (const auto& a : d->Accounts) found |= a.Name == "переименован";
    EXPECT_TRUE(found);
    return {};
  }));
  EXPECT_EQ(store_->UndoLabels().redo, "");
}

// The Store keeps the tables' layout between changes. A keyless table
// another program makes later, and a column it adds to one, must still be
// taken back by the undo of a change that writes them.
TEST_F(StoreTest, AKeylessTableMadeLaterIsStillTakenBackByUndo) {
  add("первый");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Raw(path_).exec("CREATE TABLE Marks(v); INSERT INTO Marks VALUES('до')");
  add("второй");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Raw(path_).exec("ALTER TABLE Properties ADD COLUMN Note TEXT DEFAULT 'до'");
  const std::string before = dumpOf(path_);
  ASSERT_TRUE(store_->Mutate("Пометить", [](Db& tx, const Data&) {
    return tx.Exec("UPDATE Marks SET v='после'; UPDATE Properties SET Note='после'");
  }));
  ASSERT_NE(dumpOf(path_), before);
  ASSERT_TRUE(store_->Undo());
  EXPECT_TRUE(dumpOf(path_) == before) << "the keyless tables were not taken back";
}

TEST_F(StoreTest, DailyBackupIsMadeOnceAndAnExistingOneIsKept) {
  const std::string original = ReadAll(path_);
  EXPECT_EQ(store_->BackupPath(), "");
  add("первый");
  EXPECT_EQ(store_->BackupPath(), backupFile());
  EXPECT_EQ(ReadAll(backupFile()), original);
  add("второй");
  EXPECT_EQ(ReadAll(backupFile()), original);

  // A backup of today from an earlier run stays as it is.
  open(false);
  WriteAll(backupFile(), "утренняя копия");
  add("третий");
  EXPECT_EQ(store_->BackupPath(), backupFile());
  EXPECT_EQ(ReadAll(backupFile()), "утренняя копия");
}

TEST(StoreBackup, UnwritableBackupFailsTheChangeAndLeavesTheBook) {
  TempDir dir;
  // A name that leaves no room in the folder entry for the backup's prefix;
  // this fails even for a user who may write anywhere.
  const std::string path = dir.File(std::string(240, 'k') + ".qmt");
  ASSERT_TRUE(Create(path));
  auto st = Open(path, false);
  ASSERT_TRUE(st) << st.error().Text();
  const std::string before = dumpOf(path);
  auto s = (*st)->Mutate("Добавить счёт",
                         [](Db& tx, const Data&) { return tx.Exec("DELETE FROM Currencies"); });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("невозможно создать резервную копию: "))
      << s.error().Text();
  EXPECT_EQ(dumpOf(path), before);
  EXPECT_EQ((*st)->UndoLabels().undo, "");
  EXPECT_EQ((*st)->BackupPath(), "");
}

TEST_F(StoreTest, ReplaceChecksTheBytesAndPutsTheNewBookInPlace) {
  TempDir tmp;
  ScopedTmpdir scoped(tmp.Path());
  add("свой");
  const std::string before = dumpOf(path_);

  struct Bad {
    const char* name;
    std::string data;
  } bad[] = {{"empty", ""},
             {"short", std::string("SQLite format 3")},
             {"zip", std::string("PK\x03\x04 and more than sixteen bytes")}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    auto s = store_->Replace(bytes(b.data));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "полученный файл не является базой Quillmerton");
  }
  EXPECT_EQ(dumpOf(path_), before);

  // An SQLite file without the book's tables: the copy fails as a whole.
  const std::string foreign = tmp.File("foreign.db");
  Raw(foreign).exec("CREATE TABLE Users(x); INSERT INTO Users VALUES(1);");
  auto s = store_->Replace(bytes(ReadAll(foreign)));
  ASSERT_FALSE(s);
  EXPECT_EQ(dumpOf(path_), before);
  EXPECT_EQ(store_->UndoLabels().undo, "Добавить счёт");
  Db& db = *store_->db();
  EXPECT_EQ(std::get<int64_t>(**db.QueryValue("PRAGMA foreign_keys")), 1);
  EXPECT_EQ(std::get<int64_t>(
                **db.QueryValue("SELECT count(*) FROM pragma_database_list WHERE name='snap'")),
            0);
  EXPECT_EQ(filesLike(tmp.Path(), "quillmerton-undo-"), 0);

  // Another book's bytes replace this one's; the history goes.
  const std::string other = dir_.File("other.qmt");
  ASSERT_TRUE(Create(other));
  {
    auto o = Open(other, false);
    ASSERT_TRUE(o);
    ASSERT_TRUE((*o)->Mutate("Добавить счёт", insertAccount("чужой")));
    ASSERT_TRUE((*o)->Mutate("Добавить счёт", insertAccount("чужой 2")));
    ASSERT_TRUE((*o)->Close());
  }
  ASSERT_TRUE(store_->Replace(bytes(ReadAll(other))));
  EXPECT_EQ(dumpOf(path_), dumpOf(other));
  ASSERT_EQ(accounts(), 2u);
  EXPECT_EQ(store_->Current()->Accounts[0].Name, "чужой");
  EXPECT_EQ(store_->UndoLabels().undo, "");
  EXPECT_EQ(store_->BackupPath(), backupFile());
}

TEST_F(StoreTest, BusyFileGivesTheBusyMessage) {
  const std::string before = dumpOf(path_);
  Raw other(path_);
  other.exec("BEGIN IMMEDIATE; INSERT INTO Users(Guid,Changed,Login) VALUES(randomblob(16),0,'x')");
  auto s = store_->Mutate("Добавить счёт", insertAccount("x"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), kBusyMessage);
  other.exec("ROLLBACK");
  EXPECT_EQ(dumpOf(path_), before);
  EXPECT_EQ(store_->UndoLabels().undo, "");
}

TEST_F(StoreTest, ClosedStoreRefusesWork) {
  ASSERT_TRUE(store_->Close());
  EXPECT_TRUE(store_->Close());
  EXPECT_FALSE(store_->Mutate("Добавить счёт", insertAccount("x")));
  EXPECT_FALSE(store_->Read([](const DataPtr&) -> Status { return {}; }));
  EXPECT_FALSE(store_->Undo());
  store_.reset();
}

// Readers on other threads while one thread changes the book: every Data a
// reader gets, and every snapshot, is a whole committed state. Each change
// adds two accounts and an executed income, so a half-written state would
// show an odd number of accounts or stale balances.
TEST_F(StoreTest, ReadersNeverSeeAHalfWrittenChange) {
  Id main = 0;
  ASSERT_TRUE(store_->Mutate("Добавить счёт", insertAccount("основной", &main)));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, snaps{0};

  auto change = [main](int i) {
    return [main, i](Db& tx, const Data& d) -> Status {
      for (int k = 0; k < 2; ++k) {
        if (auto s = insertAccount("a" + std::to_string(i) + "-" + std::to_string(k))(tx, d); !s) {
          return s;
        }
      }
      auto g = tx.Insert(
          "INSERT INTO TransactionGroups(Guid,Changed,HolderDateTime,Position,Recurrence) "
          "VALUES(?,0,?,0,'')",
          {newGuidValue(), Value(int64_t{1000} * i)});
      if (!g) return Fail(g.error());
      return tx.Exec(
          "INSERT INTO Transactions(Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,"
          "IncomeAccount,IncomeAmount,IncomeBalance,Comment,ExtraComment1,ExtraComment2,"
          "ExtraComment3,ExtraComment4) VALUES(?,0,?,0,0,1,0,?,10000,0,'','','','','')",
          {newGuidValue(), Value(*g), Value(main)});
    };
  };

  std::jthread writer([&] {
    for (int i = 1; i <= 40; ++i) {
      EXPECT_TRUE(store_->Mutate("Добавить", change(i)));
      if (i % 5 == 0) {
        EXPECT_TRUE(store_->Undo());
        EXPECT_TRUE(store_->Redo());
      }
    }
    done = true;
  });
  auto check = [](const Data& d) {
    EXPECT_EQ(d.Accounts.size() % 2, 1u);
    EXPECT_EQ(d.Txs.size() * 2 + 1, d.Accounts.size());
    EXPECT_TRUE(ComputeBalances(d).empty());
  };
  std::jthread reader([&] {
    while (!done) {
      EXPECT_TRUE(store_->Read([&](const DataPtr& d) -> Status {
        check(*d);
        return {};
      }));
      (void)store_->UndoLabels();
      (void)store_->BackupPath();
      ++reads;
    }
  });
  std::jthread snapshotter([&] {
    TempDir tmp;
    while (!done) {
      auto snap = store_->Snapshot();
      ASSERT_TRUE(snap);
      const std::string f = tmp.File("snap" + std::to_string(snaps++) + ".qmt");
      WriteAll(f, std::string(snap->begin(), snap->end()));
      Raw r(f);
      const int64_t accs = r.count("SELECT count(*) FROM Accounts WHERE Deleted=0");
      EXPECT_EQ(r.count("SELECT count(*) FROM Transactions") * 2 + 1, accs);
    }
  });
  writer.join();
  reader.join();
  snapshotter.join();
  check(*store_->Current());
  EXPECT_EQ(accounts(), 81u);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(snaps.load(), 0);
}

// A book that another client switched to WAL mode keeps its recent commits in
// the -wal file; the undo images, the backup and Snapshot must still hold
// every committed change, and the undo files must all go.
TEST_F(StoreTest, WalBookKeepsEveryCommittedChangeInItsImages) {
  TempDir tmp;
  ScopedTmpdir scoped(tmp.Path());
  ASSERT_TRUE(store_->Close());
  store_.reset();
  Raw(path_).exec("PRAGMA journal_mode=WAL");
  open(false);
  ASSERT_EQ(std::get<std::string>(**store_->db()->QueryValue("PRAGMA journal_mode")), "wal");

  std::vector<std::string> states{dumpOf(path_)};
  for (const char* name : {"один", "два", "три"}) {
    add(name);
    states.push_back(dumpOf(path_));
  }
  auto snap = store_->Snapshot();
  ASSERT_TRUE(snap) << snap.error().Text();
  const std::string copy = tmp.File("snapshot.qmt");
  WriteAll(copy, std::string(snap->begin(), snap->end()));
  EXPECT_TRUE(dumpOf(copy) == states[3]) << "the snapshot misses a change";
  std::filesystem::remove(copy);

  for (int i = 2; i >= 0; --i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(store_->Undo());
    EXPECT_TRUE(dumpOf(path_) == states[i]) << "the file is not as it was";
    EXPECT_EQ(accounts(), static_cast<size_t>(i));
  }
  ASSERT_TRUE(store_->Redo());
  EXPECT_TRUE(dumpOf(path_) == states[1]) << "redo did not give back the change";
  EXPECT_EQ(filesLike(tmp.Path(), "quillmerton-undo-"), 0);
}

// A snapshot without a table the live file holds cannot be restored: the
// undo fails as a whole, both lists and the file stay as they were, and every
// clean-up of the restore still runs.
TEST_F(StoreTest, FailedUndoKeepsBothListsAndTheFile) {
  TempDir tmp;
  ScopedTmpdir scoped(tmp.Path());
  add("первый");
  ASSERT_TRUE(store_->Mutate("Новая таблица", [](Db& tx, const Data&) {
    return tx.Exec("CREATE TABLE Extra(x); INSERT INTO Extra VALUES(1)");
  }));
  const std::string before = dumpOf(path_);
  const DataPtr data = store_->Current();
  auto s = store_->Undo();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("Extra"), std::string::npos) << s.error().Text();
  EXPECT_TRUE(dumpOf(path_) == before) << "the file changed";
  EXPECT_EQ(store_->Current(), data);
  EXPECT_EQ(store_->UndoLabels().undo, "Новая таблица");
  EXPECT_EQ(store_->UndoLabels().redo, "");
  Db& db = *store_->db();
  EXPECT_EQ(std::get<int64_t>(**db.QueryValue("PRAGMA foreign_keys")), 1);
  EXPECT_EQ(std::get<int64_t>(
                **db.QueryValue("SELECT count(*) FROM pragma_database_list WHERE name='snap'")),
            0);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(filesLike(tmp.Path(), "quillmerton-undo-"), 0);
  // The book is still fully usable.
  add("второй");
  EXPECT_EQ(accounts(), 2u);
}

// A row changed through the book's own connection with the file's time put
// back, so that nothing tells the Store: undo and redo find the rows not as
// their step left them and apply nothing at all.
TEST_F(StoreTest, StepOverRowsChangedBehindItsBackAppliesNothing) {
  // The Data rightly differs from the file here, which the checking mode
  // would take for a fault.
  const char* checking = std::getenv("QMT_CHECK_DATA");
  const std::optional<std::string> was =
      checking ? std::optional<std::string>(checking) : std::nullopt;
  ::unsetenv("QMT_CHECK_DATA");
  struct restoreEnv {
    const std::optional<std::string>& was;
    ~restoreEnv() {
      if (was) ::setenv("QMT_CHECK_DATA", was->c_str(), 1);
    }
  } restore{was};
  Id id = 0;
  ASSERT_TRUE(store_->Mutate("Добавить счёт", insertAccount("Кошелёк", &id)));
  ASSERT_TRUE(store_->Mutate("Переименовать", [id](Db& tx, const Data&) {
    return tx.Exec("UPDATE Accounts SET Name='Сейф' WHERE Id=?", {Value(id)});
  }));
  ASSERT_TRUE(store_->Undo());
  auto behind = [&](const char* sql) {
    struct stat was {};
    ASSERT_EQ(::stat(path_.c_str(), &was), 0);
    ASSERT_TRUE(store_->db()->Exec(sql, {Value(id)}));
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  };
  struct Case {
    const char* sql;
    Status (Store::*step)();
  };
  for (const Case& c : {Case{"UPDATE Accounts SET Name='Чужое' WHERE Id=?", &Store::Redo},
                        Case{"UPDATE Accounts SET Comment='чужое' WHERE Id=?", &Store::Undo}}) {
    SCOPED_TRACE(c.sql);
    behind(c.sql);
    const std::string dump = dumpOf(path_);
    const DataPtr data = store_->Current();
    const auto labels = store_->UndoLabels();
    auto s = (store_.get()->*c.step)();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Text().find("не применён"), std::string::npos) << s.error().Text();
    EXPECT_EQ(dumpOf(path_), dump);
    EXPECT_EQ(store_->Current(), data);
    EXPECT_EQ(store_->UndoLabels().undo, labels.undo);
    EXPECT_EQ(store_->UndoLabels().redo, labels.redo);
    EXPECT_FALSE(store_->db()->InTransaction());
    // An undo that deletes rows runs with foreign keys off; they come back.
    EXPECT_EQ(std::get<int64_t>(**store_->db()->QueryValue("PRAGMA foreign_keys")), 1);
  }
  // A step that deletes and succeeds turns them back on as well.
  ASSERT_TRUE(store_->Mutate("Добавить счёт", insertAccount("Касса", &id)));
  ASSERT_TRUE(store_->Undo());
  EXPECT_EQ(std::get<int64_t>(**store_->db()->QueryValue("PRAGMA foreign_keys")), 1);
}

// Another program in the middle of a large change has already written pages
// of it into the file (its cache spilled) without committing. The bytes on
// disk are then neither the old nor the new book: Snapshot must wait for the
// file as SQLite would and report it busy, never give those bytes.
TEST_F(StoreTest, SnapshotNeverGivesAnotherProgramsUnfinishedChange) {
  add("первый");
  const std::string committed = ReadAll(path_);
  Raw other(path_);
  other.exec(
      "PRAGMA cache_size=2; BEGIN; CREATE TABLE Big(x);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
      "INSERT INTO Big SELECT randomblob(500) FROM n;");
  ASSERT_FALSE(ReadAll(path_) == committed) << "the other program's change did not reach the file";
  auto snap = store_->Snapshot();
  EXPECT_FALSE(snap) << "gave the bytes of an unfinished change";
  if (!snap) {
    EXPECT_EQ(snap.error().Text(), kBusyMessage);
  }
  other.exec("ROLLBACK");

  snap = store_->Snapshot();
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_TRUE(std::string(snap->begin(), snap->end()) == committed);
}

// In WAL mode another program's commit goes into the -wal file and may leave
// the book file's size and time as they were; it must still be noticed, so
// that an undo cannot throw that program's change away.
TEST_F(StoreTest, WalBookNoticesAnotherProgramsCommit) {
  ASSERT_TRUE(store_->Close());
  store_.reset();
  Raw(path_).exec("PRAGMA journal_mode=WAL");
  open(false);
  add("свой");
  Raw(path_).exec(
      "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
      "VALUES(randomblob(16),0,'извне',0,1,'',0)");
  const std::string outside = dumpOf(path_);

  size_t seen = 0;
  ASSERT_TRUE(store_->Read([&](const DataPtr& d) -> Status {
    seen = d->Accounts.size();
    return {};
  }));
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(store_->UndoLabels().undo, "");
  auto s = store_->Undo();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "нечего отменять");
  EXPECT_TRUE(dumpOf(path_) == outside) << "the other program's change was lost";

  // Our own changes are not taken for outside ones: their history stays.
  add("ещё свой");
  add("и ещё");
  EXPECT_EQ(store_->UndoLabels().undo, "Добавить счёт");
  ASSERT_TRUE(store_->Undo());
  ASSERT_TRUE(store_->Undo());
  EXPECT_TRUE(dumpOf(path_) == outside);
}
}  // namespace
}  // namespace raru
