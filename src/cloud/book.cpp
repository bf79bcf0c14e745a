/*
 * Keeps a local replica and a journal of operations for the service moving together. A change runs
 * under mu_: the intended operation is written to the journal file, the replica commits, and the
 * finished operation joins the queue with the ids it made. Each commit gives the replica a new
 * step mark, so opening a book can tell whether an interrupted change took place and mend the
 * journal. Undo and Redo withdraw or bring back queued operations, or queue requests of their own,
 * with redo_ following the replica's redo list. Status has its own lock, and callbacks run after
 * the locks are released.
 */
#include "cloud/book.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "cloud/sync.h"
#include "raru/book.h"
#include "raru/cbr.h"
#include "raru/durable_file.h"
#include "raru/inputs.h"
#include "raru/made.h"
#include "raru/tx_input.h"
#include "wire/edits.h"

namespace cloud {

using raru::Id;
using raru::Json;
using raru::Result;

namespace {

// The journal's extension naming the operation on its way to the service.
constexpr const char* kSendingKey = "sending";

// The encoded body, or none when there is no value or it cannot be encoded
// (a text that is not UTF-8, say): the service then refuses the operation,
// which is better than losing the journal.
std::string mustJSON(const std::optional<Json>& body) {
  if (!body) return {};
  try {
    return body->dump();
  } catch (const std::exception&) {
    return {};
  }
}

// Files what a change made into `op`: its own record (the lowest new id of
// op.Kind, unless LocalID is already set), the operations in Made,
// everything else in Also.
void noteMade(Op& op, const raru::Data& after, const raru::HighestIds& before) {
  // Cleared first, so noting the same operation again does not pile up ids.
  op.Made.clear();
  op.Also.clear();
  for (auto& [kind, ids] : raru::MadeSince(after, before)) {
    if (op.Kind == kind) {
      // With Kind "tx", no LocalID and new ids 41, 42, 43, LocalID becomes 41 and Made gets 42 and
      // 43. An operation without a Kind claims no record, so all three would go to Made.
      if (op.LocalID <= 0) op.LocalID = ids.front();
      std::erase(ids, op.LocalID);
    }
    // The operation's own record may have been the only new one; skipping here keeps empty lists
    // out of Also.
    if (ids.empty()) continue;
    if (kind == "tx") {
      op.Made = std::move(ids);
    } else {
      op.Also[kind] = std::move(ids);
    }
  }
}

// The replica's current step mark, or an empty text when it has none yet. Only equality matters: a
// mark that differs from a remembered one means a commit came in between.
std::string stepMark(const raru::Data& d) {
  auto it = d.Props.find(kStepProperty);
  return it == d.Props.end() ? std::string() : it->second;
}

// Encodes through a journal of one operation, so a single operation has exactly the form it has
// inside "ops" and opOf can read it back.
Json opJson(const Op& op) {
  Journal one;
  one.Ops.push_back(op);
  return ToJson(one)["ops"][0];
}

// The reverse of opJson. Gives nothing when the journal reader refuses the value or does not
// return exactly one operation, so callers can skip a damaged record.
std::optional<Op> opOf(const Json& j) {
  auto one = JournalFromJson(Json{{"ops", Json::array({j})}});
  if (!one || one->Ops.size() != 1) return std::nullopt;
  return one->Ops[0];
}

}  // namespace

// A kind without a label comes back unchanged, so a message still has something to show.
std::string kindLabel(std::string_view kind) {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"tx", "операция"},        {"account", "счёт"}, {"folder", "папка"},
      {"currency", "валюта"},    {"rate", "курс"},    {"classifier", "классификатор"},
      {"category", "категория"}, {"series", "серия"}, {"budget", "статья бюджета"},
  };
  auto it = labels.find(kind);
  return it == labels.end() ? std::string(kind) : it->second;
}

// Maps a path segment to the kind name used in Op::Kind and the Created lists; an unknown segment
// gives an empty text.
std::string pluralKind(std::string_view segment) {
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"transactions", "tx"},     {"accounts", "account"}, {"folders", "folder"},
      {"currencies", "currency"}, {"rates", "rate"},       {"classifiers", "classifier"},
      {"categories", "category"}, {"series", "series"},    {"budget", "budget"},
  };
  auto it = kinds.find(segment);
  return it == kinds.end() ? std::string() : it->second;
}

