/*
 * Exercises the life of a book file: creating it with defaults, opening it, refusing what is not a
 * book, and reloading. Most tests create a book in a temporary directory, alter it from outside
 * the Store with raw bytes or SQL, and compare the exact error text or the file's bytes
 * afterwards. Smaller tests cover the path-to-URI conversion, property writes, busy errors and the
 * GUID format. A Store serves its loaded Data through Current(), so direct writes to the database
 * show there only after reload().
 */
#include "raru/book.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>

#include "raru/dates.h"
#include "raru/guid.h"
#include "raru/store.h"
#include "test_util.h"

using namespace raru;
using raru::testing::ReadAll;
using raru::testing::TempDir;
using raru::testing::WriteAll;

namespace {

// Fails the test both on an SQL error and on a query without a row. The value must be an integer,
// because std::get throws for any other type; count(*) always is one.
int64_t count(Db& db, const std::string& sql) {
  auto v = db.QueryValue(sql);
  EXPECT_TRUE(v && *v) << (v ? "" : v.error().Text());
  return std::get<int64_t>(**v);
}

}  // namespace

TEST(BookCreate, NewBookHoldsTheDefaults) {
  TempDir dir;
  std::string path = dir.File("family.qmt");
  ASSERT_TRUE(Create(path));

  auto st = Open(path, false);
  ASSERT_TRUE(st) << st.error().Text();
  // The reference stays valid only as long as st holds the store.
  Db& db = *(*st)->db();

  // The schema is the eighteen statements, verbatim and in order.
  auto q = db.Prepare(
      "SELECT sql FROM sqlite_master WHERE type='table' AND name NOT LIKE "
      "'sqlite_%' ORDER BY rowid");
  ASSERT_TRUE(q);
  size_t i = 0;
  while (*q->Step()) {
    // Guards the index below: one table too many stops the test instead of reading past kSchema.
    // Too few tables are caught by the count after the loop.
    ASSERT_LT(i, kSchema.size());
    EXPECT_EQ(q->Text(0), kSchema[i]) << i;
    i++;
  }
  EXPECT_EQ(i, 18u);
  // The book defines no index, trigger or view of its own. Indexes that SQLite creates by itself
  // for constraints are excluded by name.
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM sqlite_master WHERE type IN ('index','trigger','view')"
                  " AND name NOT LIKE 'sqlite_autoindex%'"),
            0);

  EXPECT_EQ(count(db, "SELECT count(*) FROM Users WHERE Login='Admin' AND Id=1"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM Properties"), 18);
  EXPECT_EQ(count(db, "SELECT count(*) FROM InterfacePages"), 7);
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM InterfacePages WHERE Classifier=1 AND Position=6 AND "
                  "Caption='Статьи' AND PageType=7 AND Visible=1"),
            1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM InterfacePages WHERE Visible=0"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM Transactions"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM Users WHERE length(Guid)=16"), 1);

  // From here on the checks use the loaded Data, so they also cover how rows are read and linked,
  // not only what was written.
  DataPtr d = (*st)->Current();
  ASSERT_EQ(d->Currencies.size(), 1u);
  EXPECT_EQ(d->Currencies[0].Code, "RUB");
  EXPECT_EQ(d->Currencies[0].Name, "Российские рубли");
  EXPECT_EQ(d->Currencies[0].Precision, 2);
  ASSERT_EQ(d->Folders.size(), 1u);
  EXPECT_EQ(d->Folders[0].Name, "Все счета");
  EXPECT_FALSE(d->Folders[0].Parent);
  ASSERT_EQ(d->Categories.size(), 2u);
  ASSERT_EQ(d->Classifiers.size(), 1u);
  const Classifier& c = d->Classifiers[0];
  EXPECT_EQ(c.Singular, "Статья");
  EXPECT_EQ(c.Plural, "Статьи");
  EXPECT_EQ(d->CategoryByID(*c.IncomeRoot)->Name, "Все статьи прихода");
  EXPECT_EQ(d->CategoryByID(*c.ExpenseRoot)->Name, "Все статьи расхода");
  EXPECT_FALSE(c.TransferRoot);
  EXPECT_TRUE(d->Txs.empty());
  EXPECT_EQ(d->Props.at("ProgramName"), "Quillmerton");
  EXPECT_EQ(d->Props.at("CreatedByBuild"), "267");
  EXPECT_EQ(d->Props.at("MinimumCompatibleBuild"), "265");
  // 36 characters and two braces. Index 15 follows a brace, eight digits, a dash, four digits and
  // a dash, so it is the version digit.
  EXPECT_EQ(d->Props.at("FileGUID").size(), 38u);
  EXPECT_EQ(d->Props.at("FileGUID")[15], '4');
  Settings s = d->GetSettings();
  EXPECT_TRUE(s.UseAccountFolders);
  EXPECT_TRUE(s.UseTime);
  EXPECT_FALSE(s.UseBudgetDate);
  EXPECT_FALSE(s.UseQuantity);

  // A second Create on the same path is refused.
  auto again = Create(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), path + " уже существует");
}

