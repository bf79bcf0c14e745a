/*
 * Creates book files and opens them, with the checks that decide whether a file is accepted and
 * whether it may be written. Create builds a new SQLite file from kSchema and its starting rows in
 * one transaction. Open looks at the file header, settles write access, connects through
 * openBookDb, runs an integrity check and only then loads the data into a Store. Both reach SQLite
 * through dsn, which turns a path into a URI, and both pass database errors through dbErr. Later
 * reloads replace the data and the file stamp of the Store together.
 */
#include "raru/book.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "raru/dates.h"
#include "raru/guid.h"
#include "raru/leftovers.h"
#include "raru/store.h"
#include "raru/sys_error.h"

namespace raru {

// createIn runs these in array order, and each REFERENCES names an earlier table or the table
// itself. Deleted defaults to 0, which is why the inserts of this file leave it out.
const std::array<const char*, 18> kSchema = {
    "CREATE TABLE [Users]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL UNIQUE,[Changed] "
    "NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Login] NOT NULL)",
    "CREATE TABLE [Properties]([Changed] INTEGER NOT NULL,[Key] TEXT NOT NULL UNIQUE,[Value] TEXT "
    "NOT NULL)",
    "CREATE TABLE [Currencies]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Code] NOT NULL,[Name] NOT "
    "NULL,[Precision] NOT NULL)",
    "CREATE TABLE [CurrencyRates]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[RateDate] NOT NULL,[Currency1] "
    "NOT NULL REFERENCES [Currencies]( [Id] ),[Currency2] NOT NULL REFERENCES [Currencies]( [Id] "
    "),[Value1] NOT NULL,[Value2] NOT NULL)",
    "CREATE TABLE [Accounts]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] GUID NOT NULL "
    "UNIQUE,[Changed] UNIXTIME NOT NULL,[Deleted] BOOLEAN NOT NULL DEFAULT( 0 ),[Name] TEXT NOT "
    "NULL,[StartingBalance] MONEY NOT NULL,[Currency] INTEGER NOT NULL REFERENCES [Currencies]( "
    "[Id] ),[Comment] TEXT NOT NULL,[Locked] BOOLEAN NOT NULL)",
    "CREATE TABLE [AccountFolders]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Name] NOT NULL,[Comment] NOT "
    "NULL,[Parent] REFERENCES [AccountFolders]( [Id] ),[Locked] NOT NULL)",
    "CREATE TABLE [AccountLayouts]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Folder] NOT NULL REFERENCES "
    "[AccountFolders]( [Id] ),[Account] NOT NULL REFERENCES [Accounts]( [Id] ))",
    "CREATE TABLE [Categories]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Name] NOT NULL,[Comment] NOT "
    "NULL,[Parent] REFERENCES [Categories]( [Id] ))",
    "CREATE TABLE [Classifiers]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[SingularName] NOT "
    "NULL,[PluralName] NOT NULL,[IncomeTreeRoot] REFERENCES [Categories]( [Id] "
    "),[ExpenseTreeRoot] REFERENCES [Categories]( [Id] ),[TransferTreeRoot] REFERENCES "
    "[Categories]( [Id] ))",
    "CREATE TABLE [DataSeries]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[DataSeriesName] NOT "
    "NULL,[ColorHue] NOT NULL,[Income] NOT NULL,[Expense] NOT NULL,[TransfersReceived] NOT "
    "NULL,[TransfersSent] NOT NULL,[Absolute] NOT NULL,[HideBars] NOT NULL,[HideLine] NOT NULL)",
    "CREATE TABLE [DataSeriesAccountFilters]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT "
    "NULL UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[DataSeries] NOT NULL "
    "REFERENCES [DataSeries]( [Id] ),[Account] NOT NULL REFERENCES [Accounts]( [Id] ))",
    "CREATE TABLE [DataSeriesCategoryFilters]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT "
    "NULL UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[DataSeries] NOT NULL "
    "REFERENCES [DataSeries]( [Id] ),[Category] NOT NULL REFERENCES [Categories]( [Id] ))",
    "CREATE TABLE [BudgetItems]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Parent] REFERENCES "
    "[BudgetItems]( [Id] ),[Name] NOT NULL,[DataSeries] REFERENCES [DataSeries]( [Id] ))",
    "CREATE TABLE [BudgetLimits]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[LimitType] NOT NULL,[LimitYear] "
    "NOT NULL,[BudgetItem] NOT NULL REFERENCES [BudgetItems]( [Id] ),[Currency] NOT NULL "
    "REFERENCES [Currencies]( [Id] "
    "),[AverageLimitValue],[MonthLimit1],[MonthLimit2],[MonthLimit3],[MonthLimit4],[MonthLimit5],"
    "[MonthLimit6],[MonthLimit7],[MonthLimit8],[MonthLimit9],[MonthLimit10],[MonthLimit11],["
    "MonthLimit12])",
    "CREATE TABLE [InterfacePages]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Owner] NOT NULL REFERENCES "
    "[Users]( [Id] ),[Position] NOT NULL,[Visible] NOT NULL,[Caption] NOT NULL,[Platform] NOT "
    "NULL DEFAULT( 0 ),[PageType] NOT NULL,[Classifier] REFERENCES [Classifiers]( [Id] "
    "),[Settings],[SavedSettings])",
    "CREATE TABLE TransactionGroups(Id INTEGER PRIMARY KEY AUTOINCREMENT,Guid NOT NULL "
    "UNIQUE,Changed NOT NULL,Deleted NOT NULL DEFAULT( 0 ),HolderDateTime NOT NULL,Position NOT "
    "NULL,Recurrence)",
    "CREATE TABLE Transactions([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Group] NOT NULL REFERENCES "
    "[TransactionGroups]( [Id] ),[Position] NOT NULL,[BudgetDate] NOT NULL,[Executed] NOT "
    "NULL,[Locked] NOT NULL,[IncomeAccount] REFERENCES [Accounts]( [Id] "
    "),[IncomeAmount],[IncomeBalance],[ExpenseAccount] REFERENCES [Accounts]( [Id] "
    "),[ExpenseAmount],[ExpenseBalance],[Quantity],[Comment] NOT NULL,[ExtraComment1] NOT "
    "NULL,[ExtraComment2] NOT NULL,[ExtraComment3] NOT NULL,[ExtraComment4] NOT "
    "NULL,[BudgetPeriodEnd])",
    "CREATE TABLE [TransactionCategories]([Id] INTEGER PRIMARY KEY AUTOINCREMENT,[Guid] NOT NULL "
    "UNIQUE,[Changed] NOT NULL,[Deleted] NOT NULL DEFAULT( 0 ),[Category] NOT NULL REFERENCES "
    "[Categories]( [Id] ),[Transaction] NOT NULL REFERENCES [Transactions]( [Id] ))",
};

const char* const kBusyMessage =
    "файл занят другой программой — возможно, он открыт в Quillmerton; закройте её и повторите";

// Recognises the lock by SQLite's message text, so it has to see the error before that text is
// replaced. Other errors come back unchanged, and so does one already translated, which makes a
// second call harmless.
Error dbErr(const Error& e) {
  if (e.Text().find("database is locked") != std::string::npos) {
    return Error(kBusyMessage, ErrorKind::Busy);
  }
  return e;
}

namespace {

std::string percentEscapePath(const std::string& p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Goes byte by byte, so a UTF-8 letter of two bytes gives two escapes. The unsigned type keeps c
  // >> 4 within 0 to 15 for bytes from 0x80 up, where a negative char would index outside hex.
  for (unsigned char c : p) {
    // Unreserved characters and the path separators stay; everything else,
    // '?', '#' and '%' included, is escaped so it cannot change the URI.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':' ||
                c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
                c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a space, 0x20, becomes %20 and '#', 0x23, becomes %23.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string dsn(const std::string& path, bool readOnly) {
  std::string abs = path;
  std::error_code ec;
  // If the absolute path cannot be found, the path is used as it was given.
  auto a = std::filesystem::absolute(path, ec);
  if (!ec) abs = a.string();
#ifdef _WIN32
  for (char& c : abs) {
    if (c == '\\') c = '/';
  }
#endif
  // Elsewhere a backslash is an ordinary character of a file name; turning it
  // into a separator would open (and Create would write into) another file.
  // It is percent-escaped below instead.
  if (abs.empty() || abs[0] != '/') abs.insert(0, 1, '/');
  // The path starts with a slash by now, which leaves the host part of the URI empty; without it
  // the first folder would be read as a host.
  std::string uri = "file://" + percentEscapePath(abs);
  // Added after the escaping, so this '?' starts the query while one inside the file name has
  // become %3F.
  if (readOnly) uri += "?mode=ro";
  return uri;
}

// Size, modification time, device and inode together: a file put in place of the book can differ
// by inode even when its size and time agree. stat follows symbolic links, so the stamp is that of
// the target.
Result<Stamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError(path, errno));
  Stamp s;
  s.size = static_cast<int64_t>(st.st_size);
  // Nanoseconds in one number: 5 s and 7 ns give 5000000007. The cast comes before the
  // multiplication so that it is done in 64 bits.
  s.mod = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  return s;
}

Status SetProp(Db& tx, std::string_view key, std::string_view value) {
  if (auto s = tx.Exec("UPDATE Properties SET Changed=?,[Value]=? WHERE [Key]=?",
                       {Value(now()), Value(std::string(value)), Value(std::string(key))});
      !s) {
    return s;
  }
  // SQLite counts a matched row as changed even when the new value equals the old one. Writing the
  // same value again therefore ends here and does not reach the INSERT, which the UNIQUE key would
  // refuse.
  if (tx.Changes() > 0) return {};
  return tx.Exec("INSERT INTO Properties(Changed,[Key],[Value]) VALUES(?,?,?)",
                 {Value(now()), Value(std::string(key)), Value(std::string(value))});
}

// A root is a category whose Parent is NULL. createIn stores the returned number in Classifiers as
// the root of a tree.
Result<int64_t> newRoot(Db& tx, std::string_view name) {
  return tx.Insert("INSERT INTO Categories(Guid,Changed,Name,Comment,Parent) VALUES(?,?,?,'',NULL)",
                   {newGuidValue(), Value(now()), Value(std::string(name))});
}

namespace {

// Expects an empty database. Any failed step returns before Commit at the end, so the schema and
// the starting rows are committed together or not at all.
Status createIn(Db& db) {
  auto tx = Transaction::Begin(db);
  if (!tx) return Fail(tx.error());
  for (const char* stmt : kSchema) {
    if (auto s = db.Exec(stmt); !s) return s;
  }
  // One moment shared by the rows inserted directly here; SetProp and newRoot take the time
  // themselves.
  const Value at(now());
  // The first row of a new AUTOINCREMENT table gets Id 1, and the interface pages below name their
  // owner by that number.
  if (auto s = db.Exec("INSERT INTO Users(Guid,Changed,Login) VALUES(?,?,'Admin')",
                       {newGuidValue(), at});
      !s) {
    return s;
  }
  // Values are text, the numeric ones included. Open refuses a book whose ProgramName differs from
  // the one written here.
  const std::pair<const char*, std::string> props[] = {
      {"ProgramName", "Quillmerton"},
      {"CreatedByBuild", "267"},
      {"WrittenByBuild", "267"},
      {"MinimumCompatibleBuild", "265"},
      {"FileGUID", fileGUID()},
      {"UseAccountFolders", "1"},
      {"UseAccountPlans", "0"},
      {"UseBudgetDate", "0"},
      {"UseQuantity", "0"},
      {"UseTime", "1"},
      {"ExtraCommentVisible1", "0"},
      {"ExtraCommentCaption1", ""},
      {"ExtraCommentVisible2", "0"},
      {"ExtraCommentCaption2", ""},
      {"ExtraCommentVisible3", "0"},
      {"ExtraCommentCaption3", ""},
      {"ExtraCommentVisible4", "0"},
      {"ExtraCommentCaption4", ""},
  };
  for (const auto& [k, v] : props) {
    if (auto s = SetProp(db, k, v); !s) return s;
  }
  if (auto s = db.Exec(
          "INSERT INTO Currencies(Guid,Changed,Code,Name,Precision) "
          "VALUES(?,?,'RUB','Российские рубли',2)",
          {newGuidValue(), at});
      !s) {
    return s;
  }
  if (auto s = db.Exec(
          "INSERT INTO AccountFolders(Guid,Changed,Name,Comment,Parent,Locked) "
          "VALUES(?,?,'Все счета','',NULL,0)",
          {newGuidValue(), at});
      !s) {
    return s;
  }
  // Both roots have to exist before the classifier row, which refers to them by Id. Its transfer
  // root stays NULL.
  auto inc = newRoot(db, "Все статьи прихода");
  if (!inc) return Fail(inc.error());
  auto exp = newRoot(db, "Все статьи расхода");
  if (!exp) return Fail(exp.error());
  if (auto s = db.Exec(
          "INSERT INTO Classifiers(Guid,Changed,SingularName,PluralName,IncomeTreeRoot,"
          "ExpenseTreeRoot,TransferTreeRoot) VALUES(?,?,'Статья','Статьи',?,?,NULL)",
          {newGuidValue(), at, Value(*inc), Value(*exp)});
      !s) {
    return s;
  }
  struct Page {
    int64_t pos;
    const char* caption;
    int64_t visible;
    int64_t type;
    bool classifier;
  };
  // Only the last page is tied to a classifier. The fourth and fifth positions start hidden, with
  // visible 0.
  const Page pages[] = {
      {0, "Счета", 1, 2, false},       {1, "Операции", 1, 3, false},
      {2, "Отчёты", 1, 4, false},      {3, "Валюты", 1, 6, false},
      {4, "Классификаторы", 0, 5, false}, {5, "Бюджет", 0, 1, false},
      {6, "Статьи", 1, 7, true},
  };
  for (const Page& p : pages) {
    // Owner 1 and classifier 1 are the rows inserted above, each the first of its table.
    // zeroblob(0) stores an empty blob, which SQLite keeps distinct from NULL.
    if (auto s = db.Exec(
            "INSERT INTO InterfacePages(Guid,Changed,Owner,Position,Visible,Caption,PageType,"
            "Classifier,Settings,SavedSettings) VALUES(?,?,1,?,?,?,?,?,zeroblob(0),zeroblob(0))",
            {newGuidValue(), at, Value(p.pos), Value(p.visible), Value(std::string(p.caption)),
             Value(p.type), p.classifier ? Value(int64_t{1}) : Value()});
        !s) {
      return s;
    }
  }
  return tx->Commit();
}

}  // namespace

Status Create(const std::string& path) {
  std::error_code ec;
  // Does not follow a symbolic link, so a link whose target is gone still counts as existing and
  // the book is not created through it.
  auto st = std::filesystem::symlink_status(path, ec);
  // A missing path is the expected case and may be reported as an error code, a not_found type or
  // both, so that one code is let through and the type is tested separately.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(SysError(path, ec));
  }
  if (!ec && st.type() != std::filesystem::file_type::not_found) {
    return Fail(path + " уже существует");
  }
  auto db = Db::Open(dsn(path, false), false);
  if (!db) return Fail(dbErr(db.error()));
  Status s = createIn(**db);
  // Closed before either result is looked at, so a failed creation does not leave the connection
  // open. The creation error is reported ahead of a closing error, being the earlier cause.
  Status c = (*db)->Close();
  if (!s) return Fail(dbErr(s.error()));
  if (!c) return Fail(dbErr(c.error()));
  return {};
}

namespace {

// Whether a journal of a change that never finished may lie beside the book.
bool journalBeside(const std::string& path) {
  struct stat st {};
  // An absent journal and an empty one both count as none: SQLite has nothing to roll back from a
  // file of zero length.
  return ::stat((path + "-journal").c_str(), &st) == 0 && st.st_size > 0;
}

// Once per folder and process: a service that opens its books for every
// edit must not list the folder each time.
void removeStaleOnce(const std::filesystem::path& dir, bool (*ours)(std::string_view)) {
  static std::mutex mu;
  // The predicate is part of the key because one folder may need both kinds of cleaning, for
  // instance when the book lies in the temporary folder. Folders are compared as text, so two
  // spellings of one folder count as two.
  static std::set<std::pair<std::string, bool (*)(std::string_view)>> done;
  {
    std::lock_guard lock(mu);
    // The folder is marked before it is cleaned, and the lock ends with this block. A second
    // caller returns at once, and a slow listing does not hold up calls for other folders.
    if (!done.insert({dir.string(), ours}).second) return;
  }
  RemoveStale(dir, ours);
}

// The backup copies beside the book, and the undo images.
void removeLeftovers(const std::string& path) {
  removeStaleOnce(std::filesystem::path(path).parent_path(), IsBackupTemp);
  std::error_code ec;
  // Without a known temporary folder the undo images are left alone; this cleaning is no condition
  // for opening the book.
  if (auto temp = std::filesystem::temp_directory_path(ec); !ec) {
    removeStaleOnce(temp, IsUndoTemp);
  }
}

}  // namespace

// Gives the reason as text for the user, or an empty string when no protection was found. The file
// is asked about before its folder, so the file's reason wins when both are protected.
std::string writeProtection(const std::string& path) {
  // Asked with the rights the process opens files with; a file system
  // mounted read-only answers the same way.
  auto denied = [](const std::string& p) {
    // AT_EACCESS asks for the effective user, where plain access would use the real one. Only the
    // three refusals listed count as protection; a missing file, for example, gives an empty
    // answer and is left for the opening itself to report.
    return ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EPERM || errno == EROFS);
  };
  if (denied(path)) {
    return path + ": файл защищён от записи, книга открыта только для чтения";
  }
  // A bare file name has an empty parent path, and its folder is the current one: "book.db" is
  // checked against ".".
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  if (denied(dir.string())) {
    // SQLite keeps the journal of every change beside the book, and the
    // daily backup goes there too.
    return dir.string() + ": папка книги защищена от записи, книга открыта только для чтения";
  }
  return {};
}