// For a request path, tells which body fields hold ids and of which kind. The match is exact, so a
// path with an id at its end, such as "/accounts/7", finds nothing and gives null. The returned
// pointer is into a static table and stays valid.
const std::map<std::string, std::string, std::less<>>* fieldKinds(std::string_view base) {
  using Fields = std::map<std::string, std::string, std::less<>>;
  static const std::map<std::string, Fields, std::less<>> table = {
      {"/transactions", {{"incAcc", "account"}, {"expAcc", "account"}, {"categories", "category"}}},
      {"/transactions/action", {{"ids", "tx"}}},
      {"/accounts", {{"currency", "currency"}, {"folders", "folder"}}},
      {"/folders", {{"parent", "folder"}}},
      {"/rates", {{"currency1", "currency"}, {"currency2", "currency"}}},
      {"/categories", {{"parent", "category"}}},
      {"/series", {{"id", "series"}, {"accounts", "account"}, {"categories", "category"}}},
      {"/budget/items", {{"parent", "budget"}, {"series", "series"}}},
      {"/budget/limit", {{"item", "budget"}, {"currency", "currency"}}},
  };
  auto it = table.find(base);
  return it == table.end() ? nullptr : &it->second;
}

// --- Opening ---

Book::Book(std::unique_ptr<raru::Store> store, cloud::Meta meta, Journal j, Client client)
    : store_(std::move(store)),
      path_(store_->Path()),
      meta_(std::move(meta)),
      j_(std::move(j)),
      clientID_(client.ClientID),
      client_(std::move(client)) {
  // The data the book opens with counts as fresh from the start, before the first Read.
  fresh_.emplace_back(store_->Current());
}

namespace {
// The Data named by the EditOn running on this thread, and its book.
struct editBasis {
  const Book* book = nullptr;
  const raru::DataPtr* seen = nullptr;
};
// One per thread, so an EditOn on one thread does not make edits on another thread subject to its
// check.
thread_local editBasis basis;
}  // namespace

// Runs `edit` with `seen` as the data its changes are based on; stale() then checks each change of
// this book made on this thread. Only a pointer to `seen` is kept, which is enough because the
// basis is put back before the call returns.
raru::Status Book::EditOn(const raru::DataPtr& seen, const std::function<raru::Status()>& edit) {
  // Copies the old basis before it is overwritten and restores it on every way out, exceptions
  // included, so nested EditOn calls unwind properly.
  struct restore {
    editBasis was;
    ~restore() { basis = was; }
  } r{basis};
  basis = {this, &seen};
  return edit();
}

// Hands the current data to `fn` and remembers it as fresh, so a later EditOn based on it is
// accepted. `fn` runs after mu_ is released and may therefore call methods that take the lock.
raru::Status Book::Read(const raru::ReadFn& fn) {
  raru::DataPtr got;
  {
    // Under mu_, so that no replacement comes between the read and the note.
    std::lock_guard l(mu_);
    auto s = store_->Read([&](const raru::DataPtr& d) -> raru::Status {
      got = d;
      return {};
    });
    if (!s) return s;
    noteFresh();
  }
  return fn(got);
}

// Adds the replica's current data to fresh_, the versions an edit may be based on. The caller
// holds mu_. The entries are weak, so remembering a version does not keep it in memory.
void Book::noteFresh() {
  std::erase_if(fresh_, [](const auto& w) { return w.expired(); });
  raru::DataPtr now = store_->Current();
  for (const auto& w : fresh_) {
    // Neither pointer ordering before the other means both share one owner, that is, the same
    // data. This compares identity without locking the weak pointer.
    if (!w.owner_before(now) && !now.owner_before(w)) return;
  }
  fresh_.emplace_back(now);
}

// Refuses a change whose EditOn basis is not among the fresh versions, with a Conflict error. A
// change made outside EditOn, or under an EditOn of another book, passes unchecked; a null basis
// is refused. Call it under mu_, before anything is written.
raru::Status Book::stale() const {
  if (basis.book != this) return {};
  const raru::DataPtr& seen = *basis.seen;
  if (seen) {
    for (const auto& w : fresh_) {
      if (!w.owner_before(seen) && !seen.owner_before(w)) return {};
    }
  }
  return raru::Fail(kReplacedText, raru::ErrorKind::Conflict);
}