// Every refusal names the path, followed by the reason.
TEST(BookOpen, RefusesWhatIsNotABook) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string wantSuffix;
  } cases[] = {
      {"zip.qmt", std::string("PK\x03\x04", 4) + std::string(60, 'z'),
       ": это не файл Quillmerton 3 (возможно, защищён паролем или старого формата)"},
      {"short.qmt", std::string("SQLite format", 13),
       ": это не файл Quillmerton 3 (возможно, защищён паролем или старого формата)"},
      {"text.qmt", "hello, this is not a database at all\n",
       ": это не файл Quillmerton 3 (возможно, защищён паролем или старого формата)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(c.name);
    WriteAll(path, c.bytes);
    auto st = Open(path, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), path + c.wantSuffix);
  }
  // SQLite takes a file of zero length for an empty database, so the refusal has to come from
  // Open.
  WriteAll(dir.File("empty.qmt"), "");
  EXPECT_FALSE(Open(dir.File("empty.qmt"), false));
  EXPECT_FALSE(Open(dir.File("missing.qmt"), false));
}

TEST(BookOpen, DamagedPages) {
  TempDir dir;
  std::string path = dir.File("b.qmt");
  ASSERT_TRUE(Create(path));
  std::string bytes = ReadAll(path);
  // Overwrite everything after the header page with garbage.
  for (size_t i = 4096; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 31 + 7);
  WriteAll(path, bytes);
  auto st = Open(path, false);
  ASSERT_FALSE(st);
  const std::string& t = st.error().Text();
  // Two openings are accepted, since the damage may be reported as a finding of the check or as an
  // error while running it. rfind with position 0 tests for a prefix.
  EXPECT_TRUE(t.rfind("файл повреждён: ", 0) == 0 || t.rfind("проверка файла: ", 0) == 0) << t;
}

TEST(BookOpen, OtherProgramsFiles) {
  TempDir dir;
  std::string other = dir.File("other.qmt");
  // A valid SQLite file without the Properties table gets past the format check and fails at the
  // first query, whose text precedes SQLite's message.
  raru::testing::RawExec(other, "CREATE TABLE notes(x)");
  auto st = Open(other, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "SELECT [Key],[Value] FROM Properties: no such table: Properties");

  // The program name must match exactly: a trailing space or a different case is refused.
  for (const char* name : {"Quillmerton ", "quillmerton", ""}) {
    SCOPED_TRACE(name);
    // The names differ in length, so each gets a file of its own, such as p12.qmt for the one with
    // the trailing space.
    std::string path = dir.File(std::string("p") + std::to_string(std::strlen(name)) + ".qmt");
    ASSERT_TRUE(Create(path));
    raru::testing::RawExec(
        path, std::string("UPDATE Properties SET Value='") + name + "' WHERE Key='ProgramName'");
    auto r = Open(path, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), path + ": не файл данных Quillmerton");
  }
  std::string none = dir.File("none.qmt");
  ASSERT_TRUE(Create(none));
  // A missing row is refused with the same message as a wrong name.
  raru::testing::RawExec(none, "DELETE FROM Properties WHERE Key='ProgramName'");
  EXPECT_EQ(Open(none, false).error().Text(), none + ": не файл данных Quillmerton");
}

