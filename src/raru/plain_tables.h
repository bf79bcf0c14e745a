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

}  // namespace raru
