// backend: the operations of an open book, as the shell and the cloud module
// use them. Store (a local file) implements it; the cloud Book overrides
// every mutation so that it is also journaled for the service.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"

namespace raru {

struct TxInput;       // raru/tx_input.h
struct AccountInput;  // raru/inputs.h
struct FolderInput;
struct CurrencyInput;
struct RateInput;
struct CategoryInput;
struct ClassifierInput;
struct BudgetItemInput;
struct LimitInput;
struct FetchedRate;  // raru/cbr.h

// A function that reads a Data; it runs outside every lock.
using ReadFn = std::function<Status(const DataPtr&)>;

// The labels of the newest undo and redo steps; empty when there is none.
struct UndoLabelPair {
  std::string undo;
  std::string redo;
};

class backend {
 public:
  virtual ~backend() = default;

  virtual Result<Id> AddAccount(const AccountInput& in) = 0;
  virtual Result<Id> AddCategory(const CategoryInput& in) = 0;
  virtual Result<Id> AddClassifier(const ClassifierInput& in) = 0;
  virtual Result<Id> AddCurrency(const CurrencyInput& in) = 0;
  virtual Result<Id> AddFolder(const FolderInput& in) = 0;
  virtual Result<Id> AddRate(const RateInput& in) = 0;
  virtual Result<Id> AddTx(const TxInput& in) = 0;
  virtual std::string BackupPath() = 0;
  virtual Status Close() = 0;
  virtual Status DeleteAccount(Id id) = 0;
  virtual Status DeleteBudgetItem(Id id) = 0;
  virtual Status DeleteCategory(Id id) = 0;
  virtual Status DeleteClassifier(Id id) = 0;
  virtual Status DeleteCurrency(Id id) = 0;
  virtual Status DeleteFolder(Id id) = 0;
  virtual Status DeleteRate(Id id) = 0;
  virtual Status DeleteSeries(Id id) = 0;
  virtual Status DeleteTxs(const std::vector<Id>& ids) = 0;
  virtual Status Duplicate(const std::vector<Id>& ids, bool keepDates) = 0;
  // Runs `edit`, whose changes of this book name records by ids read from
  // `seen`. A book whose records can be renumbered under its reader (a
  // cloud replica replaced by the service's copy) refuses each such change,
  // in one step with it, once `seen` is older than that replacement. A
  // local Store never renumbers and just runs `edit`.
  virtual Status EditOn(const DataPtr& seen, const std::function<Status()>& edit) {
    (void)seen;
    return edit();
  }
  virtual Result<int> ImportRates(const CurrencyInput& base,
                                  const std::vector<FetchedRate>& rates) = 0;
  virtual const std::string& Path() const = 0;
  virtual Status Read(const ReadFn& fn) = 0;
  virtual bool ReadOnly() const = 0;
  virtual Status Redo() = 0;
  virtual Status RenameClassifier(Id id, const ClassifierInput& in) = 0;
  virtual Result<Id> SaveBudgetItem(Id id, const BudgetItemInput& in) = 0;
  virtual Result<Id> SaveSeries(const Series& s) = 0;
  virtual Status SaveSettings(const Settings& s) = 0;
  virtual Status SetExecuted(const std::vector<Id>& ids, bool executed) = 0;
  virtual Status SetLimit(const LimitInput& in) = 0;
  virtual Status SetLocked(const std::vector<Id>& ids, bool locked) = 0;
  virtual Result<Blob> Snapshot() = 0;
  virtual Status Undo() = 0;
  virtual UndoLabelPair UndoLabels() = 0;
  virtual Status UpdateAccount(Id id, const AccountInput& in) = 0;
  virtual Status UpdateCategory(Id id, const CategoryInput& in) = 0;
  virtual Status UpdateCurrency(Id id, const CurrencyInput& in) = 0;
  virtual Status UpdateFolder(Id id, const FolderInput& in) = 0;
  virtual Status UpdateRate(Id id, const RateInput& in) = 0;
  virtual Status UpdateTx(Id id, const TxInput& in) = 0;
};

}  // namespace raru