TEST(BookOpen, LockedByAnotherConnection) {
  TempDir dir;
  std::string path = dir.File("busy.qmt");
  ASSERT_TRUE(Create(path));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // An exclusive transaction keeps other connections from reading as well, so Open already fails
  // at its check of the file.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto st = Open(path, false);
  // The lock is released before the first assertion, as a failing ASSERT would return and leave
  // the connection open.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(st);
  // The busy text keeps the prefix of the step that failed, and the error can still be recognised
  // by its kind.
  EXPECT_EQ(st.error().Text(), std::string("проверка файла: ") + kBusyMessage);
  EXPECT_TRUE(st.error().Is(ErrorKind::Busy));
}

TEST(BookOpen, ReadOnlyRefusesWritesAndChangesNothing) {
  TempDir dir;
  std::string path = dir.File("ro.qmt");
  ASSERT_TRUE(Create(path));
  std::string before = ReadAll(path);
  auto st = Open(path, true);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE((*st)->ReadOnly());
  EXPECT_FALSE((*st)->db()->Exec("DELETE FROM Users"));
  // Destroys the store, so the bytes are compared after the book has been closed.
  st->reset();
  EXPECT_EQ(ReadAll(path), before);
}

TEST(BookDsn, EscapesAndReadOnly) {
  // In a URI a bare # would begin the fragment and a bare ? the query, cutting the file name
  // short. Slashes stay as they are.
  EXPECT_EQ(dsn("/tmp/a b/c#d?.qmt", false), "file:///tmp/a%20b/c%23d%3F.qmt");
  EXPECT_EQ(dsn("/tmp/x.qmt", true), "file:///tmp/x.qmt?mode=ro");
  // Without this escape, a percent sign followed by two hex digits in a name would be decoded into
  // another character.
  EXPECT_EQ(dsn("/tmp/100%.qmt", false), "file:///tmp/100%25.qmt");
  // The prefix has 12 characters, so the thirteenth shows that the first byte of the Cyrillic
  // letter is escaped.
  EXPECT_EQ(dsn("/tmp/Книга.qmt", false).substr(0, 13), "file:///tmp/%");
  // A path with URI syntax in it opens the file of that name, nothing else.
  TempDir dir;
  // Unescaped, this name would end at the question mark, and %41 would turn into the letter A.
  std::string path = dir.File("we?ird#name%41.qmt");
  ASSERT_TRUE(Create(path));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(Open(path, false));
}

TEST(BookProps, SetPropInsertsOrUpdates) {
  TempDir dir;
  std::string path = dir.File("p.qmt");
  ASSERT_TRUE(Create(path));
  auto st = Open(path, false);
  ASSERT_TRUE(st);
  Db& db = *(*st)->db();
  // Sets a known old stamp, so that Changed>1 below proves that the update also renewed it.
  ASSERT_TRUE(db.Exec("UPDATE Properties SET Changed=1"));
  ASSERT_TRUE(SetProp(db, "UseQuantity", "1"));
  ASSERT_TRUE(SetProp(db, "NewKey", "v"));
  // One of the 18 default properties was updated and one key was added, hence 19.
  EXPECT_EQ(count(db, "SELECT count(*) FROM Properties"), 19);
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM Properties WHERE Key='UseQuantity' AND Value='1' AND "
                  "Changed>1"),
            1);
  // SetProp writes to the database only; the loaded properties follow with the reload.
  ASSERT_TRUE((*st)->reload());
  EXPECT_TRUE((*st)->Current()->Prop("UseQuantity"));
  EXPECT_EQ((*st)->Current()->Props.at("NewKey"), "v");
}

// The locked message is recognised anywhere in the text and replaces all of it, including prefix
// and code. Other errors pass through unchanged.
TEST(BookErr, BusyTranslation) {
  EXPECT_EQ(dbErr(Error("database is locked")).Text(), kBusyMessage);
  EXPECT_EQ(dbErr(Error("x: database is locked (5)")).Text(), kBusyMessage);
  EXPECT_EQ(dbErr(Error("disk I/O error")).Text(), "disk I/O error");
}

