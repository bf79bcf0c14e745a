// Book: an open cloud book. It wraps the Store of the local replica and
// offers every backend operation; each change is made on the replica at once
// and also appended to the journal of edits the service has not accepted yet
// ("journal.json" beside the replica). Sync (sync.cpp) sends the journal and
// downloads the server's copy when it is newer.
//
// Durability: a change and its journal entry are one step. Before the
// replica is touched, "journal.json" names the step ("step": the operation to
// come and the replica's mark before it); every change of the replica writes
// a fresh mark (the property kStepProperty) in its own transaction; once the
// change is in, the journal gets the operation and loses the step. Opening a
// replica finishes a step whose change is in (the mark moved) and drops one
// whose change is not, so a crash never leaves a change only the replica
// knows, nor an operation for a change the replica lacks.
//
// Every operation carries a key of its own, sent as "Idempotency-Key". An
// operation leaves the journal only once the service has answered it; while
// it is on its way the journal names it as "sending". After a lost answer or
// a crash it is sent again with the same key when the service has shown it
// keeps answers by key ("keyed"); with a service that does not, only a
// version that did not move proves it did not arrive, and otherwise it is
// dropped, reported in Failed and the service's copy downloaded. A request
// that provably never left (refused connection) is simply sent again.
//
// Records an edit makes as a side effect (a recurring operation's next
// occurrence, imported rates, a classifier's root categories, duplicates)
// are journaled with it (Made, Also) and mapped to the service's records
// before a later edit names them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client.h"
#include "cloud/events.h"
#include "cloud/replica.h"
#include "raru/backend.h"
#include "raru/json.h"
#include "raru/store.h"

namespace cloud {

// The replica's property that every change of it sets to a fresh random text.
inline constexpr const char* kStepProperty = "SkyfoldReplicaStep";

// Why a change was refused whose ids were read before the replica was
// replaced by the service's copy.
inline constexpr const char* kReplacedText =
    "книга обновлена с сервера, пока вы её правили: ничего не изменено, на странице теперь её "
    "новое состояние";

// The last known state of synchronisation.
struct Status {
  bool Online = false;              // the last Sync reached the service
  int Pending = 0;                  // operations in the journal
  std::vector<std::string> Failed;  // "<label>: <reason>" of refused operations, not yet taken
  std::optional<raru::Error> Err;   // result of the last Sync; none after a success
  std::optional<std::chrono::system_clock::time_point> Synced;  // end of the last good Sync
};

// Russian label of a record kind ("account" → "счёт"); the kind itself when
// it is not one of the nine.
std::string kindLabel(std::string_view kind);
// The kind whose id may follow the first segment of a per-book path
// ("accounts" → "account", "budget" → "budget"); empty when none.
std::string pluralKind(std::string_view segment);
// For a per-book base path, its body fields that hold record ids, with their
// kinds; nullptr when the path carries no ids in its body.
const std::map<std::string, std::string, std::less<>>* fieldKinds(std::string_view base);

class Book final : public raru::backend {
 public:
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() override;

  // --- Reads and history pass straight to the replica's Store ---
  const std::string& Path() const override { return store_->Path(); }
  bool ReadOnly() const override { return store_->ReadOnly(); }
  // The Data given is one EditOn takes as current until the next replacement.
  raru::Status Read(const raru::ReadFn& fn) override;
  raru::UndoLabelPair UndoLabels() override { return store_->UndoLabels(); }
  std::string BackupPath() override { return store_->BackupPath(); }
  raru::Result<raru::Blob> Snapshot() override { return store_->Snapshot(); }
  raru::Status Close() override { return store_->Close(); }
  // The replica's Store, for Mutate and Replace outside the journal.
  raru::Store& Store() { return *store_; }

