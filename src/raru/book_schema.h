// What may be inside a book file besides its rows. A book holds its own
// tables, the counters of their AUTOINCREMENT keys, and indexes on the book's tables;
// anything else (another table, a virtual table or the tables behind one, an
// index on another table, a trigger, a view) was put there by someone else
// and may run code or cost time whenever the file is read.
#pragma once

#include "raru/db.h"
#include "raru/error.h"

namespace raru {

// Reads only the schema table of `db` (no object in it is used, so a virtual
// table's module never runs): success when every object is one a book may
// hold, otherwise the first other one, "в файле есть таблица «X», какой в
// книге Quillmerton не бывает" and the like. Meant for a connection opened
// with the defensive settings (openBookDb).
[[nodiscard]] Status OnlyBookObjects(Db& db);

}  // namespace raru