Book::~Book() { (void)store_->Close(); }

// Reads the meta and the journal before opening the replica, then settles what an interrupted run
// left behind: first a change half recorded, then a request whose answer was never handled.
Result<std::unique_ptr<Book>> OpenBook(const std::string& path, bool readOnly, Client client) {
  auto meta = MetaOf(path);
  if (!meta) return std::unexpected(meta.error());
  // The read went well but found no meta, which is an ordinary book and not a failure to read.
  if (!*meta) return raru::Fail(path + ": не облачная книга");
  Json whole;
  auto j = loadJournal(path, &whole);
  if (!j) return std::unexpected(j.error());

  // loadJournal reads the documented keys only; the "sending" mark is ours.
  std::optional<Book::sending> inFlight;
  if (whole.is_object()) {
    auto it = whole.find(kSendingKey);
    if (it != whole.end() && it->is_object() && it->contains("op")) {
      auto one = JournalFromJson(Json{{"ops", Json::array({(*it)["op"]})}});
      int64_t base = 0;
      // The mark is used only when its operation and its base can both be read; "arrived" is
      // optional.
      if (one && one->Ops.size() == 1 && raru::ReadField(*it, "base", base)) {
        inFlight = Book::sending{one->Ops[0], base, std::nullopt};
        if (auto a = it->find("arrived"); a != it->end() && a->is_number_integer()) {
          inFlight->arrived = a->get<int64_t>();
        }
      }
    }
  }

  auto store = raru::Open(path, readOnly);
  if (!store) return std::unexpected(store.error());
  (*store)->SetCommitStep([](raru::Db& tx, const raru::Data&) {
    // Written through the commit's own transaction, so the mark moves exactly when the change is
    // stored. reconcile depends on this.
    return raru::SetProp(tx, kStepProperty, NewClientID());
  });
  std::unique_ptr<Book> b(
      new Book(std::move(*store), std::move(**meta), std::move(*j), std::move(client)));
  if (whole.is_object()) {
    b->keyed_ = whole.value("keyed", false);
    // Must come before the check of the sending mark below: reconcile can remove the last
    // operation, which may also be the first.
    if (auto it = whole.find("step"); it != whole.end() && it->is_object()) b->reconcile(*it);
  }
  // Only a mark that still names the first operation means anything: once
  // the answer was handled the operation left the journal.
  if (inFlight && !b->j_.Ops.empty() && sameOp(b->j_.Ops.front(), inFlight->op)) {
    b->sending_ = std::move(inFlight);
    // The request was under way when the journal was last written, so whether the service applied
    // it is unknown. Undo looks at this flag.
    b->unsure_ = true;
  }
  return b;
}

// Finishes a step that stepAhead recorded but whose closing write never reached the file. If the
// mark still equals "from", the journal was right as it stood. If it moved, say from A to B, the
// replica has the change and the journal must catch up: "pop" drops the last operation, "append"
// queues one.
void Book::reconcile(const Json& step) {
  std::lock_guard l(mu_);
  auto data = store_->Current();
  std::string from;
  (void)raru::ReadField(step, "from", from);
  // The mark did not move: the change never reached the replica.
  if (stepMark(*data) != from) {
    if (auto it = step.find("pop"); it != step.end()) {
      auto op = opOf(*it);
      // Only a last operation that matches the recorded one is dropped, so a journal that does not
      // fit the step loses nothing.
      if (op && !j_.Ops.empty() && sameOp(j_.Ops.back(), *op)) {
        forget(j_.Ops.back());
        j_.Ops.pop_back();
      }
    }
    if (auto it = step.find("append"); it != step.end()) {
      if (auto op = opOf(*it)) {
        // change() writes "before" because the new ids were not known yet; Undo and Redo leave it
        // out, as their operations are already complete. With a highest "tx" id of 40 before and
        // 42 now, an added transaction gets LocalID 41 and Made holds 42.
        if (auto b = step.find("before"); b != step.end() && b->is_object()) {
          raru::HighestIds before;
          for (const auto& [kind, v] : b->items()) {
            if (v.is_number_integer()) before[kind] = v.get<int64_t>();
          }
          noteMade(*op, *data, before);
        }
        queue(std::move(*op));
        // queue has already saved the journal without the step.
        return;
      }
    }
  }
  (void)saveJournal();
}

