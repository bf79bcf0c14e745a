// A small RAII layer over SQLite's C API: one connection, prepared
// statements, parameters, and a transaction guard that rolls back unless it
// was committed. Everything here runs on the caller's thread; a Db is not
// thread-safe and is guarded by whoever owns it (the Store).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "raru/error.h"
#include "raru/guid.h"

struct sqlite3;
struct sqlite3_stmt;

namespace raru {

using Blob = std::vector<uint8_t>;
// One SQL parameter or column value.
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

inline Value boolInt(bool b) { return Value(int64_t{b ? 1 : 0}); }
inline Value nullInt(std::optional<int64_t> v) { return v ? Value(*v) : Value(); }
inline Value nullMoney(std::optional<int64_t> v) { return nullInt(v); }
inline Value guidValue(const Guid& g) { return Value(Blob(g.begin(), g.end())); }
inline Value newGuidValue() { return guidValue(newGUID()); }

// A prepared statement. Column readers take a zero-based index.
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds parameters 1..n in order, after clearing earlier bindings.
  Status Bind(std::initializer_list<Value> params);
  Status Bind(const std::vector<Value>& params);
  // True when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Steps to completion, ignoring rows.
  Status Run();
  void Reset();

  int Columns() const;
  bool IsNull(int col) const;
  // Column readers that convert like SQLite does (never fail).
  int64_t Int(int col) const;
  std::string Text(int col) const;
  Blob BlobAt(int col) const;
  Value At(int col) const;
  // Strict readers used by loading: a value that is not an integer (or an
  // integral real, or a text holding an integer) fails; NULL fails unless
  // the reader is optional.
  Result<int64_t> ReqInt(int col) const;
  Result<std::optional<int64_t>> OptInt(int col) const;
  Result<std::string> ReqText(int col) const;
  // Boolean reading: NULL false, integer/real non-zero true, otherwise
  // "cannot read text as boolean" / "cannot read blob as boolean".
  Result<bool> Bool(int col) const;

  const std::string& Sql() const { return sql_; }

 private:
  friend class Db;
  Error err(int rc) const;
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
  std::string sql_;
};

// One connection to a database file.
class Db {
 public:
  // Opens by file URI (SQLITE_OPEN_URI); readOnly opens SQLITE_OPEN_READONLY,
  // else read-write and create. Applies foreign_keys=ON and busy_timeout.
  static Result<std::unique_ptr<Db>> Open(const std::string& uri, bool readOnly,
                                          int busyTimeoutMs = 3000);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one or more statements without parameters.
  Status Exec(std::string_view sql);
  // Prepares, binds and runs one statement, ignoring rows.
  Status Exec(std::string_view sql, std::initializer_list<Value> params);
  Status Exec(std::string_view sql, const std::vector<Value>& params);
  // Runs an INSERT and gives the new row's rowid.
  Result<int64_t> Insert(std::string_view sql, std::initializer_list<Value> params);
  Result<int64_t> Insert(std::string_view sql, const std::vector<Value>& params);
  Result<Stmt> Prepare(std::string_view sql);
  // The first column of the first row, or none when there is no row.
  Result<std::optional<Value>> QueryValue(std::string_view sql,
                                          std::initializer_list<Value> params = {});

  int64_t Changes() const;
  int64_t LastInsertId() const;
  bool InTransaction() const;
  // Closes the connection; later calls fail. Safe to call twice.
  Status Close();
  sqlite3* Handle() const { return db_; }

 private:
  Db() = default;
  Error lastError(std::string_view what) const;
  sqlite3* db_ = nullptr;
};

// BEGIN on Begin(), ROLLBACK on destruction unless Commit() succeeded.
class Transaction {
 public:
  // immediate takes the write lock at once (BEGIN IMMEDIATE).
  static Result<Transaction> Begin(Db& db, bool immediate = true);
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status Commit();
  // Rolls back now; the destructor then does nothing.
  void Rollback();
  Db& db() const { return *db_; }

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_;
};

// The error of a failed SQLite call on a connection, with SQLite's text.
Error SqliteError(sqlite3* db, int rc);

}  // namespace raru