namespace {
// 0 leaves SQLite's own cache size in place. Atomic, since it may be set while another thread
// opens a book.
std::atomic<int> bookCacheKiB{0};
}  // namespace

// Takes effect for connections opened afterwards; openBookDb reads the value once per connection.
void SetBookCacheKiB(int kib) { bookCacheKiB = kib; }

Result<std::unique_ptr<Db>> openBookDb(const std::string& path, bool readOnly) {
  if (readOnly && journalBeside(path) && writeProtection(path).empty()) {
    // A read-only connection cannot roll the interrupted change back and
    // would fail every read; a short read-write one does it on its first read.
    auto rw = Db::Open(dsn(path, false), false);
    if (!rw) return Fail(rw.error());
    auto r = (*rw)->QueryValue("SELECT count(*) FROM sqlite_master");
    if (!r) return Fail(r.error());
    // The short connection is closed before the read-only one opens, and a failure to close ends
    // the opening.
    if (auto c = (*rw)->Close(); !c) return Fail(c.error());
  }
  auto db = Db::Open(dsn(path, readOnly), readOnly);
  if (!db) return Fail(db.error());
  // Copied once, so the test and the statement see the same number. SQLite takes a negative
  // cache_size as KiB and a positive one as pages: 2048 here gives -2048, which is 2 MiB.
  if (const int kib = bookCacheKiB; kib > 0) {
    if (auto s = (*db)->Exec("PRAGMA cache_size=-" + std::to_string(kib)); !s) {
      return Fail(s.error());
    }
  }
  // Triggers would run their own SQL on the writes made to the book, so a file holding any is
  // refused before its data is read. As an early read of the file, this query is also where a lock
  // or an unfinished journal shows up.
  auto odd =
      (*db)->QueryValue("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger','view')");
  if (!odd) {
    // The extended code belongs to the last call on this handle, so it is read before anything
    // else uses the connection.
    if (readOnly && sqlite3_extended_errcode((*db)->Handle()) == SQLITE_READONLY_ROLLBACK) {
      return Fail("проверка файла: " + path + ": прерванное изменение оставило журнал " + path +
                  "-journal, а откатить его нельзя — файл или папка защищены от записи; "
                  "разрешите запись и откройте книгу снова");
    }
    return Wrapf("проверка файла", dbErr(odd.error()));
  }
  // The outer optional says whether a row came and the inner variant what type it holds; both are
  // tested before std::get, which throws on another type.
  if (*odd && std::holds_alternative<int64_t>(**odd) && std::get<int64_t>(**odd) != 0) {
    return Fail(path +
                ": в файле есть триггеры или представления, каких в книге Quillmerton не бывает; "
                "такой файл не открывается");
  }
  return std::move(*db);
}

