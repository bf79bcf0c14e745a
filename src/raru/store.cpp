// The life of an open local book: reading, mutating, undo and redo through
// change sets, the daily backup, and noticing outside changes.
#include "raru/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "raru/balances.h"
#include "raru/book_image.h"
#include "raru/changeset.h"
#include "raru/data_diff.h"
#include "raru/data_patch.h"
#include "raru/dates.h"
#include "raru/durable_file.h"
#include "raru/leftovers.h"
#include "raru/one_edit.h"
#include "raru/read_file.h"
#include "raru/sys_error.h"

namespace raru {

namespace {

const char* const kReadOnlyMessage = "файл открыт только для чтения";

Error osError(const std::string& what, int err) { return SysError(what, err); }

// "a; b" for two failures that happened together, or whichever one there is.
Status joined(Status a, Status b) {
  if (a && b) return {};
  if (!a && !b) return Fail(a.error().Text() + "; " + b.error().Text());
  return a ? b : a;
}

// Writes all of `data` to fd and flushes it to the disk.
Status writeAllSync(int fd, const Blob& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError(path, errno));
    }
    off += static_cast<size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Fail(osError(path, errno));
  }
  return {};
}

Status closeFd(int fd, const std::string& path) {
  // Linux releases the descriptor even when close reports an error; retrying
  // could close another thread's file.
  if (::close(fd) != 0) return Fail(osError(path, errno));
  return {};
}

bool isSqliteImage(const Blob& b) {
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return b.size() >= 16 && std::memcmp(b.data(), kMagic, 16) == 0;
}