// --- Journal, under mu_ ---

raru::Status Book::saveJournal() {
  // Writes the documented journal plus the keys OpenBook looks for itself: the request under way,
  // the unfinished step and the "keyed" flag. Each is left out when unset, so saving after step_
  // is reset is what removes a finished step from the file.
  Json j = ToJson(j_);
  if (sending_) {
    Journal one;
    one.Ops.push_back(sending_->op);
    Json op = ToJson(one)["ops"][0];
    j[kSendingKey] = Json{{"op", std::move(op)}, {"base", sending_->base}};
    if (sending_->arrived) j[kSendingKey]["arrived"] = *sending_->arrived;
  }
  if (step_) j["step"] = *step_;
  if (keyed_) j["keyed"] = true;
  return raru::WriteJsonFile(journalPath(path_), j);
}

// Records what is about to happen to the journal, together with the mark the replica has now. It
// must succeed before the replica is touched: callers give up on an error, since a commit without
// this record could not be matched to an operation after a crash.
raru::Status Book::stepAhead(Json step) {
  step["from"] = stepMark(*store_->Current());
  step_ = std::move(step);
  auto s = saveJournal();
  if (!s) {
    // Dropped from memory too, or a later save would write a step that was never begun.
    step_.reset();
    return raru::Wrapf("журнал правок не записан", s.error());
  }
  return {};
}

void Book::diverge() {
  refresh_ = true;
  inStep_ = false;
}

void Book::saveMeta() { (void)cloud::saveMeta(path_, meta_); }

void Book::noteCreated(const std::string& kind, int64_t id) { j_.Created[kind][id] = 0; }

// Lists all records an operation made under Created. Ids of 0 or less are passed over, since an
// edit has no record of its own.
void Book::noteOp(const Op& op) {
  if (!op.Kind.empty() && op.LocalID > 0) noteCreated(op.Kind, op.LocalID);
  for (int64_t m : op.Made) noteCreated("tx", m);
  for (const auto& [kind, ids] : op.Also) {
    for (int64_t m : ids) noteCreated(kind, m);
  }
}

// Appends a finished operation and closes its step: step_ is reset before the save, so one write
// both adds the operation and removes the step. A key already given is kept, so an operation
// recovered by reconcile keeps its identity.
void Book::queue(Op op) {
  if (op.Key.empty()) op.Key = NewClientID();
  noteOp(op);
  step_.reset();
  j_.Ops.push_back(std::move(op));
  // A new change ends the chance to redo. Redo appends to the journal itself rather than through
  // here, as it must keep the rest of the list.
  redo_.clear();
  // Not reported: the journal in memory stays authoritative and reaches the
  // file with the next successful write.
  (void)saveJournal();
}

// Undoes noteOp for a withdrawn operation. Ids that are not listed are ignored, and a kind left
// without ids is removed altogether.
void Book::forget(const Op& op) {
  auto drop = [&](const std::string& kind, int64_t id) {
    auto it = j_.Created.find(kind);
    if (it == j_.Created.end()) return;
    it->second.erase(id);
    if (it->second.empty()) j_.Created.erase(it);
  };
  if (!op.Kind.empty()) drop(op.Kind, op.LocalID);
  for (int64_t m : op.Made) drop("tx", m);
  for (const auto& [kind, ids] : op.Also) {
    for (int64_t m : ids) drop(kind, m);
  }
}

// --- Status ---

void Book::setStatus(const std::function<void(cloud::Status&)>& change, bool notify) {
  // Takes mu_ for the count and stMu_ for the status one after the other, never both. Callers must
  // not hold mu_. A null `change` just brings Pending up to date.
  int pending;
  {
    std::lock_guard l(mu_);
    pending = static_cast<int>(j_.Ops.size());
  }
  cloud::Status copy;
  {
    std::lock_guard l(stMu_);
    if (change) change(status_);
    status_.Pending = pending;
    copy = status_;
  }
  // Works on a copy with no lock held here, so the callback may call Status() itself.
  if (notify && OnStatus) OnStatus(copy);
}