Result<std::unique_ptr<Store>> Open(const std::string& path, bool readOnly, bool operations) {
  {
    // Read directly, ahead of SQLite, so that a file of another kind gets a plain message. The
    // block closes the stream before the database is opened.
    std::ifstream f(path, std::ios::binary);
    if (!f) return Fail(SysError(path, errno));
    char head[16];
    f.read(head, sizeof head);
    std::streamsize got = f.gcount();
    // An empty file is told apart here; a file of 1 to 15 bytes falls to the test below.
    if (got == 0 && f.eof()) return Fail(path + ": EOF");
    if (f.bad()) return Fail(SysError(path, errno));
    static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // The length is tested first because a short read leaves the rest of head unset. The
    // signature's 16 bytes include the closing zero, hence memcmp and not a string comparison.
    if (got < 16 || std::memcmp(head, magic, 16) != 0) {
      return Fail(path +
                  ": это не файл Quillmerton 3 (возможно, защищён паролем или старого формата)");
    }
  }
  std::string protectedWhy;
  if (!readOnly) {
    // Asked only when writing was requested. A protected book is still opened, but read-only and
    // with the reason handed to the Store; a book opened read-only by request carries an empty
    // reason.
    protectedWhy = writeProtection(path);
    if (protectedWhy.empty()) removeLeftovers(path);
  }
  auto store = std::make_unique<Store>(path, readOnly || !protectedWhy.empty(), protectedWhy);
  // Has to come before reload, which passes operations_ on to load.
  if (!operations) store->WithoutOperations();
  if (auto s = store->connect(); !s) return Fail(dbErr(s.error()));
  Db& db = *store->db();
  // Runs before the data is loaded, so that damage is reported as such and not as some failure of
  // the loader. SQLite answers with the single text "ok" or with descriptions of problems, of
  // which the first value is shown.
  auto qc = db.QueryValue("PRAGMA quick_check");
  if (!qc) {
    (void)store->Close();
    return Wrapf("проверка файла", dbErr(qc.error()));
  }
  std::string text;
  // An answer that is not text leaves the string empty, which differs from "ok" and is refused as
  // well.
  if (*qc && std::holds_alternative<std::string>(**qc)) text = std::get<std::string>(**qc);
  if (text != "ok") {
    (void)store->Close();
    return Fail("файл повреждён: " + text);
  }
  if (auto s = store->reload(); !s) {
    (void)store->Close();
    return Fail(dbErr(s.error()));
  }
  DataPtr d = store->Current();
  // Looked up only after loading, as the properties come with the data; d is held for as long as
  // the iterator into its Props is used.
  auto it = d->Props.find("ProgramName");
  if (it == d->Props.end() || it->second != "Quillmerton") {
    (void)store->Close();
    return Fail(path + ": не файл данных Quillmerton");
  }
  return store;
}

