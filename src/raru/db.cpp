/*
 * Wraps SQLite connections, prepared statements and transactions in owning objects that report
 * failures as values. Db::Prepare hands out a Stmt, which is bound, stepped and read column by
 * column; the Exec with parameters, Insert and QueryValue run that cycle in one call. Busy and
 * locked databases get an error kind of their own, so callers can tell them from other failures. A
 * Transaction borrows its Db and rolls back unless committed, so the Db has to outlive it.
 */
#include "raru/db.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

namespace raru {

Error SqliteError(sqlite3* db, int rc) {
  // This is the connection's latest error, so it must be fetched before another call on the
  // connection replaces it.
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte is the primary code: an extended code such as 517 still yields 5, SQLITE_BUSY.
  ErrorKind kind = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED ? ErrorKind::Busy
                                                                              : ErrorKind::Generic;
  return Error(msg != nullptr ? msg : sqlite3_errstr(rc), kind);
}

// ---- Stmt ----

Stmt::Stmt(Stmt&& o) noexcept : st_(o.st_), db_(o.db_), sql_(std::move(o.sql_)) {
  o.st_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  // Without this check, self-assignment would finalize the statement and lose it.
  if (this != &o) {
    if (st_ != nullptr) sqlite3_finalize(st_);
    st_ = o.st_;
    db_ = o.db_;
    sql_ = std::move(o.sql_);
    o.st_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (st_ != nullptr) sqlite3_finalize(st_);
}

Error Stmt::err(int rc) const { return SqliteError(db_, rc); }

namespace {

int bindOne(sqlite3_stmt* st, int i, const Value& v) {
  // The case numbers follow the order of Value's alternatives: null, integer, real, text, blob.
  // Changing that order means changing this switch.
  switch (v.index()) {
    case 0: return sqlite3_bind_null(st, i);
    case 1: return sqlite3_bind_int64(st, i, std::get<int64_t>(v));
    case 2: return sqlite3_bind_double(st, i, std::get<double>(v));
    case 3: {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the parameters may be gone by the time
      // the statement is stepped.
      return sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      const auto& b = std::get<Blob>(v);
      // An empty vector still binds a zero-length BLOB, never NULL.
      static const uint8_t empty = 0;
      return sqlite3_bind_blob64(st, i, b.empty() ? &empty : b.data(), b.size(), SQLITE_TRANSIENT);
    }
  }
}

template <class It>
Status bindAll(sqlite3_stmt* st, sqlite3* db, It begin, It end) {
  // SQLite refuses to bind to a statement in mid-run, hence the reset. Clearing the bindings makes
  // a shorter list leave NULL, not an old value, in the remaining parameters.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  int i = 1;
  for (It it = begin; it != end; ++it, ++i) {
    int rc = bindOne(st, i, *it);
    if (rc != SQLITE_OK) return Fail(SqliteError(db, rc));
  }
  return {};
}

const char* typeName(int t) {
  switch (t) {
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    case SQLITE_FLOAT: return "real";
    case SQLITE_NULL: return "null";
    default: return "integer";
  }
}

}  // namespace

Status Stmt::Bind(std::initializer_list<Value> params) {
  return bindAll(st_, db_, params.begin(), params.end());
}

Status Stmt::Bind(const std::vector<Value>& params) {
  return bindAll(st_, db_, params.begin(), params.end());
}

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(err(rc));
}

Status Stmt::Run() {
  for (;;) {
    auto r = Step();
    if (!r) return Fail(r.error());
    if (!*r) return {};
  }
}

// Rewinds the statement for another run but keeps its bindings, which Bind would clear.
void Stmt::Reset() { sqlite3_reset(st_); }

int Stmt::Columns() const { return sqlite3_column_count(st_); }

bool Stmt::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

// Converts without complaint: NULL, or text that is no number, reads as 0. OptInt and ReqInt make
// such values visible.
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  // Asked after the text call, which may convert the value, so the count fits the UTF-8 form; zero
  // bytes inside are kept.
  int n = sqlite3_column_bytes(st_, col);
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
                      : std::string();
}