void Book::notifyStatus() {
  if (!OnStatus) return;
  OnStatus(Status());
}

// Call it only after releasing mu_, which setStatus takes.
void Book::dirty() {
  setStatus(nullptr);
  if (OnDirty) OnDirty();
}

cloud::Meta Book::Meta() const {
  std::lock_guard l(mu_);
  return meta_;
}

cloud::Status Book::Status() const {
  std::lock_guard l(stMu_);
  return status_;
}

std::vector<std::string> Book::TakeFailed() {
  std::lock_guard l(stMu_);
  // Empties the list while reading it, so each failure is handed out once.
  return std::exchange(status_.Failed, {});
}

Journal Book::JournalCopy() const {
  std::lock_guard l(mu_);
  return j_;
}

bool Book::NeedsRefresh() const {
  std::lock_guard l(mu_);
  return refresh_;
}

void Book::SetClient(Client client) {
  // syncMu_ is taken before mu_ and held until client_ is replaced; clientID_ is guarded by mu_
  // and is copied before `client` is moved away. Keep this order of locks elsewhere.
  std::lock_guard l(syncMu_);
  {
    std::lock_guard m(mu_);
    clientID_ = client.ClientID;
  }
  client_ = std::move(client);
}

// --- Wrapping the Store's mutations ---

Result<Id> Book::change(Op op, const std::function<Result<Id>()>& local) {
  Result<Id> r;
  {
    std::lock_guard l(mu_);
    if (auto s = stale(); !s) return std::unexpected(s.error());
    // A read-only replica refuses every change; nothing to write ahead.
    if (store_->ReadOnly()) return local();
    // Taken before `local` runs, as ids above these are how noteMade recognises new records.
    auto before = raru::Highest(*store_->Current());
    // Set before the step is written, so an operation recovered after a crash carries the same key
    // as one queued normally.
    op.Key = NewClientID();
    Json ahead = Json::object();
    ahead["append"] = opJson(op);
    ahead["before"] = before;
    if (auto s = stepAhead(std::move(ahead)); !s) return std::unexpected(s.error());
    r = local();
    if (r) {
      // Only a create has a Kind; for an edit the returned id is just a filler and must not be
      // noted as a new record.
      if (!op.Kind.empty()) op.LocalID = *r;
      noteMade(op, *store_->Current(), before);
      queue(std::move(op));
      noteFresh();
    } else {
      // The replica refused the change, so the step is withdrawn and the file rewritten without
      // it. redo_ is left as it was.
      step_.reset();
      (void)saveJournal();
    }
  }
  if (r) dirty();
  return r;
}