// ---- the opening half of Store ----

Store::~Store() = default;

// Opens once: a second call fails while db_ is set. db_ is assigned only after openBookDb has
// passed its checks, so a failure leaves the Store unconnected and connect may be tried again.
Status Store::connect() {
  if (db_) return Fail("база данных уже открыта");
  auto db = openBookDb(path_, readOnly_);
  if (!db) return Fail(db.error());
  db_ = std::move(*db);
  return {};
}

// Needs connect first. It takes no lock on mu_ itself, so a caller that shares the Store has to
// keep Current out meanwhile; inside Open nobody else has the Store yet.
Status Store::reload() {
  if (!db_) return Fail("база данных закрыта");
  auto d = load(*db_, operations_);
  if (!d) return Fail(d.error());
  auto st = stampOf(path_);
  if (!st) return Fail(st.error());
  // Nothing is assigned until both the load and the stamp have succeeded, so a failed reload keeps
  // the earlier data with its own stamp.
  data_ = std::move(*d);
  stamp_ = *st;
  // Cleared with every replacement of data_, so that the flag does not carry over from the data
  // held before.
  balanced_ = false;
  return {};
}

DataPtr Store::Current() const {
  // The pointer is copied under a shared lock: readers do not block one another, and a writer
  // holding mu_ exclusively cannot replace data_ in the middle of the copy.
  std::shared_lock lock(mu_);
  return data_;
}

}  // namespace raru
