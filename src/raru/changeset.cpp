// Records row changes through SQLite's session extension, decodes them into rows, inverts them and
// applies them again. For an undo, a ChangeRecorder is started before the writes, Changes gives
// their change set, and the output of Invert goes to ApplyChanges; RowsOf tells which rows a set
// touches. An empty blob stands for no changes throughout and never reaches SQLite. Buffers that
// SQLite allocates are copied into a Blob and freed at once, so callers own plain memory.
#define SQLITE_ENABLE_SESSION 1
// sqlite3.h declares the session functions only when its enabling macro is defined, so these
// defines must stay above the include.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "raru/changeset.h"

#include <sqlite3.h>

namespace raru {
namespace {

// Copies the value out, since SQLite's own is tied to the iterator's current row. Lengths come
// from SQLite, so text keeps embedded zero bytes. An empty blob may come as a null pointer with
// length 0, which still makes a valid empty range.
Value valueOf(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
      return Value(sqlite3_value_double(v));
    case SQLITE_TEXT:
      return Value(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                               static_cast<size_t>(sqlite3_value_bytes(v))));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
      return Value(Blob(p, p + sqlite3_value_bytes(v)));
    }
    default:
      return Value();
  }
}

// Takes the text from the code alone, because the functions working on change sets have no
// connection to ask for a message.
Error sessionError(const char* what, int rc) {
  return Error(std::string(what) + ": " + sqlite3_errstr(rc));
}

}  // namespace

Result<std::unique_ptr<ChangeRecorder>> ChangeRecorder::Start(Db& db) {
  // Owned before the session exists, so a failed attach below still deletes the session through
  // the destructor.
  std::unique_ptr<ChangeRecorder> r(new ChangeRecorder);
  int rc = sqlite3session_create(db.Handle(), "main", &r->s_);
  if (rc != SQLITE_OK) return Fail(sessionError("журнал изменений", rc));
  // A null table name attaches every table, including those created later.
  rc = sqlite3session_attach(r->s_, nullptr);
  if (rc != SQLITE_OK) return Fail(sessionError("журнал изменений", rc));
  return r;
}

ChangeRecorder::~ChangeRecorder() {
  // SQLite requires the session to be deleted before its connection closes, so the recorder must
  // not outlive the Db.
  if (s_ != nullptr) sqlite3session_delete(s_);
}

Result<Blob> ChangeRecorder::Changes() const {
  int n = 0;
  void* p = nullptr;
  // Reading does not reset the session: a later call again covers everything since Start. Repeated
  // changes of one row are merged, so a row inserted and then deleted leaves no trace.
  int rc = sqlite3session_changeset(s_, &n, &p);
  if (rc != SQLITE_OK) return Fail(sessionError("журнал изменений", rc));
  Blob out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  sqlite3_free(p);
  return out;
}