// Journals a change that has no new record of its own. Kind stays empty, so whatever records the
// change still makes are filed under Made or Also.
raru::Status Book::edit(const char* label, const char* method, std::string path,
                        const std::optional<Json>& body,
                        const std::function<raru::Status()>& local) {
  auto r = change(Op{method, std::move(path), mustJSON(body), label, {}, 0, {}, {}, {}},
                  [&]() -> Result<Id> {
                    if (auto s = local(); !s) return std::unexpected(s.error());
                    return Id{0};
                  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// Journals a change that makes one record of `kind`; the id `local` returns becomes the
// operation's LocalID.
Result<Id> Book::create(const char* label, const char* path, const char* kind,
                        const std::optional<Json>& body, const std::function<Result<Id>()>& local) {
  return change(Op{"POST", path, mustJSON(body), label, kind, 0, {}, {}, {}}, local);
}

// These actions share one path, and the action's name and the ids travel in the body, so a change
// to many transactions is a single operation.
raru::Status Book::txAction(const char* label, const char* action, const std::vector<Id>& ids,
                            const std::function<raru::Status()>& local) {
  return edit(label, "POST", "/transactions/action", wire::ToJson(wire::TxAction{action, ids}),
              local);
}

static std::string idPath(const char* base, Id id) {
  return std::string(base) + "/" + std::to_string(id);
}

Result<Id> Book::AddTx(const raru::TxInput& in) {
  return create("Добавить операцию", "/transactions", "tx", raru::ToJson(in),
                [&] { return store_->AddTx(in); });
}
raru::Status Book::UpdateTx(Id id, const raru::TxInput& in) {
  return edit("Изменить операцию", "PUT", idPath("/transactions", id), raru::ToJson(in),
              [&] { return store_->UpdateTx(id, in); });
}
raru::Status Book::DeleteTxs(const std::vector<Id>& ids) {
  return txAction("Удалить операции", "delete", ids, [&] { return store_->DeleteTxs(ids); });
}
raru::Status Book::SetLocked(const std::vector<Id>& ids, bool locked) {
  // The flag becomes the name of the action here, while the replica gets the flag itself; both
  // must mean the same.
  return txAction("Блокировка операций", locked ? "lock" : "unlock", ids,
                  [&] { return store_->SetLocked(ids, locked); });
}
raru::Status Book::SetExecuted(const std::vector<Id>& ids, bool executed) {
  return txAction("Выполнение операций", executed ? "execute" : "unexecute", ids,
                  [&] { return store_->SetExecuted(ids, executed); });
}

// The copies are new transactions of an operation without a Kind, so all their ids end up in Made.
raru::Status Book::Duplicate(const std::vector<Id>& ids, bool keepDates) {
  return txAction("Дублировать операции", keepDates ? "duplicate-keep" : "duplicate", ids,
                  [&] { return store_->Duplicate(ids, keepDates); });
}

Result<Id> Book::AddAccount(const raru::AccountInput& in) {
  return create("Добавить счёт", "/accounts", "account", raru::ToJson(in),
                [&] { return store_->AddAccount(in); });
}
raru::Status Book::UpdateAccount(Id id, const raru::AccountInput& in) {
  return edit("Изменить счёт", "PUT", idPath("/accounts", id), raru::ToJson(in),
              [&] { return store_->UpdateAccount(id, in); });
}
raru::Status Book::DeleteAccount(Id id) {
  // A delete has no body: the id is in the path and the journal stores an empty text.
  return edit("Удалить счёт", "DELETE", idPath("/accounts", id), std::nullopt,
              [&] { return store_->DeleteAccount(id); });
}
Result<Id> Book::AddFolder(const raru::FolderInput& in) {
  return create("Добавить папку", "/folders", "folder", raru::ToJson(in),
                [&] { return store_->AddFolder(in); });
}
raru::Status Book::UpdateFolder(Id id, const raru::FolderInput& in) {
  return edit("Изменить папку", "PUT", idPath("/folders", id), raru::ToJson(in),
              [&] { return store_->UpdateFolder(id, in); });
}
raru::Status Book::DeleteFolder(Id id) {
  return edit("Удалить папку", "DELETE", idPath("/folders", id), std::nullopt,
              [&] { return store_->DeleteFolder(id); });
}
Result<Id> Book::AddCurrency(const raru::CurrencyInput& in) {
  return create("Добавить валюту", "/currencies", "currency", raru::ToJson(in),
                [&] { return store_->AddCurrency(in); });
}
raru::Status Book::UpdateCurrency(Id id, const raru::CurrencyInput& in) {
  return edit("Изменить валюту", "PUT", idPath("/currencies", id), raru::ToJson(in),
              [&] { return store_->UpdateCurrency(id, in); });
}
raru::Status Book::DeleteCurrency(Id id) {
  return edit("Удалить валюту", "DELETE", idPath("/currencies", id), std::nullopt,
              [&] { return store_->DeleteCurrency(id); });
}
Result<Id> Book::AddRate(const raru::RateInput& in) {
  return create("Добавить курс", "/rates", "rate", raru::ToJson(in),
                [&] { return store_->AddRate(in); });
}
raru::Status Book::UpdateRate(Id id, const raru::RateInput& in) {
  return edit("Изменить курс", "PUT", idPath("/rates", id), raru::ToJson(in),
              [&] { return store_->UpdateRate(id, in); });
}
raru::Status Book::DeleteRate(Id id) {
  return edit("Удалить курс", "DELETE", idPath("/rates", id), std::nullopt,
              [&] { return store_->DeleteRate(id); });
}
Result<Id> Book::AddCategory(const raru::CategoryInput& in) {
  return create("Добавить категорию", "/categories", "category", raru::ToJson(in),
                [&] { return store_->AddCategory(in); });
}
raru::Status Book::UpdateCategory(Id id, const raru::CategoryInput& in) {
  return edit("Изменить категорию", "PUT", idPath("/categories", id), raru::ToJson(in),
              [&] { return store_->UpdateCategory(id, in); });
}
raru::Status Book::DeleteCategory(Id id) {
  return edit("Удалить категорию", "DELETE", idPath("/categories", id), std::nullopt,
              [&] { return store_->DeleteCategory(id); });
}
Result<Id> Book::AddClassifier(const raru::ClassifierInput& in) {
  return create("Добавить классификатор", "/classifiers", "classifier", raru::ToJson(in),
                [&] { return store_->AddClassifier(in); });
}
raru::Status Book::RenameClassifier(Id id, const raru::ClassifierInput& in) {
  return edit("Изменить классификатор", "PUT", idPath("/classifiers", id), raru::ToJson(in),
              [&] { return store_->RenameClassifier(id, in); });
}
raru::Status Book::DeleteClassifier(Id id) {
  return edit("Удалить классификатор", "DELETE", idPath("/classifiers", id), std::nullopt,
              [&] { return store_->DeleteClassifier(id); });
}

// ID 0 means a new series. An existing one is sent to the same path with POST, its ID in the body,
// but goes through edit() so that it is not listed as created.
Result<Id> Book::SaveSeries(const raru::Series& s) {
  if (s.ID == 0) {
    return create("Добавить серию", "/series", "series", raru::ToJson(s),
                  [&] { return store_->SaveSeries(s); });
  }
  // edit() reports only success or failure, so the id is carried out through this variable. It is
  // read only after a success, when the lambda has set it.
  Result<Id> id;
  auto r = edit("Изменить серию", "POST", "/series", raru::ToJson(s), [&]() -> raru::Status {
    id = store_->SaveSeries(s);
    if (!id) return std::unexpected(id.error());
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return id;
}
raru::Status Book::DeleteSeries(Id id) {
  return edit("Удалить серию", "DELETE", idPath("/series", id), std::nullopt,
              [&] { return store_->DeleteSeries(id); });
}

// Id 0 creates an item; any other id is edited with PUT and the id in the path, as the input does
// not carry it.
Result<Id> Book::SaveBudgetItem(Id id, const raru::BudgetItemInput& in) {
  if (id == 0) {
    return create("Добавить статью бюджета", "/budget/items", "budget", raru::ToJson(in),
                  [&] { return store_->SaveBudgetItem(0, in); });
  }
  Result<Id> got;
  auto r = edit("Изменить статью бюджета", "PUT", idPath("/budget/items", id), raru::ToJson(in),
                [&]() -> raru::Status {
                  got = store_->SaveBudgetItem(id, in);
                  if (!got) return std::unexpected(got.error());
                  return {};
                });
  if (!r) return std::unexpected(r.error());
  return got;
}
raru::Status Book::DeleteBudgetItem(Id id) {
  return edit("Удалить статью бюджета", "DELETE", idPath("/budget/items", id), std::nullopt,
              [&] { return store_->DeleteBudgetItem(id); });
}
raru::Status Book::SetLimit(const raru::LimitInput& in) {
  return edit("Изменить лимит бюджета", "PUT", "/budget/limit", raru::ToJson(in),
              [&] { return store_->SetLimit(in); });
}
raru::Status Book::SaveSettings(const raru::Settings& s) {
  return edit("Настройки базы данных", "PUT", "/settings", raru::ToJson(s),
              [&] { return store_->SaveSettings(s); });
}

Result<int> Book::ImportRates(const raru::CurrencyInput& base,
                              const std::vector<raru::FetchedRate>& rates) {
  // Filled by the lambda with the replica's own count, since edit() cannot return it.
  Result<int> n;
  auto r = edit("Загрузить курсы", "POST", "/rates/import",
                wire::ToJson(wire::RatesImport{base, rates}), [&]() -> raru::Status {
                  n = store_->ImportRates(base, rates);
                  if (!n) return std::unexpected(n.error());
                  return {};
                });
  if (!r) return std::unexpected(r.error());
  return n;
}

// --- Undo and redo ---

raru::Status Book::Undo() {
  // Goes one of three ways. If the last queued operation is a change, it is withdrawn: A, B
  // becomes A, and B moves to redo_. Otherwise, on a diverged book, the undo stays local.
  // Otherwise an "/undo" request is queued, so undoing with an empty journal leaves "/undo" there.
  raru::Status r;
  {
    std::lock_guard l(mu_);
    if (auto s = stale(); !s) return s;
    bool unsent = !j_.Ops.empty() && j_.Ops.back().Path != "/undo" && j_.Ops.back().Path != "/redo";
    Op step{"POST", "/undo", "", "Отменить", {}, 0, {}, {}, NewClientID()};
    // A step is written only when the replica can undo something and the journal will change with
    // it; a local-only undo leaves the journal alone.
    bool ahead =
        !store_->ReadOnly() && !store_->UndoLabels().undo.empty() && (unsent || !diverged_);
    if (ahead) {
      Json a = Json::object();
      if (unsent) {
        a["pop"] = opJson(j_.Ops.back());
      } else {
        a["append"] = opJson(step);
      }
      if (auto s = stepAhead(std::move(a)); !s) return s;
    }
    // A change the service has is undone there without giving its ids
    // again, and so here, to stay in step; one it never saw gives them back.
    store_->KeepCountersOnUndo(!unsent);
    r = store_->Undo();
    step_.reset();
    if (r && unsent) {
      // Taken out only after the replica has undone the change, so a failure leaves the operation
      // queued.
      Op op = std::move(j_.Ops.back());
      j_.Ops.pop_back();
      // The service may hold it already; only its own copy can tell. The
      // mark stays: a Redo brings back this very operation, with its key,
      // which must then be asked about rather than applied a second time.
      if (unsure_ && sending_ && sameOp(sending_->op, op)) diverge();
      forget(op);
      redo_.push_back(std::move(op));
    } else if (r && diverged_) {
      // An operation with an empty Path marks a local-only undo; Redo recognises it by that.
      redo_.push_back(Op{});
    } else if (r) {
      j_.Ops.push_back(step);
      // Keeps redo_ in step with the replica's redo list, so a later Redo
      // answers this undo and not an older withdrawn change.
      redo_.push_back(std::move(step));
    }
    // Also needed when the undo failed after a step was written, to take that step out of the
    // file.
    if (ahead || r) (void)saveJournal();
    if (r) noteFresh();
  }
  dirty();
  return r;
}

raru::Status Book::Redo() {
  raru::Status r;
  {
    std::lock_guard l(mu_);
    if (auto s = stale(); !s) return s;
    // The top of redo_ says what the last undo did: an empty Path was local only, "/undo" was a
    // request, and anything else is a withdrawn change. With redo_ empty a "/redo" request is
    // used.
    bool localOnly = !redo_.empty() && redo_.back().Path.empty();
    bool withdrawn = !redo_.empty() && !localOnly && redo_.back().Path != "/undo";
    // A withdrawn change is copied whole, with its key and ids, so its step needs no "before". It
    // stays in redo_ until the replica has redone it.
    Op next = withdrawn ? redo_.back()
                        : Op{"POST", "/redo", "", "Повторить", {}, 0, {}, {}, NewClientID()};
    bool ahead = !localOnly && !store_->ReadOnly() && !store_->UndoLabels().redo.empty();
    if (ahead) {
      Json a = Json::object();
      a["append"] = opJson(next);
      if (auto s = stepAhead(std::move(a)); !s) return s;
    }
    store_->KeepCountersOnUndo(!withdrawn);
    r = store_->Redo();
    step_.reset();
    if (r && localOnly) {
      redo_.pop_back();
    } else if (r) {
      // The replica can have something to redo while redo_ is empty, for instance after reopening
      // the book.
      if (!redo_.empty()) redo_.pop_back();
      // Lists again the ids that forget() dropped when the change was withdrawn; for a "/redo"
      // request there are none.
      noteOp(next);
      j_.Ops.push_back(std::move(next));
    }
    if (ahead || (r && !localOnly)) (void)saveJournal();
    if (r) noteFresh();
  }
  dirty();
  return r;
}

}  // namespace cloud
