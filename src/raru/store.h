// Store: an open local book. It owns the connection, the current Data, the
// undo and redo history and the record of today's backup.
#pragma once

#include <memory>
#include <string>

#include "raru/backend.h"
#include "raru/book.h"
#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"

namespace raru {

// A change: validates against `data` (the Data current when the change
// began) and writes through `tx`, a connection inside an open transaction.
using MutationFn = std::function<Status(Db& tx, const Data& data)>;

class Store : public backend {
 public:
  Store(std::string path, bool readOnly) : path_(std::move(path)), readOnly_(readOnly) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() override;

  // --- Opening (book.cpp) ---
  // Opens the connection (at most one).
  Status connect();
  // Loads a new Data and the file stamp; on failure the old ones stay.
  Status reload();

  // The Data as last loaded, without looking at the file (never null once
  // opened). Prefer Read(), which notices outside changes.
  DataPtr Current() const;

  // --- backend: file, reading and history (store.cpp) ---
  const std::string& Path() const override { return path_; }
  bool ReadOnly() const override { return readOnly_; }
  Status Read(const ReadFn& fn) override;
  Status Undo() override;
  Status Redo() override;
  UndoLabelPair UndoLabels() override;
  std::string BackupPath() override;
  Result<Blob> Snapshot() override;
  // Puts a whole book received from elsewhere in place of the current one.
  Status Replace(const Blob& bytes);
  Status Close() override;

  // Runs one change as one undoable step labelled `label`.
  Status Mutate(const std::string& label, const MutationFn& fn);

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
  Result<int> ImportRates(const CurrencyInput& base, const std::vector<FetchedRate>& rates) override;

  Db* db() const { return db_.get(); }

 private:
  // The Store's internals (lock, history, backup) live here; store.cpp owns them.
  std::string path_;
  bool readOnly_;
  std::unique_ptr<Db> db_;
  DataPtr data_;
  Stamp stamp_;
};

}  // namespace raru