  // --- Journaled mutations: the Store's operation of the same name, then one
  // operation in the journal. A refused local change journals nothing. Called
  // from the GUI thread. ---
  raru::Result<raru::Id> AddTx(const raru::TxInput& in) override;
  raru::Status UpdateTx(raru::Id id, const raru::TxInput& in) override;
  raru::Status DeleteTxs(const std::vector<raru::Id>& ids) override;
  raru::Status SetLocked(const std::vector<raru::Id>& ids, bool locked) override;
  raru::Status SetExecuted(const std::vector<raru::Id>& ids, bool executed) override;
  // The copies' local ids go into the operation's Made list.
  raru::Status Duplicate(const std::vector<raru::Id>& ids, bool keepDates) override;
  raru::Result<raru::Id> AddAccount(const raru::AccountInput& in) override;
  raru::Status UpdateAccount(raru::Id id, const raru::AccountInput& in) override;
  raru::Status DeleteAccount(raru::Id id) override;
  raru::Result<raru::Id> AddFolder(const raru::FolderInput& in) override;
  raru::Status UpdateFolder(raru::Id id, const raru::FolderInput& in) override;
  raru::Status DeleteFolder(raru::Id id) override;
  raru::Result<raru::Id> AddCurrency(const raru::CurrencyInput& in) override;
  raru::Status UpdateCurrency(raru::Id id, const raru::CurrencyInput& in) override;
  raru::Status DeleteCurrency(raru::Id id) override;
  raru::Result<raru::Id> AddRate(const raru::RateInput& in) override;
  raru::Status UpdateRate(raru::Id id, const raru::RateInput& in) override;
  raru::Status DeleteRate(raru::Id id) override;
  raru::Result<raru::Id> AddCategory(const raru::CategoryInput& in) override;
  raru::Status UpdateCategory(raru::Id id, const raru::CategoryInput& in) override;
  raru::Status DeleteCategory(raru::Id id) override;
  raru::Result<raru::Id> AddClassifier(const raru::ClassifierInput& in) override;
  raru::Status RenameClassifier(raru::Id id, const raru::ClassifierInput& in) override;
  raru::Status DeleteClassifier(raru::Id id) override;
  raru::Result<raru::Id> SaveSeries(const raru::Series& s) override;
  raru::Status DeleteSeries(raru::Id id) override;
  raru::Result<raru::Id> SaveBudgetItem(raru::Id id, const raru::BudgetItemInput& in) override;
  raru::Status DeleteBudgetItem(raru::Id id) override;
  raru::Status SetLimit(const raru::LimitInput& in) override;
  raru::Status SaveSettings(const raru::Settings& s) override;
  raru::Result<int> ImportRates(const raru::CurrencyInput& base,
                                const std::vector<raru::FetchedRate>& rates) override;

  // Each change made by `edit` on this thread (Undo and Redo included) is
  // refused with kReplacedText, nothing changed, when `seen` is not a Data
  // this replica gave out (Read, Store().Current()) or made since the last
  // download replaced it; checked under the lock the replacement takes.
  raru::Status EditOn(const raru::DataPtr& seen,
                      const std::function<raru::Status()>& edit) override;

  // Undo: when the newest journal operation is an unsent local change, the
  // replica is undone and that operation withdrawn (it never reaches the
  // service); otherwise the replica is undone and "/undo" queued. Redo puts
  // back what the matching Undo withdrew, or queues "/redo". The Store's
  // refusal ("нечего отменять", read-only) is returned and the journal stays.
  raru::Status Undo() override;
  raru::Status Redo() override;

  // --- State, from any thread ---
  cloud::Meta Meta() const;
  cloud::Status Status() const;
  // Gives Failed and empties it, so each refusal is reported once.
  std::vector<std::string> TakeFailed();
  // A copy of the journal, for the shell's diagnostics and for tests.
  Journal JournalCopy() const;
  // Whether the next download fetches the whole book whatever the version.
  bool NeedsRefresh() const;
  // Replaces the client; a running Sync finishes with the old one.
  void SetClient(Client client);

  // --- Synchronisation (sync.cpp), on a background thread ---
  // Sends the journal oldest first, then downloads a newer server copy.
  // Gives the first failure: offline (journal untouched), ErrSession, or a
  // download/replacement failure. Refusals of single operations do not fail
  // it; they are added to Failed. One Sync at a time.
  raru::Status Sync(const raru::Context& ctx);
  // True when `e` announces a change of this book, made by another
  // installation, newer than the replica.
  bool Remote(const Event& e) const;

  // Callbacks, set once before the book is shared with other threads. They
  // are called outside every lock of the book: OnDirty on the thread that
  // made the change, OnReplaced and OnStatus on the synchronisation thread
  // (OnStatus also after local changes).
  std::function<void()> OnDirty;
  std::function<void()> OnReplaced;
  std::function<void(const cloud::Status&)> OnStatus;

 private:
  friend raru::Result<std::unique_ptr<Book>> OpenBook(const std::string& path, bool readOnly,
                                                      Client client);
  Book(std::unique_ptr<raru::Store> store, cloud::Meta meta, Journal j, Client client);

  // An operation on its way to the service, as "journal.json" names it.
  struct sending {
    Op op;
    int64_t base = 0;  // meta_.Version when it was sent
    // Its answer came while a local undo had withdrawn it: it is on the
    // service, with this id for its record (-1 when none or unknown).
    std::optional<int64_t> arrived;
  };