Blob Stmt::BlobAt(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  const auto* b = static_cast<const uint8_t*>(p);
  return p != nullptr ? Blob(b, b + n) : Blob();
}

Value Stmt::At(int col) const {
  switch (sqlite3_column_type(st_, col)) {
    case SQLITE_NULL: return Value();
    case SQLITE_INTEGER: return Value(Int(col));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(st_, col));
    case SQLITE_TEXT: return Value(Text(col));
    default: return Value(BlobAt(col));
  }
}

Result<std::optional<int64_t>> Stmt::OptInt(int col) const {
  // The type is read before any conversion, after which SQLite leaves it undefined, and is kept
  // for the message below.
  int t = sqlite3_column_type(st_, col);
  switch (t) {
    case SQLITE_NULL: return std::optional<int64_t>();
    case SQLITE_INTEGER: return std::optional<int64_t>(Int(col));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(st_, col);
      // The limits are -2^63, which fits, and 2^63, which does not, hence >= and <. So 3.0 passes
      // as 3, while 3.5, an infinity and 1e19 fail.
      if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 &&
          d < 9.2233720368547758e18) {
        return std::optional<int64_t>(static_cast<int64_t>(d));
      }
      break;
    }
    case SQLITE_TEXT: {
      std::string s = Text(col);
      int64_t v = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The whole text must be one number in range: 42 and -7 pass, 42x and +5 do not.
      if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) {
        return std::optional<int64_t>(v);
      }
      break;
    }
    default: break;
  }
  const char* name = sqlite3_column_name(st_, col);
  std::string colName = name != nullptr ? name : std::to_string(col);
  return Fail("столбец " + colName + ": значение типа " + typeName(t) +
              " не является целым числом");
}

Result<int64_t> Stmt::ReqInt(int col) const {
  auto v = OptInt(col);
  if (!v) return std::unexpected(v.error());
  if (!*v) {
    const char* name = sqlite3_column_name(st_, col);
    return Fail(std::string("столбец ") + (name != nullptr ? name : "?") +
                ": пустое значение (NULL)");
  }
  return **v;
}

Result<std::string> Stmt::ReqText(int col) const {
  int t = sqlite3_column_type(st_, col);
  if (t == SQLITE_NULL) {
    const char* name = sqlite3_column_name(st_, col);
    return Fail(std::string("столбец ") + (name != nullptr ? name : "?") +
                ": пустое значение (NULL)");
  }
  return Text(col);
}

Result<bool> Stmt::Bool(int col) const {
  switch (sqlite3_column_type(st_, col)) {
    case SQLITE_NULL: return false;
    case SQLITE_INTEGER: return Int(col) != 0;
    case SQLITE_FLOAT: return sqlite3_column_double(st_, col) != 0.0;
    case SQLITE_TEXT: return Fail("cannot read text as boolean");
    default: return Fail("cannot read blob as boolean");
  }
}

// ---- Db ----

