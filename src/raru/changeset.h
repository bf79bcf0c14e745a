// What a change wrote, as SQLite's session extension records it: a change
// set of every row inserted, updated or deleted in the tables that have a
// primary key. Change sets are what an undo step holds: inverted and applied
// they take the rows back to where the change found them.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "raru/db.h"
#include "raru/error.h"

struct sqlite3_session;

namespace raru {

// Records the changes made through `db` to its main database from
// construction on. Not thread-safe; lives under the Store's lock.
class ChangeRecorder {
 public:
  static Result<std::unique_ptr<ChangeRecorder>> Start(Db& db);
  ~ChangeRecorder();
  ChangeRecorder(const ChangeRecorder&) = delete;
  ChangeRecorder& operator=(const ChangeRecorder&) = delete;

  // Everything recorded so far (an empty blob when nothing changed).
  Result<Blob> Changes() const;

 private:
  ChangeRecorder() = default;
  sqlite3_session* s_ = nullptr;
};

// One row a change set names: its table, integer primary key (the first
// key column) and the kind of change.
struct ChangedRow {
  enum Op { Insert, Update, Delete } op = Update;
  std::string table;
  int64_t key = 0;
  // Old and new values by column index; absent where the change set holds
  // none (an update keeps only the key and the columns it changed).
  std::vector<std::optional<Value>> before, after;
};

// The rows of a change set, in its order. Rows whose key is not an integer
// are left out: no table this program reads has such a key.
Result<std::vector<ChangedRow>> RowsOf(const Blob& changes);

// The change set that undoes `changes`.
Result<Blob> Invert(const Blob& changes);

// Applies `changes` through `db`, which must be inside a transaction. Any
// conflict (a row not as the change set expects, a key already taken, a
// broken reference) stops it and undoes whatever it applied, with an error
// naming the table.
Status ApplyChanges(Db& db, const Blob& changes);

}  // namespace raru