  // --- These require mu_ held ---
  // Notes the replica's current Data as one EditOn accepts.
  void noteFresh();
  // kReplacedText when this thread's EditOn names a Data older than the
  // last replacement.
  raru::Status stale() const;
  void queue(Op op);
  void noteCreated(const std::string& kind, int64_t id);
  // noteCreated for every record `op` made.
  void noteOp(const Op& op);
  void forget(const Op& op);
  raru::Status saveJournal();
  void saveMeta();

  // Runs `local` and journals {method, path, body, label} on success.
  raru::Status edit(const char* label, const char* method, std::string path,
                    const std::optional<raru::Json>& body,
                    const std::function<raru::Status()>& local);
  // The one way a change reaches the replica: the step written ahead, the
  // local change, then `op` journaled with the ids of what the change made
  // (LocalID from `local`'s result when op has a Kind).
  raru::Result<raru::Id> change(Op op, const std::function<raru::Result<raru::Id>()>& local);
  // Writes the step ahead of a replica change or history step; its failure
  // refuses the change.
  raru::Status stepAhead(raru::Json step);
  // Finishes or drops the step found in "journal.json" at opening.
  void reconcile(const raru::Json& step);
  // The replica no longer lines up with the service's copy.
  void diverge();
  raru::Result<raru::Id> create(const char* label, const char* path, const char* kind,
                                const std::optional<raru::Json>& body,
                                const std::function<raru::Result<raru::Id>()>& local);
  raru::Status txAction(const char* label, const char* action, const std::vector<raru::Id>& ids,
                        const std::function<raru::Status()>& local);
  // Pending refreshed plus `change` applied; OnStatus unless `notify` is false.
  void setStatus(const std::function<void(cloud::Status&)>& change, bool notify = true);
  void dirty();
  void notifyStatus();

  // --- sync.cpp; syncMu_ held ---
  raru::Status push(const raru::Context& ctx);
  raru::Status pull(const raru::Context& ctx, bool& replaced);
  raru::Status mapClassifierRoots(const raru::Context& ctx, int64_t local, int64_t server);
  // The service's current version of `book`, from the book list.
  raru::Result<int64_t> serverVersion(const raru::Context& ctx, int64_t book);

  // Never replaced after construction; the Store has its own lock.
  std::unique_ptr<raru::Store> store_;
  std::filesystem::path path_;

  // mu_ guards meta_, j_, redo_, refresh_, diverged_, sending_, unsure_, step_,
  // keyed_, inStep_, fresh_ and clientID_, and is held
  // across each local change and its journal entry, never during a network
  // call. Taken before the Store's own lock; never held while taking stMu_.
  mutable std::mutex mu_;
  cloud::Meta meta_;
  Journal j_;
  // Withdrawn operations and server-side undo steps, newest last, in step
  // with the replica's redo list: an entry whose Path is "/undo" stands for
  // an undo done on the service, which Redo answers with "/redo"; one with
  // an empty Path for an undo done on the replica alone, redone alone.
  std::vector<Op> redo_;
  bool refresh_ = true;
  // Set when the service refused an operation whose local effect is still in
  // the replica: until a download replaces it, the replica's undo steps no
  // longer line up with the service's, so an undo is done here alone (a
  // "/undo" would take back some other, accepted change on the service).
  bool diverged_ = false;
  std::optional<sending> sending_;
  // The step being made, written into "journal.json" while it is set.
  std::optional<raru::Json> step_;
  // The service answered with the operation's key: it keeps answers by key,
  // so an operation in doubt is simply sent again.
  bool keyed_ = false;
  // Since the replica last came from the service, every answer agreed with
  // it (ids, one version per edit): the service made the same records as the
  // replica, side effects included.
  bool inStep_ = true;
  // Every Data the replica held since it was last replaced (or opened) that
  // someone may still hold; EditOn accepts only these.
  std::vector<std::weak_ptr<const raru::Data>> fresh_;
  // Set when the operation named by sending_ may have reached the service
  // without its answer reaching us (a lost connection, a crash).
  bool unsure_ = false;
  // client_.ClientID, for Remote without waiting for a running Sync.
  std::string clientID_;

  // syncMu_ makes synchronisations strictly sequential and guards client_.
  // Taken before mu_.
  mutable std::mutex syncMu_;
  Client client_;

  // stMu_ guards status_.
  mutable std::mutex stMu_;
  cloud::Status status_;
};

// Opens the replica at `path`: "<path>: не облачная книга" without a
// "book.json" beside it; the errors of reading "book.json", "journal.json"
// and of opening the book file are returned as they are. The book starts
// with refresh set, an empty status and no callbacks.
[[nodiscard]] raru::Result<std::unique_ptr<Book>> OpenBook(const std::string& path, bool readOnly,
                                                           Client client);

}  // namespace cloud