TEST(BookDsn, BackslashIsPartOfAFileName) {
#ifdef _WIN32
  GTEST_SKIP() << "a backslash separates folders here";
#else
  EXPECT_EQ(dsn("/tmp/a\\b.qmt", false), "file:///tmp/a%5Cb.qmt");
  // Another program's database sits where the backslash, taken as a
  // separator, would lead; creating the book must not write into it.
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "sub");
  std::string other = dir.File("sub/b.qmt");
  raru::testing::RawExec(other, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1)");
  std::string before = ReadAll(other);
  // On this platform the backslash is an ordinary character, so this names a file in dir itself
  // and not in sub.
  std::string path = dir.File("sub\\b.qmt");
  ASSERT_TRUE(Create(path));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_TRUE(ReadAll(other) == before) << "the other program's file was changed";
  auto st = Open(path, false);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ((*st)->Current()->Props.at("ProgramName"), "Quillmerton");
  // And the other file still is not a book.
  EXPECT_FALSE(Open(other, false));
#endif
}

TEST(BookOpen, ReadWriteOpenChangesNothing) {
  TempDir dir;
  std::string path = dir.File("rw.qmt");
  ASSERT_TRUE(Create(path));
  std::string before = ReadAll(path);
  {
    auto st = Open(path, false);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_FALSE((*st)->ReadOnly());
  }
  EXPECT_EQ(ReadAll(path), before);
}

TEST(BookReload, FailureKeepsTheOldData) {
  TempDir dir;
  std::string path = dir.File("r.qmt");
  ASSERT_TRUE(Create(path));
  auto st = Open(path, false);
  ASSERT_TRUE(st) << st.error().Text();
  DataPtr before = (*st)->Current();
  // SQLite stores the text even in a numeric column, so the statement succeeds and the failure
  // appears only when the currencies are loaded.
  ASSERT_TRUE((*st)->db()->Exec("UPDATE Currencies SET Precision='two'"));
  auto r = (*st)->reload();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("SELECT Id,Code,Name,Precision FROM Currencies", 0), 0u)
      << r.error().Text();
  // A failed load must not replace the Data in use; once the value is repaired, the same store
  // reloads and hands out a new one.
  EXPECT_EQ((*st)->Current(), before);
  ASSERT_TRUE((*st)->db()->Exec("UPDATE Currencies SET Precision=3"));
  ASSERT_TRUE((*st)->reload());
  EXPECT_NE((*st)->Current(), before);
  EXPECT_EQ((*st)->Current()->Currencies.at(0).Precision, 3);
}

TEST(BookGuid, TextFormAndVersionBits) {
  // The first three fields are printed with their bytes reversed: 00 01 02 03 becomes 03020100,
  // and 12 4A becomes 4A12. The last eight bytes keep their order.
  Guid g = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x12, 0x4A,
            0x88, 0x09, 0x0A, 0x0B, 0x0C, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(GuidText(g), "{03020100-0504-4A12-8809-0A0B0CADBEEF}");

  std::set<Guid> seen;
  for (int i = 0; i < 500; i++) {
    Guid n = newGUID();
    // Because the third field is reversed in text, the version 4 sits in the high half of byte 7,
    // not byte 6. The top two bits of byte 8 must be 10, the standard variant.
    EXPECT_EQ(n[7] & 0xF0, 0x40);
    EXPECT_EQ(n[8] & 0xC0, 0x80);
    seen.insert(n);
  }
  // A set drops duplicates, so any repeated GUID would make it smaller than 500.
  EXPECT_EQ(seen.size(), 500u);

  std::string t = fileGUID();
  ASSERT_EQ(t.size(), 38u);
  for (size_t i = 0; i < t.size(); i++) {
    SCOPED_TRACE(i);
    char c = t[i];
    if (i == 0) {
      EXPECT_EQ(c, '{');
    } else if (i == 37) {
      EXPECT_EQ(c, '}');
    } else if (i == 9 || i == 14 || i == 19 || i == 24) {
      EXPECT_EQ(c, '-');
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
    }
  }
  EXPECT_EQ(t[15], '4');
  // Index 20 begins the fourth group. With the top bits 10, its digit can only be 8, 9, A or B.
  EXPECT_TRUE(t[20] == '8' || t[20] == '9' || t[20] == 'A' || t[20] == 'B') << t;
}
