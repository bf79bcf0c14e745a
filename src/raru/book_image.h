// The bytes of a book file as its connection sees the committed state: what
// a backup copies, without holding the whole file in memory.
#pragma once

#include <functional>
#include <string_view>

#include "raru/db.h"
#include "raru/error.h"

namespace raru {

// Hands the committed image of the database "main" of `db` to `sink`, in
// order, in pieces of at most a mebibyte: exactly the bytes sqlite3_serialize
// gives. The pieces are read under SQLite's own read lock, through the
// connection's own file handle (a descriptor of ours would drop the
// process's locks on the file when closed). A book in WAL mode, whose commits
// may still be in the -wal file, and a connection inside a transaction, are
// read whole through sqlite3_serialize instead. The first failure, of a read
// or of `sink`, is returned; `db` is left outside any transaction it was not
// in.
Status WriteImage(Db& db, const std::function<Status(std::string_view)>& sink);

}  // namespace raru