Result<std::unique_ptr<Db>> Db::Open(const std::string& uri, bool readOnly, int busyTimeoutMs) {
  std::unique_ptr<Db> db(new Db());
  // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use it at once.
  // Without readOnly a missing file is created.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
              (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  int rc = sqlite3_open_v2(uri.c_str(), &db->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = SqliteError(db->db_, rc);
    // SQLite usually hands back a handle even when opening fails; it has to be closed, but only
    // after its message is read.
    sqlite3_close_v2(db->db_);
    db->db_ = nullptr;
    return Fail(e);
  }
  // Exec compares its result with the primary codes unmasked, which relies on extended codes being
  // off.
  sqlite3_extended_result_codes(db->db_, 0);
  // A book is outside input: its schema may not run code of its own, nor
  // may a statement write the schema or the file's pages behind SQLite.
  sqlite3_db_config(db->db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db->db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(db->db_, busyTimeoutMs);
  // This setting belongs to the connection and cannot change inside a transaction, so it is made
  // before the Db is handed out.
  if (auto s = db->Exec("PRAGMA foreign_keys=ON"); !s) return Fail(s.error());
  return db;
}

Db::~Db() { (void)Close(); }

Error Db::lastError(std::string_view) const { return Error(sqlite3_errmsg(db_)); }

Status Db::Exec(std::string_view sql) {
  if (db_ == nullptr) return Fail("база данных закрыта");
  std::string s(sql);
  char* msg = nullptr;
  // Runs the statements of the text in turn and stops at the first that fails; without a
  // surrounding transaction the earlier ones stay in effect.
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg != nullptr ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    ErrorKind kind = rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? ErrorKind::Busy : ErrorKind::Generic;
    return Fail(text, kind);
  }
  return {};
}

Result<Stmt> Db::Prepare(std::string_view sql) {
  if (db_ == nullptr) return Fail("база данных закрыта");
  Stmt st;
  st.db_ = db_;
  st.sql_ = std::string(sql);
  int rc = sqlite3_prepare_v2(db_, st.sql_.c_str(), static_cast<int>(st.sql_.size()), &st.st_,
                              nullptr);
  if (rc != SQLITE_OK) return Fail(SqliteError(db_, rc));
  // Blank text or a lone comment compiles without error but yields no statement.
  if (st.st_ == nullptr) return Fail("пустой запрос");
  return st;
}

Status Db::Exec(std::string_view sql, std::initializer_list<Value> params) {
  return Exec(sql, std::vector<Value>(params));
}

Status Db::Exec(std::string_view sql, const std::vector<Value>& params) {
  auto st = Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto b = st->Bind(params); !b) return b;
  return st->Run();
}

Result<int64_t> Db::Insert(std::string_view sql, std::initializer_list<Value> params) {
  return Insert(sql, std::vector<Value>(params));
}

Result<int64_t> Db::Insert(std::string_view sql, const std::vector<Value>& params) {
  if (auto s = Exec(sql, params); !s) return std::unexpected(s.error());
  // This is the id of the connection's latest successful insert, so a statement that inserts
  // nothing would return an earlier one.
  return LastInsertId();
}

Result<std::optional<Value>> Db::QueryValue(std::string_view sql,
                                            std::initializer_list<Value> params) {
  auto st = Prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->Bind(params); !b) return std::unexpected(b.error());
  auto r = st->Step();
  if (!r) return std::unexpected(r.error());
  // No row gives an empty optional, whereas a row holding NULL gives an optional with a null
  // Value; columnOf checks for both.
  if (!*r) return std::optional<Value>();
  return std::optional<Value>(st->At(0));
}

int64_t Db::Changes() const { return sqlite3_changes64(db_); }
int64_t Db::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
bool Db::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

Status Db::Close() {
  if (db_ == nullptr) return {};
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    // The error is copied first because the handle must not be used after sqlite3_close_v2.
    Error e = SqliteError(db_, rc);
    // Statements still open: let SQLite finish closing once they are finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return Fail(e);
  }
  db_ = nullptr;
  return {};
}

// ---- Transaction ----

Result<Transaction> Transaction::Begin(Db& db, bool immediate) {
  // BEGIN IMMEDIATE asks for the write lock at once, so a busy database shows here and not at the
  // first write.
  if (auto s = db.Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !s) {
    return std::unexpected(s.error());
  }
  return Transaction(&db);
}

Transaction::~Transaction() { Rollback(); }

Status Transaction::Commit() {
  if (db_ == nullptr) return Fail("транзакция уже завершена");
  auto s = db_->Exec("COMMIT");
  if (!s) return s;  // still active: the destructor rolls back
  db_ = nullptr;
  return {};
}

void Transaction::Rollback() {
  if (db_ == nullptr) return;
  // Some errors make SQLite roll back by itself, and a ROLLBACK would then fail, so the connection
  // is asked first.
  if (db_->InTransaction()) (void)db_->Exec("ROLLBACK");
  db_ = nullptr;
}

}  // namespace raru
