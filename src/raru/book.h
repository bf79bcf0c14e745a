// The book file: the fixed table layout, creating a new book, opening and
// validating an existing one, and small helpers shared by the mutations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "raru/db.h"
#include "raru/error.h"

namespace raru {

class Store;

// The eighteen CREATE TABLE statements, in creation order, verbatim.
extern const std::array<const char*, 18> kSchema;

// "файл занят другой программой — …"
extern const char* const kBusyMessage;

// Makes a new book file at path; does not open it. Fails with
// "<path> уже существует" when anything is at the path.
Status Create(const std::string& path);

// Opens and validates a book: SQLite header, schema, quick_check, load,
// ProgramName. A book that is not read-only but that this process may not
// write (the file or its folder is write-protected) opens read-only, and its
// every change is refused with "<path>: файл защищён от записи …" before
// anything is written. The first writable opening in a process of a book in
// a folder removes the stale backup copies and undo images that earlier runs
// left there and in the temporary folder (see leftovers.h). Without
// `operations` the Store's Data holds every part but the operations (see
// one_edit.h).
Result<std::unique_ptr<Store>> Open(const std::string& path, bool readOnly, bool operations = true);

// Opens the database of a book for a Store, with SQLite's defensive settings.
// A read-only opening first rolls back the journal a crashed change left
// beside a writable book (a short read-write opening); beside one it may not
// write it fails with a Russian message saying so. A file whose schema holds
// a trigger or a view, which no book has, is refused.
Result<std::unique_ptr<Db>> openBookDb(const std::string& path, bool readOnly);

// From now on every book connection this process opens keeps a page cache of
// at most `kib` KiB (0: SQLite's own default, 2000). For a process that
// reads a book once and exits, where a cache holds nothing it reads again;
// call it before opening any book.
void SetBookCacheKiB(int kib);

// Why this process may not change the book at `path`: "<path>: файл защищён
// от записи", or the same of its folder; empty when it may.
std::string writeProtection(const std::string& path);

// The file URI that opens path ("file:///abs/path", "?mode=ro" when read-only).
// A backslash is a separator on Windows only; elsewhere it stays part of the
// name.
std::string dsn(const std::string& path, bool readOnly);

// Size and modification time (nanoseconds) of a file, and which file it is
// (device and inode): a book replaced by rename keeps its name but is
// another file.
struct Stamp {
  int64_t size = -1;
  int64_t mod = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const Stamp&) const = default;
  bool SameFile(const Stamp& o) const { return dev == o.dev && ino == o.ino; }
};
Result<Stamp> stampOf(const std::string& path);

// Sets one property inside the caller's transaction.
Status SetProp(Db& tx, std::string_view key, std::string_view value);
// Inserts a new category root and gives its Id.
Result<int64_t> newRoot(Db& tx, std::string_view name);
// The error itself, or the file busy message when it says "database is locked".
Error dbErr(const Error& e);

}  // namespace raru
