// Tables that SQLite's change sets cannot record because they have no
// primary key: the book's properties, the AUTOINCREMENT counters and any
// such table another program added. An undo step keeps them whole; they
// are a few rows each.
#pragma once

#include <string>
#include <vector>

#include "raru/db.h"
#include "raru/error.h"

namespace raru {

struct PlainTable {
  std::string name;
  std::vector<std::string> columns;      // rowid first, then the table's own
  std::vector<std::vector<Value>> rows;  // in rowid order
  bool operator==(const PlainTable&) const = default;
};

// Every table of the main database without a primary key, by name.
Result<std::vector<PlainTable>> ReadPlainTables(Db& db);

// Makes the rows that differ between `from` and `to` (the same table at two
// moments; rows matched by rowid) as `to` holds them, leaving every other
// row as it is now: a row written meanwhile by someone else (the service's
// version mark, say) stays unless the step itself changed it. Inside the
// caller's transaction.
Status ApplyPlainChange(Db& db, const PlainTable& from, const PlainTable& to);

// The names of the tables of the main database, sorted: a change that makes
// or drops one cannot be undone by a change set.
Result<std::vector<std::string>> TableNames(Db& db);

// The table names and the keyless tables' columns of one schema, kept
// between changes: asking every table for its columns twice per change cost
// more than the change itself. Read again when SQLite's schema version
// moves (any table made, dropped or altered, by any connection).
class PlainLayout {
 public:
  // Brings the layout up to date with the schema `db` sees now.
  Status Refresh(Db& db);
  // As TableNames gives them, at the last Refresh.
  const std::vector<std::string>& Names() const { return names_; }
  // ReadPlainTables by the layout of the last Refresh.
  Result<std::vector<PlainTable>> Read(Db& db) const;

 private:
  struct table {
    std::string name, select;
    std::vector<std::string> columns;
  };
  int64_t version_ = -1;
  std::vector<std::string> names_;
  std::vector<table> tables_;
};

}  // namespace raru
