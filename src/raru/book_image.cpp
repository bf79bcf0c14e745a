#include "raru/book_image.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace raru {

namespace {

Error lastError(Db& db) {
  const int rc = sqlite3_errcode(db.Handle());
  return Error(rc == SQLITE_OK ? sqlite3_errstr(SQLITE_NOMEM) : sqlite3_errmsg(db.Handle()));
}

Status serialized(Db& db, const std::function<Status(std::string_view)>& sink) {
  sqlite3_int64 size = -1;
  unsigned char* raw = sqlite3_serialize(db.Handle(), "main", &size, 0);
  if (raw == nullptr && size == 0) return {};  // a file of no pages
  if (raw == nullptr) return Fail(lastError(db));
  Status s = sink(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(size)));
  sqlite3_free(raw);
  return s;
}

Result<int64_t> pragmaInt(Db& db, const char* sql) {
  auto v = db.QueryValue(sql);
  if (!v) return std::unexpected(v.error());
  if (!*v || !std::holds_alternative<int64_t>(**v)) return Fail(std::string(sql) + ": нет ответа");
  return std::get<int64_t>(**v);
}

}  // namespace

Status WriteImage(Db& db, const std::function<Status(std::string_view)>& sink) {
  if (db.InTransaction()) return serialized(db, sink);
  auto mode = db.QueryValue("PRAGMA main.journal_mode");
  if (!mode) return Fail(mode.error());
  if (!*mode || !std::holds_alternative<std::string>(**mode) ||
      std::get<std::string>(**mode) == "wal") {
    return serialized(db, sink);
  }
  // A read transaction holds the shared lock: no writer commits meanwhile,
  // and a journal left by a crashed one is rolled back before it is taken.
  if (auto s = db.Exec("BEGIN"); !s) return s;
  struct ender {
    Db& db;
    ~ender() { (void)db.Exec("ROLLBACK"); }
  } end{db};
  if (auto s = db.QueryValue("SELECT count(*) FROM main.sqlite_master"); !s) {
    return Fail(s.error());
  }
  auto pages = pragmaInt(db, "PRAGMA main.page_count");
  if (!pages) return Fail(pages.error());
  auto pageSize = pragmaInt(db, "PRAGMA main.page_size");
  if (!pageSize) return Fail(pageSize.error());
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return serialized(db, sink);
  }
  const int64_t total = *pages * *pageSize;
  constexpr int64_t kPiece = 1 << 20;
  std::vector<char> buf(static_cast<size_t>(std::min(total, kPiece)));
  for (int64_t off = 0; off < total;) {
    const int n = static_cast<int>(std::min(kPiece, total - off));
    const int rc = file->pMethods->xRead(file, buf.data(), n, off);
    // A short read fills the rest with zeros, as the pager gives pages
    // past the end of the file.
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
      return Fail(Error(sqlite3_errstr(rc)));
    }
    if (auto s = sink(std::string_view(buf.data(), static_cast<size_t>(n))); !s) return s;
    off += n;
  }
  return {};
}

}  // namespace raru