// A table name from the live file as an SQL identifier. Bracket quoting
// cannot carry a ']', so such a name is double-quoted instead.
std::string ident(const std::string& name) {
  if (name.find(']') == std::string::npos) return "[" + name + "]";
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Runs `fn` when the scope is left, however it is left.
template <class F>
class cleanup {
 public:
  explicit cleanup(F fn) : fn_(std::move(fn)) {}
  cleanup(const cleanup&) = delete;
  cleanup& operator=(const cleanup&) = delete;
  ~cleanup() { fn_(); }

 private:
  F fn_;
};

// Whether the Store's own reference is the only one, so the Data may be
// patched where it lies. use_count() is a relaxed load: the acquire fence
// orders every read another thread made of the Data before it let go (its
// release of the count) before the writes of the patch.
bool soleHolder(const DataPtr& d) {
  if (d.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace

Error Store::readOnlyError() const {
  return Error(readOnlyWhy_.empty() ? std::string(kReadOnlyMessage) : readOnlyWhy_,
               ErrorKind::ReadOnly);
}

Status Store::reopen() {
  auto fresh = openBookDb(path_, readOnly_);
  if (!fresh) return Fail(dbErr(fresh.error()));
  db_ = std::move(*fresh);
  dataVersion_ = -1;
  return {};
}

Status Store::refresh() {
  auto st = stampOf(path_);
  if (!st) return Fail(st.error());
  // The old connection would go on reading the unlinked file.
  if (!st->SameFile(stamp_)) {
    if (auto s = reopen(); !s) return s;
  }
  // Taken before any reload: a commit that lands meanwhile shows at the next
  // look instead of being missed.
  auto version = db_->QueryValue("PRAGMA data_version");
  if (!version) return Fail(dbErr(version.error()));
  const int64_t* v = *version ? std::get_if<int64_t>(&**version) : nullptr;
  const int64_t seen = v ? *v : -1;
  if (*st == stamp_ && (dataVersion_ < 0 || seen == dataVersion_)) {
    dataVersion_ = seen;
    return {};
  }
  if (auto r = reload(); !r) return Fail(dbErr(r.error()));
  dataVersion_ = seen;
  // The snapshots were taken of a file that is no longer there.
  undo_.clear();
  redo_.clear();
  return {};
}

Status Store::eachImagePiece(const std::function<Status(std::string_view)>& sink) const {
  // Through the connection the image is the committed state under SQLite's
  // own read lock: never the pages another program is writing (or has
  // spilled before its commit), and for a book in WAL mode it includes the
  // commits still in the -wal file. A descriptor of our own would also drop
  // every POSIX lock this process holds on the file when it is closed.
  if (db_) {
    bool sinkFailed = false;
    Status s = WriteImage(*db_, [&](std::string_view piece) -> Status {
      Status w = sink(piece);
      sinkFailed = !w;
      return w;
    });
    if (!s && !sinkFailed) return Fail(dbErr(Error(path_ + ": " + s.error().Text())));
    return s;
  }
  // Only a closed Store reads the file itself; it holds no lock to lose.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(osError(path_, errno));
  Status s = EachFilePiece(fd, sink, [this](int err) { return osError(path_, err); });
  ::close(fd);
  return s;
}

Result<Blob> Store::readImage() const {
  Blob out;
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(path_, ec); !ec) out.reserve(size);
  auto s = eachImagePiece([&out](std::string_view piece) -> Status {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  });
  if (!s) return Fail(s.error());
  return out;
}

Status Store::backup() {
  const std::string today = TodayLocal();
  if (today == backupDay_) return {};
  const std::filesystem::path book(path_);
  const std::string path =
      (book.parent_path() / (today + " - Backup of " + book.filename().string())).string();
  const char* const context = "невозможно создать резервную копию";

  // An existing backup was made by an earlier run today; it keeps the state
  // of that morning. A new one appears only whole: a process killed while
  // writing must not leave a torn file that every later run would take for
  // today's backup.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) return Wrapf(context, osError(path, errno));
    // The backup takes the book's mode; owner-only when that is unknown.
    unsigned mode = 0600;
    if (struct stat bookStat{}; ::stat(path_.c_str(), &bookStat) == 0) {
      mode = bookStat.st_mode & 0777;
    }
    // The copy's own name is short: the backup's name may just fit the
    // folder entry, with no room for a suffix.
    auto file =
        DurableFile::Create(path, {.mode = mode, .tempPattern = ".quillmerton-backup-XXXXXX"});
    if (!file) return Wrapf(context, file.error());
    // Piece by piece: the book is never held whole.
    bool writeFailed = false;
    auto copied = eachImagePiece([&](std::string_view piece) -> Status {
      Status w = (*file)->Write(piece);
      writeFailed = !w;
      return w;
    });
    if (!copied) return writeFailed ? Wrapf(context, copied.error()) : copied;
    // Another program may have made it meanwhile: that one is kept.
    if (auto s = (*file)->Commit(DurableFile::Place::KeepExisting); !s) {
      return Wrapf(context, s.error());
    }
  }
  backupDay_ = today;
  backupPath_ = path;
  return {};
}

Status Store::restore(const Blob& image) {
  // 1. The image goes to a private temporary file for ATTACH.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "quillmerton-undo-XXXXXX.db").string();
  // mkstemps: a unique name, created exclusively with owner-only access.
  int fd = ::mkstemps(name.data(), 3);
  if (fd < 0) return Fail(osError(name, errno));
  HoldTemp(fd);
  // The hold lasts while SQLite has the file attached; this descriptor is
  // closed only after the detach, since closing one drops the process's
  // POSIX locks on the file, SQLite's included.
  const int hold = ::dup(fd);
  cleanup removeTemp([&name, hold] {
    ::unlink(name.c_str());
    if (hold >= 0) ::close(hold);
  });
  {
    Status w = writeAllSync(fd, image, name);
    Status c = closeFd(fd, name);
    if (Status s = joined(w, c); !s) return s;
  }

  // 2. Attach it; detached on every way out.
  Db& db = *db_;
  if (auto s = db.Exec("ATTACH DATABASE ? AS snap", {Value(name)}); !s) return s;
  cleanup detach([&db] { (void)db.Exec("DETACH DATABASE snap"); });

  // 3. The live tables, AUTOINCREMENT counters last: the inserts move them,
  // and copying them last puts back the snapshot's values.
  std::vector<std::string> tables;
  {
    auto st = db.Prepare(
        "SELECT name FROM main.sqlite_master WHERE type='table' AND (name NOT LIKE 'sqlite_%' OR "
        "name='sqlite_sequence') ORDER BY name='sqlite_sequence'");
    if (!st) return Fail(st.error());
    for (;;) {
      auto row = st->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      tables.push_back(st->Text(0));
    }
  }

  // 4. Foreign keys can only be switched outside a transaction.
  if (auto s = db.Exec("PRAGMA foreign_keys=OFF"); !s) return s;
  cleanup keysOn([&db] { (void)db.Exec("PRAGMA foreign_keys=ON"); });

  // 5-7. One transaction copies everything or nothing.
  auto tx = Transaction::Begin(db);
  if (!tx) return Fail(tx.error());
  for (const std::string& t : tables) {
    if (auto s = db.Exec("DELETE FROM main." + ident(t)); !s) return s;
    if (auto s = db.Exec("INSERT INTO main." + ident(t) + " SELECT * FROM snap." + ident(t)); !s) {
      return s;
    }
  }
  return tx->Commit();
  // The guards run in reverse order: rollback unless committed, foreign keys
  // on, detach, remove the temporary file.
}

Status Store::Read(const ReadFn& fn) {
  DataPtr d;
  {
    std::unique_lock lock(mu_);
    if (!db_) return Fail("база данных закрыта");
    if (auto s = refresh(); !s) return s;
    d = data_;
  }
  return fn(d);
}

namespace {

// The keyless tables of `after` that differ from `before`, and the same
// tables as `before` holds them, with only the rows that differ (matched by
// rowid; all of them when the columns differ): applying the step touches no
// other row, so the rest would only take room in the history.
void plainChanges(const std::vector<PlainTable>& before, const std::vector<PlainTable>& after,
                  std::vector<PlainTable>& was, std::vector<PlainTable>& now) {
  for (const PlainTable& a : after) {
    for (const PlainTable& b : before) {
      if (b.name != a.name || b == a) continue;
      if (b.columns != a.columns) {
        was.push_back(b);
        now.push_back(a);
        continue;
      }
      PlainTable w{b.name, b.columns, {}}, n{a.name, a.columns, {}};
      // Both in rowid order.
      size_t i = 0, j = 0;
      while (i < b.rows.size() || j < a.rows.size()) {
        if (j == a.rows.size() || (i < b.rows.size() && b.rows[i].front() < a.rows[j].front())) {
          w.rows.push_back(b.rows[i++]);
        } else if (i == b.rows.size() || a.rows[j].front() < b.rows[i].front()) {
          n.rows.push_back(a.rows[j++]);
        } else {
          if (b.rows[i] != a.rows[j]) {
            w.rows.push_back(b.rows[i]);
            n.rows.push_back(a.rows[j]);
          }
          i++;
          j++;
        }
      }
      was.push_back(std::move(w));
      now.push_back(std::move(n));
    }
  }
}

std::string tablesBetween(const std::vector<std::string>& before,
                          const std::vector<std::string>& after) {
  std::string out;
  for (const auto* list : {&before, &after}) {
    const auto& other = list == &before ? after : before;
    for (const std::string& t : *list) {
      if (std::find(other.begin(), other.end(), t) != other.end()) continue;
      out += out.empty() ? "" : ", ";
      out += t;
    }
  }
  return out;
}

}  // namespace

Status Store::Mutate(const std::string& label, const MutationFn& fn) {
  std::unique_lock lock(mu_);
  DataCheck check(db_, data_, dataVersion_, "Mutate", operations_);
  if (readOnly_) return Fail(readOnlyError());
  if (!db_) return Fail("база данных закрыта");
  if (auto s = refresh(); !s) return s;
  if (auto s = backup(); !s) return s;

  std::shared_ptr<Data> next;
  snapshot step{label, {}, {}, {}, balanced_, {}};
  {
    auto tx = Transaction::Begin(*db_);
    if (!tx) return Fail(dbErr(tx.error()));
    if (auto s = plain_.Refresh(*db_); !s) return Fail(dbErr(s.error()));
    auto plainBefore = plain_.Read(*db_);
    if (!plainBefore) return Fail(dbErr(plainBefore.error()));
    const std::vector<std::string> tablesBefore = plain_.Names();
    auto rec = ChangeRecorder::Start(*db_);
    if (!rec) return Fail(rec.error());
    {
      const DataPtr current = data_;
      if (auto s = fn(*db_, *current); !s) return Fail(dbErr(s.error()));
    }
    // Nobody else holds the Data: it is brought up to date where it lies.
    // Otherwise its holders keep it as it is and a copy is patched.
    const bool inPlace = soleHolder(data_);
    next = inPlace ? std::const_pointer_cast<Data>(data_) : data_->Clone();
    auto written = patchAndBalance(**rec, *next);
    if (written && commitStep_) written = commitStepInto(*next);
    if (written) written = undoOf(**rec, *plainBefore, tablesBefore, step);
    if (written) written = tx->Commit();
    if (!written) {
      tx->Rollback();
      // The layout may have been read inside the change, of a schema that
      // is rolled back now under a version number a later schema may take.
      plain_ = PlainLayout{};
      // A Data patched in place now holds what was rolled back.
      if (inPlace && !reload()) stamp_ = Stamp{};  // the next look loads it again
      return Fail(dbErr(written.error()));
    }
  }
  balanced_ = true;

  undo_.push_back(std::move(step));
  while (undo_.size() > kUndoLimit) undo_.pop_front();
  redo_.clear();
  return published(std::move(next));
}

Status Store::undoOf(const ChangeRecorder& rec, const std::vector<PlainTable>& plainBefore,
                     const std::vector<std::string>& tablesBefore, snapshot& step) {
  auto changes = rec.Changes();
  if (!changes) return Fail(changes.error());
  auto inverse = Invert(*changes);
  if (!inverse) return Fail(inverse.error());
  step.changes = std::move(*inverse);
  if (auto s = plain_.Refresh(*db_); !s) return Fail(s.error());
  if (plain_.Names() != tablesBefore) {
    step.refusal = "«" + step.label + "» отменить нельзя: изменился состав таблиц книги (" +
                   tablesBetween(tablesBefore, plain_.Names()) + ")";
  }
  auto plainAfter = plain_.Read(*db_);
  if (!plainAfter) return Fail(plainAfter.error());
  plainChanges(plainBefore, *plainAfter, step.plainTo, step.plainFrom);
  return {};
}

Status Store::patchAndBalance(const ChangeRecorder& rec, Data& next) {
  auto changes = rec.Changes();
  if (!changes) return Fail(changes.error());
  auto rows = RowsOf(*changes);
  if (!rows) return Fail(rows.error());
  BalanceReach reach;
  if (auto s = patch(*rows, next, reach); !s) return s;
  if (!operations_) return RebalanceFromRows(*db_, next);
  bool overflow = false;
  // Until one whole pass has run on this file, its stored balances may be
  // stale anywhere (written elsewhere), and only the whole pass mends them.
  const auto fixes =
      balanced_ ? ComputeBalancesFrom(next, reach.accounts, reach.from, overflow, reach.settled)
                : ComputeBalances(next, overflow);
  // A balance past the range would be stored wrapped.
  if (overflow) return Fail(kTooLarge);
  return WriteBalances(*db_, next, fixes);
}

Status Store::commitStepInto(Data& next) {
  auto rec = ChangeRecorder::Start(*db_);
  if (!rec) return Fail(rec.error());
  if (auto s = commitStep_(*db_, next); !s) return s;
  auto changes = (*rec)->Changes();
  if (!changes) return Fail(changes.error());
  auto rows = RowsOf(*changes);
  if (!rows) return Fail(rows.error());
  BalanceReach unused;
  return patch(*rows, next, unused);
}

Status Store::patch(const std::vector<ChangedRow>& rows, Data& next, BalanceReach& reach) {
  if (operations_) return PatchData(*db_, next, rows, reach);
  return PatchData(*db_, next, WithoutOperationRows(rows), reach);
}

Status Store::published(std::shared_ptr<Data> next) {
  data_ = std::move(next);
  auto st = stampOf(path_);
  if (!st) return Fail(st.error());
  stamp_ = *st;
  return {};
}

Status Store::step(std::deque<snapshot>& from, std::deque<snapshot>& to) {
  DataCheck check(db_, data_, dataVersion_, &from == &undo_ ? "Undo" : "Redo", operations_);
  if (readOnly_) return Fail(readOnlyError());
  if (!db_) return Fail("база данных закрыта");
  if (auto s = refresh(); !s) return s;
  if (from.empty()) return Fail("нечего отменять");
  const snapshot& s = from.back();
  if (!s.refusal.empty()) return Fail(s.refusal);

  std::shared_ptr<Data> next;
  snapshot back{s.label, {}, s.plainTo, s.plainFrom, balanced_, {}};
  {
    auto inverse = Invert(s.changes);
    if (!inverse) return Fail(inverse.error());
    back.changes = std::move(*inverse);
    auto rows = RowsOf(s.changes);
    if (!rows) return Fail(rows.error());
    // Deleting a row makes SQLite look through every table that may refer
    // to it, and those references have no index: a scan of the book per
    // row. Only a later step can have made a row that refers to one this
    // step made, and the later steps are undone first (any other writer
    // drops the history), so the rows a step deletes are referred to by
    // nothing. Foreign keys can only be switched outside a transaction.
    const bool deletes = std::any_of(
        rows->begin(), rows->end(), [](const ChangedRow& r) { return r.op == ChangedRow::Delete; });
    if (deletes) {
      if (auto k = db_->Exec("PRAGMA foreign_keys=OFF"); !k) return Fail(dbErr(k.error()));
    }
    cleanup keysOn([this, deletes] {
      if (deletes) (void)db_->Exec("PRAGMA foreign_keys=ON");
    });
    auto tx = Transaction::Begin(*db_);
    if (!tx) return Fail(dbErr(tx.error()));
    if (auto a = ApplyChanges(*db_, s.changes); !a) {
      return Wrapf("шаг «" + s.label + "» не применён", dbErr(a.error()));
    }
    for (size_t i = 0; i < s.plainTo.size(); i++) {
      if (keepCounters_ && s.plainTo[i].name == "sqlite_sequence") continue;
      if (auto w = ApplyPlainChange(*db_, s.plainFrom[i], s.plainTo[i]); !w) {
        return Fail(dbErr(w.error()));
      }
    }
    const bool inPlace = soleHolder(data_);
    next = inPlace ? std::const_pointer_cast<Data>(data_) : data_->Clone();
    BalanceReach unused;  // the step's rows hold their balances already
    auto written = patch(*rows, *next, unused);
    if (written) written = tx->Commit();
    if (!written) {
      tx->Rollback();
      if (inPlace && !reload()) stamp_ = Stamp{};  // the next look loads it again
      return Fail(dbErr(written.error()));
    }
  }
  balanced_ = s.balanced;
  from.pop_back();
  to.push_back(std::move(back));
  return published(std::move(next));
}

void Store::KeepCountersOnUndo(bool keep) {
  std::unique_lock lock(mu_);
  keepCounters_ = keep;
}

Status Store::Undo() {
  std::unique_lock lock(mu_);
  return step(undo_, redo_);
}

Status Store::Redo() {
  std::unique_lock lock(mu_);
  return step(redo_, undo_);
}

UndoLabelPair Store::UndoLabels() {
  std::shared_lock lock(mu_);
  UndoLabelPair p;
  if (!undo_.empty()) p.undo = undo_.back().label;
  if (!redo_.empty()) p.redo = redo_.back().label;
  return p;
}

std::string Store::BackupPath() {
  std::shared_lock lock(mu_);
  return backupPath_;
}

size_t Store::HistoryBytes() {
  std::shared_lock lock(mu_);
  auto tableBytes = [](const PlainTable& t) {
    size_t n = t.name.size();
    for (const std::string& c : t.columns) n += c.size();
    for (const auto& row : t.rows) {
      for (const Value& v : row) {
        n += sizeof(Value);
        if (const auto* s = std::get_if<std::string>(&v)) n += s->size();
        if (const auto* b = std::get_if<Blob>(&v)) n += b->size();
      }
    }
    return n;
  };
  size_t n = 0;
  for (const auto* list : {&undo_, &redo_}) {
    for (const snapshot& s : *list) {
      n += s.label.size() + s.changes.size() + s.refusal.size();
      for (const auto* plain : {&s.plainFrom, &s.plainTo}) {
        for (const PlainTable& t : *plain) n += tableBytes(t);
      }
    }
  }
  return n;
}

Result<Blob> Store::Snapshot() {
  std::unique_lock lock(mu_);
  return readImage();
}

Status Store::Replace(const Blob& bytes) {
  std::unique_lock lock(mu_);
  if (readOnly_) return Fail(readOnlyError());
  if (!isSqliteImage(bytes)) return Fail("полученный файл не является базой Quillmerton");
  if (!db_) return Fail("база данных закрыта");
  if (auto s = refresh(); !s) return s;
  if (auto s = backup(); !s) return s;
  if (auto s = restore(bytes); !s) return Fail(dbErr(s.error()));
  undo_.clear();
  redo_.clear();
  return reloaded();
}

Status Store::reloaded() {
  if (auto s = reload(); !s) return Fail(dbErr(s.error()));
  return {};
}

Status Store::Close() {
  std::unique_lock lock(mu_);
  if (!db_) return {};
  if (auto s = db_->Close(); !s) return s;
  db_.reset();
  return {};
}

}  // namespace raru