Result<std::vector<ChangedRow>> RowsOf(const Blob& changes) {
  std::vector<ChangedRow> out;
  if (changes.empty()) return out;
  sqlite3_changeset_iter* it = nullptr;
  int rc = sqlite3changeset_start(&it, static_cast<int>(changes.size()),
                                  const_cast<uint8_t*>(changes.data()));
  if (rc != SQLITE_OK) return Fail(sessionError("журнал изменений", rc));
  while ((rc = sqlite3changeset_next(it)) == SQLITE_ROW) {
    const char* table = nullptr;
    int cols = 0, op = 0, indirect = 0;
    sqlite3changeset_op(it, &table, &cols, &op, &indirect);
    unsigned char* pk = nullptr;
    int pkCols = 0;
    sqlite3changeset_pk(it, &pk, &pkCols);
    // `pk` holds one flag per column; the first one set gives the key column.
    int keyCol = -1;
    for (int c = 0; c < pkCols; c++) {
      if (pk[c]) {
        keyCol = c;
        break;
      }
    }
    ChangedRow row;
    row.table = table;
    row.op = op == SQLITE_INSERT   ? ChangedRow::Insert
             : op == SQLITE_DELETE ? ChangedRow::Delete
                                   : ChangedRow::Update;
    row.before.resize(static_cast<size_t>(cols));
    row.after.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; c++) {
      sqlite3_value* v = nullptr;
      // A null `v` means that the set holds no value for the column, and the entry stays absent. A
      // stored SQL NULL is a non-null `v` and becomes an empty Value. An update of row 7 that
      // turns column 2 from "a" into "b" gives before[0]=7, before[2]="a" and after[2]="b".
      if (op != SQLITE_INSERT && sqlite3changeset_old(it, c, &v) == SQLITE_OK && v != nullptr) {
        row.before[static_cast<size_t>(c)] = valueOf(v);
      }
      v = nullptr;
      if (op != SQLITE_DELETE && sqlite3changeset_new(it, c, &v) == SQLITE_OK && v != nullptr) {
        row.after[static_cast<size_t>(c)] = valueOf(v);
      }
    }
    if (keyCol < 0) continue;
    // An insert has no old values, and an update lists its key only among the old ones. A changed
    // primary key is recorded as a delete and an insert.
    const auto& k = row.op == ChangedRow::Insert ? row.after[keyCol] : row.before[keyCol];
    if (!k || !std::holds_alternative<int64_t>(*k)) continue;
    row.key = std::get<int64_t>(*k);
    out.push_back(std::move(row));
  }
  // Finalized before either check, so that the iterator is released on the error paths as well.
  const int fin = sqlite3changeset_finalize(it);
  if (rc != SQLITE_DONE) return Fail(sessionError("журнал изменений", rc));
  if (fin != SQLITE_OK) return Fail(sessionError("журнал изменений", fin));
  return out;
}

Result<Blob> Invert(const Blob& changes) {
  if (changes.empty()) return Blob{};
  int n = 0;
  void* p = nullptr;
  int rc = sqlite3changeset_invert(static_cast<int>(changes.size()), changes.data(), &n, &p);
  if (rc != SQLITE_OK) return Fail(sessionError("журнал изменений", rc));
  Blob out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  sqlite3_free(p);
  return out;
}

namespace {

// What onConflict tells ApplyChanges. SQLite's conflict kinds start at 1, so a `kind` of 0 means
// that the handler never ran.
struct conflictNote {
  std::string table;
  int kind = 0;
};

int onConflict(void* ctx, int kind, sqlite3_changeset_iter* it) {
  auto* note = static_cast<conflictNote*>(ctx);
  if (note->table.empty()) {
    const char* table = nullptr;
    int cols = 0, op = 0, indirect = 0;
    // A foreign key conflict concerns the whole set, not one change, so the iterator has no
    // current row to ask and the table stays empty.
    if (it != nullptr && kind != SQLITE_CHANGESET_FOREIGN_KEY &&
        sqlite3changeset_op(it, &table, &cols, &op, &indirect) == SQLITE_OK && table) {
      note->table = table;
    }
    note->kind = kind;
  }
  // Abort makes SQLite roll back all that this apply has done, so a set is applied whole or not at
  // all.
  return SQLITE_CHANGESET_ABORT;
}

}  // namespace

Status ApplyChanges(Db& db, const Blob& changes) {
  if (changes.empty()) return {};
  conflictNote note;
  int rc = sqlite3changeset_apply(db.Handle(), static_cast<int>(changes.size()),
                                  const_cast<uint8_t*>(changes.data()), nullptr, onConflict, &note);
  if (rc == SQLITE_OK) return {};
  // A conflict gets its own message, as the book no longer matches the set; other failures report
  // the connection's error.
  if (note.kind != 0) {
    std::string where = note.table.empty() ? std::string() : " (таблица " + note.table + ")";
    const char* why = note.kind == SQLITE_CHANGESET_FOREIGN_KEY
                          ? "нарушились связи между записями"
                          : "записи книги изменились с тех пор";
    return Fail("книга изменена вне этого шага, отменить его нельзя: " + std::string(why) + where);
  }
  return Fail(SqliteError(db.Handle(), rc));
}

}  // namespace raru
