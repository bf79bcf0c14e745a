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

// Opens and validates a book: SQLite header, quick_check, load, ProgramName.
Result<std::unique_ptr<Store>> Open(const std::string& path, bool readOnly);

// The file URI that opens path ("file:///abs/path", "?mode=ro" when read-only).
// A backslash is a separator on Windows only; elsewhere it stays part of the
// name.
std::string dsn(const std::string& path, bool readOnly);

// Size and modification time (nanoseconds) of a file.
struct Stamp {
  int64_t size = -1;
  int64_t mod = 0;
  bool operator==(const Stamp&) const = default;
};
Result<Stamp> stampOf(const std::string& path);

// Sets one property inside the caller's transaction.
Status SetProp(Db& tx, std::string_view key, std::string_view value);
// Inserts a new category root and gives its Id.
Result<int64_t> newRoot(Db& tx, std::string_view name);
// The error itself, or the file busy message when it says "database is locked".
Error dbErr(const Error& e);

}  // namespace raru
