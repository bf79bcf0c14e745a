// Store: an open local book. It owns the connection, the current Data, the
// undo and redo history and the record of today's backup.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "raru/backend.h"
#include "raru/book.h"
#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"
#include "raru/plain_tables.h"

namespace raru {

class ChangeRecorder;
struct ChangedRow;
struct BalanceReach;

// A change: validates against `data` (the Data current when the change
// began) and writes through `tx`, a connection inside an open transaction.
using MutationFn = std::function<Status(Db& tx, const Data& data)>;

class Store : public backend {
 public:
  // `why`, when not empty, is the refusal every change gets instead of the
  // plain read-only one (the file is write-protected, say).
  Store(std::string path, bool readOnly, std::string why = {})
      : path_(std::move(path)), readOnly_(readOnly), readOnlyWhy_(std::move(why)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() override;

  // --- Opening (book.cpp) ---
  // Before the first load: this Store's Data holds every part but the
  // operations, and its changes recompute the running balances from the
  // operation rows (see one_edit.h).
  void WithoutOperations() { operations_ = false; }
  // Opens the connection (at most one) through openBookDb.
  Status connect();
  // Loads a new Data and the file stamp; on failure the old ones stay.
  Status reload();

  // The Data as last loaded, without looking at the file (never null once
  // opened). Prefer Read(), which notices outside changes.
  DataPtr Current() const;

  // --- backend: file, reading and history (store.cpp) ---
  // Any thread may call these; they serialise on mu_.
  const std::string& Path() const override { return path_; }
  bool ReadOnly() const override { return readOnly_; }
  // Reloads first when another program changed the file (dropping the
  // history), then calls fn outside the lock with the Data of that moment;
  // fn may take its time and may call this Store again. Gives fn's result,
  // or the error of looking at or reloading the file.
  Status Read(const ReadFn& fn) override;
  // Take the book back to where it was before the newest undo step (forward
  // to after the newest redo step) in one transaction, and move that step
  // to the other list. "нечего отменять" when there is none. When the rows
  // are no longer as the step left them, nothing is applied and the error
  // says so; on any failure both lists and the file stay as they were.
  Status Undo() override;
  Status Redo() override;
  // Labels of the newest undo and redo steps; empty when there is none.
  UndoLabelPair UndoLabels() override;
  // The path of today's backup once one was made or found, else empty.
  std::string BackupPath() override;
  // The bytes both history lists hold: their change sets, keyless tables
  // and labels (not the allocator's own overhead).
  size_t HistoryBytes();
  // The complete bytes of the book file, never a half-written change.
  Result<Blob> Snapshot() override;
  // Puts a whole book received from elsewhere in place of the current one
  // (after today's backup), dropping both history lists. Bytes that are not
  // an SQLite file are refused before anything is touched.
  Status Replace(const Blob& bytes);
  // Closes the connection; every later call fails. Safe to call twice.
  Status Close() override;

  // Runs one change as one undoable step labelled `label`: refuses a
  // read-only book, reloads after an outside change, makes today's backup,
  // then calls fn inside one transaction, recomputes the running balances
  // and commits. On any failure before the commit nothing changes (the day's
  // backup may stay). After the commit the step is pushed (30 at most), the
  // redo list is emptied and a new Data published: the one loading the file
  // would give, made from the rows the change wrote. A Data given out
  // earlier is never changed (one that nobody else holds is patched where it
  // lies). A failure to read the file's stamp afterwards is returned
  // although the change is in the file. fn must not call this Store.
  Status Mutate(const std::string& label, const MutationFn& fn);
  // `step` runs inside the transaction of every later Mutate, after the
  // change and its balances and before the commit, with the Data as the
  // change left it, so that what it writes commits or rolls back (and is
  // undone) with the change; its failure fails the change. Set it before the
  // Store is shared with other threads.
  void SetCommitStep(MutationFn step) { commitStep_ = std::move(step); }
  // With `keep`, the undos and redos that follow leave the AUTOINCREMENT
  // counters where they are, so an id once given in this file is never
  // given again. A book shared with other devices needs it: an edit made
  // there that still names an undone record must find it gone, not land on
  // the next record made here.
  void KeepCountersOnUndo(bool keep);
  // Mutate for a change that makes a record: `make(tx, data)` gives the new
  // record's identifier, which is given back once the change is committed.
  template <class F>
  Result<Id> MutateMaking(const std::string& label, F make) {
    Id made = 0;
    auto s = Mutate(label, [&](Db& tx, const Data& data) -> Status {
      Result<Id> r = make(tx, data);
      if (!r) return Fail(r.error());
      made = *r;
      return {};
    });
    if (!s) return Fail(s.error());
    return made;
  }

  // --- backend: operations (store_tx.cpp) ---
  Result<Id> AddTx(const TxInput& in) override;
  Status UpdateTx(Id id, const TxInput& in) override;
  Status DeleteTxs(const std::vector<Id>& ids) override;
  Status SetLocked(const std::vector<Id>& ids, bool locked) override;
  Status SetExecuted(const std::vector<Id>& ids, bool executed) override;
  Status Duplicate(const std::vector<Id>& ids, bool keepDates) override;

  // --- backend: accounts, folders, currencies, rates (store_accounts.cpp) ---
  Result<Id> AddAccount(const AccountInput& in) override;
  Status UpdateAccount(Id id, const AccountInput& in) override;
  Status DeleteAccount(Id id) override;
  Result<Id> AddFolder(const FolderInput& in) override;
  Status UpdateFolder(Id id, const FolderInput& in) override;
  Status DeleteFolder(Id id) override;
  Result<Id> AddCurrency(const CurrencyInput& in) override;
  Status UpdateCurrency(Id id, const CurrencyInput& in) override;
  Status DeleteCurrency(Id id) override;
  Result<Id> AddRate(const RateInput& in) override;
  Status UpdateRate(Id id, const RateInput& in) override;
  Status DeleteRate(Id id) override;

  // --- backend: classifiers, categories, series, budget, settings (store_classes.cpp) ---
  Result<Id> AddCategory(const CategoryInput& in) override;
  Status UpdateCategory(Id id, const CategoryInput& in) override;
  Status DeleteCategory(Id id) override;
  Result<Id> AddClassifier(const ClassifierInput& in) override;
  Status RenameClassifier(Id id, const ClassifierInput& in) override;
  Status DeleteClassifier(Id id) override;
  Result<Id> SaveSeries(const Series& s) override;
  Status DeleteSeries(Id id) override;
  Result<Id> SaveBudgetItem(Id id, const BudgetItemInput& in) override;
  Status DeleteBudgetItem(Id id) override;
  Status SetLimit(const LimitInput& in) override;
  Status SaveSettings(const Settings& s) override;

  // --- backend: rate import (rates_import.cpp) ---
  Result<int> ImportRates(const CurrencyInput& base,
                          const std::vector<FetchedRate>& rates) override;

  Db* db() const { return db_.get(); }

 private:
  // One undoable step: the label of its action and what applying it does,
  // as the change set that takes the rows back (undo list) or forward again
  // (redo list) and the tables a change set cannot hold (no primary key:
  // the properties, the AUTOINCREMENT counters), as the step finds and as it
  // leaves them. A few kilobytes for a usual change, whatever the book's size.
  struct snapshot {
    std::string label;
    Blob changes;
    std::vector<PlainTable> plainFrom, plainTo;
    // balanced_ once the step is applied.
    bool balanced = false;
    // When not empty, why the step cannot be applied (the change made or
    // dropped a table).
    std::string refusal;
  };
  MutationFn commitStep_;
  bool keepCounters_ = false;
  static constexpr size_t kUndoLimit = 30;

  // The private steps below require mu_ held exclusively.
  // Reloads when the file's stamp differs from stamp_ or another connection
  // has committed since the last look (another program changed the book),
  // dropping both history lists.
  Status refresh();
  // The complete bytes of the book file as committed, read through the
  // connection under SQLite's read lock (for a book in WAL mode, with the
  // commits still in its -wal file); no transaction may be open.
  Result<Blob> readImage() const;
  // The same bytes handed to `sink` in order, a piece at a time (see
  // WriteImage); the first failure, of a read or of `sink`, is returned.
  Status eachImagePiece(const std::function<Status(std::string_view)>& sink) const;
  // Writes today's backup of the file unless one was made or found today;
  // the file is read only when a backup must be written.
  Status backup();
  // Copies every table of `image` over the live tables, counters last.
  Status restore(const Blob& image);
  // reload() after a change is in the file; its failure is still reported.
  Status reloaded();
  // Inside Mutate's transaction: brings `next` up to date with what the
  // change recorded by `rec` wrote, then recomputes and writes the running
  // balances it moved.
  Status patchAndBalance(const ChangeRecorder& rec, Data& next);
  // Fills `step` with what undoes the change `rec` recorded, given the
  // keyless tables and the table names from before it.
  Status undoOf(const ChangeRecorder& rec, const std::vector<PlainTable>& plainBefore,
                const std::vector<std::string>& tablesBefore, snapshot& step);
  // PatchData with the rows this Store's Data holds.
  Status patch(const std::vector<ChangedRow>& rows, Data& next, BalanceReach& reach);
  // Runs commitStep_ and patches `next` with what it wrote.
  Status commitStepInto(Data& next);
  // Makes `next` the current Data, with the file's stamp after the commit.
  Status published(std::shared_ptr<Data> next);
  // Undo (from undo_ to redo_) and Redo (the other way).
  Status step(std::deque<snapshot>& from, std::deque<snapshot>& to);

  // path_ and readOnly_ never change after construction and need no lock.
  std::string path_;
  bool readOnly_;
  std::string readOnlyWhy_;
  // The refusal of a change to a read-only book.
  Error readOnlyError() const;
  // Opens the file now at path_ in place of the connection, after it was
  // replaced by another file (by rename, as file-sync tools and editors do).
  Status reopen();

  // mu_ guards everything below: the connection (a Db is not thread-safe),
  // the current Data and its stamp, both history lists and the backup
  // record. Exclusive for anything that may touch the connection or replace
  // data_ (Read included, since it may reload); shared for UndoLabels and
  // BackupPath. Not re-entrant: a mutation function or a callback run under
  // it must not call back into this Store. connect() and reload() expect it
  // held (or the Store not yet shared, as in Open).
  mutable std::shared_mutex mu_;
  std::unique_ptr<Db> db_;
  DataPtr data_;
  Stamp stamp_;
  // PRAGMA data_version at the last look, -1 before the first. A book in WAL
  // mode takes other programs' commits into its -wal file and may keep its
  // own size and time, so the stamp alone would miss them.
  int64_t dataVersion_ = -1;
  // Whether every stored running balance of the file is known to be right
  // (a whole pass ran since it was last loaded): only then may a change
  // recompute the balances of the accounts it touched alone.
  bool balanced_ = false;
  // Whether data_ holds the operations (set before the first load).
  bool operations_ = true;
  // The table names and keyless tables' layout each change compares.
  PlainLayout plain_;
  std::deque<snapshot> undo_;  // oldest first, at most kUndoLimit
  std::deque<snapshot> redo_;  // oldest first
  std::string backupDay_;      // local YYYY-MM-DD of the last backup made or found
  std::string backupPath_;     // that backup's full path
};

}  // namespace raru
