// The per-book edits of the service: each request is one Store::Mutate on the
// service's copy of the book, running the ledger core's own mutation
// functions, with the book's new version written in the same transaction.
#include "wire/edits.h"

#include <cstdio>
#include <ctime>

#include "raru/accounts.h"
#include "raru/book.h"
#include "raru/cbr.h"
#include "raru/classes.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/made.h"
#include "raru/ops.h"
#include "raru/store.h"
#include "raru/tx_input.h"
#include "server/backups.h"
#include "server/service.h"

namespace skyfold {

namespace fs = std::filesystem;
using raru::Fail;
using raru::Id;
using raru::Json;
using raru::Result;
using raru::Status;

namespace {

// Whole seconds, so two edits within one second carry the same Updated; only Version tells them
// apart.
int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// The ledger names its files; a client has no business with our paths.
std::string hidePath(std::string text, const std::string& path) {
  // Starts again from the front after each replacement, so a path named twice goes twice. The path
  // must not be empty: an empty one would be found at 0 for ever.
  for (size_t at; (at = text.find(path)) != std::string::npos;) {
    text.replace(at, path.size(), "книга");
  }
  return text;
}

// The size is checked before parsing, so an oversized body costs no parse; a body of exactly
// `limit` bytes still passes. An array or a bare value is refused like broken JSON, because the
// readers in editRoute are handed an object.
Result<Json> objectBody(const std::string& body, int64_t limit) {
  if (static_cast<int64_t>(body.size()) > limit) return Fail("слишком большой запрос");
  auto j = raru::ParseJson(body);
  if (!j || !j->is_object()) return Fail("неверный JSON в запросе: ожидается объект");
  return j;
}

// A mutation that makes nothing, as an EditFn.
template <class F>
auto none(F f) {
  // f is copied, but what f itself captured by reference is not. The routes may pass references to
  // their locals because applyEdit is done with the function before they return.
  return [f](raru::Db& tx, const raru::Data& d) -> Result<Id> {
    Status s = f(tx, d);
    if (!s) return std::unexpected(s.error());
    // 0 stands for "no record". applyEdit puts the id in its reply only when `creates` is true, so
    // this value does not reach a client.
    return Id{0};
  };
}

}  // namespace

// --- Version and the open books ---

std::optional<int64_t> Service::versionIn(const raru::Data& data) {
  // nullopt means either that the property is missing or that parseID rejects its text; storeOf
  // treats both as a file without a version.
  auto it = data.Props.find(kVersionProperty);
  if (it == data.Props.end()) return std::nullopt;
  auto v = parseID(it->second);
  return v;
}

// Writes the number in a transaction of its own, outside Store::Mutate, for the cases where the
// content is already in the file and only its number is wrong: after opening and after an undo or
// redo. The inner block ends the transaction object's life before the reload.
Status Service::writeVersion(raru::Store& store, int64_t version) {
  raru::Db* db = store.db();
  if (db == nullptr) return Fail("база данных закрыта");
  {
    auto tx = raru::Transaction::Begin(*db);
    if (!tx) return std::unexpected(tx.error());
    if (auto s = raru::SetProp(*db, kVersionProperty, std::to_string(version)); !s) return s;
    if (auto s = tx->Commit(); !s) return s;
  }
  // Takes in the new file stamp: the Store would otherwise see another
  // program's change and drop its history.
  return store.reload();
}

// Opens the book on first use and keeps it in the slot. Opening is also where the index's number
// and the file's are reconciled. With 7 in the index: a file with 9 gives 9, a file with none
// gives 7, a file with 5 gives 8.
Result<raru::Store*> Service::storeOf(bookSlot& slot, BookRecord& book) {
  if (slot.store) return slot.store.get();
  const std::string path = bookFile(book.ID).string();
  auto opened = raru::Open(path, false);
  if (!opened) return Fail(hidePath(opened.error().Text(), path));
  raru::Store& s = **opened;
  s.KeepCountersOnUndo(true);
  auto inFile = versionIn(*s.Current());
  int64_t want;
  if (!inFile) {
    // Written before the version was kept in the file.
    want = book.Version;
  } else if (*inFile >= book.Version) {
    // The index lags the file by the edit whose index write a crash cut off.
    want = *inFile;
  } else {
    // An undo or redo restored an older file and the crash came before its
    // version was written: that content gets a number never given before.
    want = book.Version + 1;
  }
  // Skipped when the file already has the right number, as when it was ahead of the index; then
  // only the record below changes.
  if (!inFile || *inFile != want) {
    if (auto w = writeVersion(s, want); !w) return Fail(hidePath(w.error().Text(), path));
  }
  // Comes after the file write, so a failure there leaves the record as it was and the next
  // attempt decides from the same numbers.
  if (want != book.Version) {
    book.Version = want;
    book.Updated = now();
    publish(book);
  }
  // Filled in last: any failure above leaves the slot empty, and the next request opens the book
  // and compares the versions anew.
  slot.store = std::move(*opened);
  return slot.store.get();
}

// Does nothing on an empty slot. The next storeOf opens the file again and settles the version
// from what it finds there.
void Service::dropStore(bookSlot& slot) {
  if (!slot.store) return;
  (void)slot.store->Close();
  slot.store.reset();
}

void Service::pruneBackupsOf(bookSlot& slot, int64_t id) {
  std::string today = raru::TodayLocal();
  // At most one pruning per slot and local day. The day is noted before the work and its result is
  // ignored, so a failed pruning waits for the next day rather than burdening each edit.
  if (slot.pruned == today) return;
  slot.pruned = today;
  (void)PruneBackups(bookFile(id), today);
}

// --- Applying one edit ---

Reply Service::applyEdit(bookSlot& slot, BookRecord& book, const Request& req,
                         const std::string& label, bool creates, const EditFn& fn) {
  // The common path of the edits: open the book, run `fn` and the version write in one Mutate,
  // then bring the record up to date. It relies on no other request changing this slot or record
  // meanwhile, as `next` is computed before the Mutate and stored after it.
  auto store = storeOf(slot, book);
  if (!store) return ErrorReply(500, "книга недоступна: " + store.error().Text());
  const int64_t next = book.Version + 1;
  Id made = 0;
  bool ran = false;
  raru::HighestIds before;
  auto st = (*store)->Mutate(label, [&](raru::Db& tx, const raru::Data& data) -> Status {
    // Taken inside the mutation, from the very data `fn` is about to change, so that MadeSince can
    // later tell the new records from those already there.
    before = raru::Highest(data);
    auto r = fn(tx, data);
    if (!r) return std::unexpected(r.error());
    made = *r;
    // Set only once `fn` has succeeded. If it refused, the new version was never written, and the
    // failure branch need not look at the file.
    ran = true;
    return raru::SetProp(tx, kVersionProperty, std::to_string(next));
  });
  if (!st) {
    // Mutate also fails when the change was committed but reading the book
    // back was not; the file then carries the new version, and the edit
    // counts, or a retry would apply it twice.
    bool committed = false;
    // Reads the file back to learn which side of the commit the failure fell on. With the record
    // at 7, `next` is 8: a file holding 8 was committed and the edit goes on as a success, one
    // still holding 7 was not and the error is returned.
    if (ran) {
      if (auto again = (*store)->reload(); again) {
        auto v = versionIn(*(*store)->Current());
        committed = v && *v == next;
      } else {
        // The outcome cannot be known here, so the record keeps its old number. Dropping the store
        // makes the next request reopen the file, where storeOf takes over the newer version if
        // the edit did get in.
        dropStore(slot);
        return ErrorReply(
            500, "книга недоступна: " + hidePath(again.error().Text(), bookFile(book.ID).string()));
      }
    }
    if (!committed) {
      // Busy may pass, so it gets 503; another failure is reported as 422, a request the book
      // would not take.
      int status = st.error().Is(raru::ErrorKind::Busy) ? 503 : 422;
      return ErrorReply(status, hidePath(st.error().Text(), bookFile(book.ID).string()));
    }
  }
  // Moved on only now that the file is known to hold `next`; raised earlier, a refused edit would
  // leave the record ahead of its file.
  book.Version = next;
  book.Updated = now();
  changed(book, req);
  pruneBackupsOf(slot, book.ID);
  publish(book);
  // The made id is reported only for routes that create; the others answer with an object that is
  // empty unless the edit made records.
  Json out = creates ? wire::CreatedJson(made) : Json::object();
  // Every record the edit made, side effects included, so that a client
  // whose ids differ can pair its own with them.
  if (auto news = raru::MadeSince(*(*store)->Current(), before); !news.empty()) out["made"] = news;
  return JsonReply(200, out);
}

Reply Service::historyStep(bookSlot& slot, BookRecord& book, const Request& req, bool undo) {
  auto store = storeOf(slot, book);
  if (!store) return ErrorReply(500, "книга недоступна: " + store.error().Text());
  // Undo and Redo put back older content together with its older version property, which is why
  // the version is not written in the same transaction here, as applyEdit does.
  auto st = undo ? (*store)->Undo() : (*store)->Redo();
  if (!st) {
    // A step that fails for a reason other than Busy answers 409: the request is well formed but
    // does not fit the book's present state.
    int status = st.error().Is(raru::ErrorKind::Busy) ? 503 : 409;
    return ErrorReply(status, hidePath(st.error().Text(), bookFile(book.ID).string()));
  }
  // The restored file carries the version it had then; the content is new
  // to the clients, so it gets the next number.
  book.Version++;
  // Example: the record is at 9 and the undo restores content numbered 8. Clients get 10, never 8
  // again. If writing 10 fails, the next edit takes 11, and so does a reopening that finds 8 in
  // the file against 10 in the record.
  book.Updated = now();
  // A failure is only logged and the reply stays 200, since the step itself has already happened;
  // an error would invite the client to repeat it and go one step too far.
  if (auto w = writeVersion(**store, book.Version); !w) {
    // The index keeps the number given, so the file's older one is never
    // reused: the next edit or the next start writes it again.
    std::fprintf(stderr, "skyfold-server: книга %lld: %s\n", static_cast<long long>(book.ID),
                 w.error().Text().c_str());
  }
  changed(book, req);
  publish(book);
  return JsonReply(200, Json::object());
}

// Reads without making an edit, though the first call on a closed book may still renumber it
// through storeOf.
Reply Service::state(bookSlot& slot, BookRecord& book) {
  auto store = storeOf(slot, book);
  if (!store) return ErrorReply(500, "книга недоступна: " + store.error().Text());
  Json list = Json::array();
  for (const auto& c : (*store)->Current()->Classifiers) list.push_back(raru::ToJson(c));
  Json out = Json::object();
  out["classifiers"] = std::move(list);
  return JsonReply(200, out);
}

// --- Routing ---

Reply Service::editRoute(bookSlot& slot, BookRecord& book, std::string_view rest,
                         const Request& req) {
  // These addresses take no id and no JSON body, so they are settled before the path is split and
  // the body parsed.
  if (rest == "/state") {
    if (req.Method != "GET") return methodNotAllowed("GET");
    return state(slot, book);
  }
  if (rest == "/undo" || rest == "/redo") {
    if (req.Method != "POST") return methodNotAllowed("POST");
    return historyStep(slot, book, req, rest == "/undo");
  }

  // "/accounts/12" → base "/accounts", id 12; "/transactions/action" stays whole.
  std::string_view base = rest;
  std::optional<Id> id;
  // Only a last part made wholly of digits is cut off: "/budget/items/5" gives "/budget/items" and
  // 5. "/accounts/" has an empty tail and stays whole, so it matches no base and ends in the final
  // 404. A slash at position 0 is not split, which keeps the base from becoming empty.
  if (size_t slash = rest.rfind('/'); slash != std::string_view::npos && slash > 0) {
    std::string_view tail = rest.substr(slash + 1);
    bool digits = !tail.empty();
    for (char c : tail) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      id = parseID(tail);
      // Digits that parseID still rejects cannot name a record, hence 404 and not 400.
      if (!id) return ErrorReply(404, "запись не найдена");
      base = rest.substr(0, slash);
    }
  }
  const std::string& m = req.Method;
  // An import of rates brings many values in one body, so it alone gets the book-sized limit.
  const int64_t limit = base == "/rates/import" ? opts_.MaxBookBytes : opts_.MaxJsonBytes;
  // The body is parsed before the route is known, but an error is only kept here. It surfaces in
  // BODY_AS, so a wrong address or method is answered 404 or 405 even when the body is broken too.
  Result<Json> parsed = Json::object();
  bool wantsBody = m == "POST" || m == "PUT";
  if (wantsBody) parsed = objectBody(req.Body, limit);
  // An input of type T read from the body, or the 400 refusal.
  auto bad = [](const raru::Error& e) { return ErrorReply(400, "неверный запрос: " + e.Text()); };
  auto edit = [&](const char* label, bool creates, const EditFn& fn) {
    return applyEdit(slot, book, req, label, creates, fn);
  };
// A macro because it must return from editRoute itself. It expands to several statements and
// declares `var` in the enclosing scope, so it needs a block of its own and cannot follow a bare
// `if`.
#define BODY_AS(var, reader)                                  \
  if (!parsed) return ErrorReply(400, parsed.error().Text()); \
  auto var = reader(*parsed);                                 \
  if (!var) return bad(var.error())

  // The six collections that take POST base, PUT base/{id}, DELETE base/{id}.
  if (base == "/transactions") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::TxInputFromJson);
      return edit("Добавить операцию", true,
                  [&](raru::Db& tx, const raru::Data& d) { return raru::addTx(tx, d, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::TxInputFromJson);
      return edit("Изменить операцию", false, none([&](raru::Db& tx, const raru::Data& d) {
                    return raru::updateTx(tx, d, *id, *in);
                  }));
    }
    // No DELETE is offered for a single operation: deleting goes through "/transactions/action",
    // which takes a list of ids.
    return methodNotAllowed(id ? "PUT" : "POST");
  }
  if (base == "/transactions/action") {
    // "/transactions/action/5" is split to this base as well, so the id has to be refused here.
    if (id) return ErrorReply(404, "нет такого адреса");
    if (m != "POST") return methodNotAllowed("POST");
    BODY_AS(act, wire::TxActionFromJson);
    // Both names refer into `act`, which outlives the edits below. The whole list of ids is
    // handled in one Mutate, so it raises the version by one, however long it is.
    const std::string& action = act->Action;
    const std::vector<Id>& ids = act->IDs;
    using D = const raru::Data;
    if (action == "delete") {
      return edit("Удалить операции", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteTxs(tx, d, ids); }));
    }
    if (action == "lock" || action == "unlock") {
      bool on = action == "lock";
      return edit("Изменить блокировку", false,
                  none([&](raru::Db& tx, D& d) { return raru::setLocked(tx, d, ids, on); }));
    }
    if (action == "execute" || action == "unexecute") {
      bool on = action == "execute";
      return edit("Выполнить операции", false,
                  none([&](raru::Db& tx, D& d) { return raru::setExecuted(tx, d, ids, on); }));
    }
    if (action == "duplicate" || action == "duplicate-keep") {
      // Run as an edit that creates nothing, since one id could not describe several copies; the
      // client finds them under "made" in the reply.
      bool keep = action == "duplicate-keep";
      return edit("Дублировать операции", false,
                  none([&](raru::Db& tx, D& d) { return raru::duplicateTxs(tx, d, ids, keep); }));
    }
    return ErrorReply(400, "неизвестное действие: " + action);
  }

  using D = const raru::Data;
  if (base == "/accounts") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::AccountInputFromJson);
      return edit("Добавить счёт", true,
                  [&](raru::Db& tx, D& d) { return raru::addAccount(tx, d, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::AccountInputFromJson);
      return edit("Изменить счёт", false,
                  none([&](raru::Db& tx, D& d) { return raru::updateAccount(tx, d, *id, *in); }));
    }
    if (id && m == "DELETE") {
      return edit("Удалить счёт", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteAccount(tx, d, *id); }));
    }
    // The allowed methods depend on the address: a GET of "/accounts/12" is told "PUT, DELETE", a
    // GET of "/accounts" is told "POST".
    return methodNotAllowed(id ? "PUT, DELETE" : "POST");
  }
  if (base == "/folders") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::FolderInputFromJson);
      return edit("Добавить папку счетов", true,
                  [&](raru::Db& tx, D& d) { return raru::addFolder(tx, d, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::FolderInputFromJson);
      return edit("Изменить папку счетов", false,
                  none([&](raru::Db& tx, D& d) { return raru::updateFolder(tx, d, *id, *in); }));
    }
    if (id && m == "DELETE") {
      return edit("Удалить папку счетов", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteFolder(tx, d, *id); }));
    }
    return methodNotAllowed(id ? "PUT, DELETE" : "POST");
  }
  if (base == "/currencies") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::CurrencyInputFromJson);
      return edit("Добавить валюту", true,
                  [&](raru::Db& tx, D& d) { return raru::addCurrency(tx, d, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::CurrencyInputFromJson);
      return edit("Изменить валюту", false,
                  none([&](raru::Db& tx, D& d) { return raru::updateCurrency(tx, d, *id, *in); }));
    }
    if (id && m == "DELETE") {
      return edit("Удалить валюту", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteCurrency(tx, d, *id); }));
    }
    return methodNotAllowed(id ? "PUT, DELETE" : "POST");
  }
  if (base == "/rates") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::RateInputFromJson);
      // nullopt asks putRate for a new rate; the PUT below passes the id of the one to change.
      return edit("Добавить курс валют", true,
                  [&](raru::Db& tx, D& d) { return raru::putRate(tx, d, std::nullopt, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::RateInputFromJson);
      // Written out instead of using none(), because putRate returns a value and not a Status; the
      // value is dropped, as the client already knows the id.
      return edit("Изменить курс валют", false, [&](raru::Db& tx, D& d) -> Result<Id> {
        auto r = raru::putRate(tx, d, *id, *in);
        if (!r) return std::unexpected(r.error());
        return Id{0};
      });
    }
    if (id && m == "DELETE") {
      return edit("Удалить курс валют", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteRate(tx, d, *id); }));
    }
    return methodNotAllowed(id ? "PUT, DELETE" : "POST");
  }
  if (base == "/rates/import") {
    if (id) return ErrorReply(404, "нет такого адреса");
    if (m != "POST") return methodNotAllowed("POST");
    BODY_AS(in, wire::RatesImportFromJson);
    // All the rates go in with one Mutate: a failure refuses the whole import, and a success
    // counts as one new version.
    return edit("Загрузить курсы валют", false, [&](raru::Db& tx, D& d) -> Result<Id> {
      auto n = raru::importRates(tx, d, in->Base, in->Rates);
      if (!n) return std::unexpected(n.error());
      return Id{0};
    });
  }
  if (base == "/categories") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::CategoryInputFromJson);
      return edit("Добавить категорию", true,
                  [&](raru::Db& tx, D& d) { return raru::addCategory(tx, d, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::CategoryInputFromJson);
      return edit("Изменить категорию", false,
                  none([&](raru::Db& tx, D& d) { return raru::updateCategory(tx, d, *id, *in); }));
    }
    if (id && m == "DELETE") {
      return edit("Удалить категорию", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteCategory(tx, d, *id); }));
    }
    return methodNotAllowed(id ? "PUT, DELETE" : "POST");
  }
  if (base == "/classifiers") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::ClassifierInputFromJson);
      // addClassifier makes the three root categories as well, as on a replica.
      return edit("Добавить классификатор", true,
                  [&](raru::Db& tx, D& d) { return raru::addClassifier(tx, d, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::ClassifierInputFromJson);
      // A PUT reaches only renameClassifier; the categories of a classifier are edited through
      // "/categories".
      return edit("Изменить классификатор", false, none([&](raru::Db& tx, D& d) {
                    return raru::renameClassifier(tx, d, *id, *in);
                  }));
    }
    if (id && m == "DELETE") {
      return edit("Удалить классификатор", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteClassifier(tx, d, *id); }));
    }
    return methodNotAllowed(id ? "PUT, DELETE" : "POST");
  }
  if (base == "/series") {
    if (!id && m == "POST") {
      // One address for new and existing series: the body's "id" says which.
      BODY_AS(in, raru::SeriesFromJson);
      // `creates` is true for an existing series too, so the reply carries the id saveSeries
      // returns in either case. That is also why there is no PUT.
      return edit("Сохранить серию данных", true,
                  [&](raru::Db& tx, D& d) { return raru::saveSeries(tx, d, *in); });
    }
    if (id && m == "DELETE") {
      return edit("Удалить серию данных", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteSeries(tx, d, *id); }));
    }
    return methodNotAllowed(id ? "DELETE" : "POST");
  }
  if (base == "/budget/items") {
    if (!id && m == "POST") {
      BODY_AS(in, raru::BudgetItemInputFromJson);
      // Id 0 means a new item; the PUT below hands the same function the id from the address. Its
      // result needs no none(), since applyEdit ignores the id when `creates` is false.
      return edit("Сохранить статью бюджета", true,
                  [&](raru::Db& tx, D& d) { return raru::saveBudgetItem(tx, d, 0, *in); });
    }
    if (id && m == "PUT") {
      BODY_AS(in, raru::BudgetItemInputFromJson);
      return edit("Сохранить статью бюджета", false,
                  [&](raru::Db& tx, D& d) { return raru::saveBudgetItem(tx, d, *id, *in); });
    }
    if (id && m == "DELETE") {
      return edit("Удалить статью бюджета", false,
                  none([&](raru::Db& tx, D& d) { return raru::deleteBudgetItem(tx, d, *id); }));
    }
    return methodNotAllowed(id ? "PUT, DELETE" : "POST");
  }
  if (base == "/budget/limit") {
    // There is one address for limits and the body says the rest, so an id after it is no address
    // at all.
    if (id) return ErrorReply(404, "нет такого адреса");
    if (m != "PUT") return methodNotAllowed("PUT");
    BODY_AS(in, raru::LimitInputFromJson);
    return edit("Изменить лимит бюджета", false,
                none([&](raru::Db& tx, D& d) { return raru::setLimit(tx, d, *in); }));
  }
  if (base == "/settings") {
    if (id) return ErrorReply(404, "нет такого адреса");
    if (m != "PUT") return methodNotAllowed("PUT");
    BODY_AS(in, raru::SettingsFromJson);
    // The current data is left unnamed because saveSettings works from the input alone.
    return edit("Настройка базы данных", false,
                none([&](raru::Db& tx, D&) { return raru::saveSettings(tx, *in); }));
  }
#undef BODY_AS
  // Unknown addresses end here, and so do known ones in the wrong form, such as "/state/5", whose
  // base "/state" was only matched before the split.
  return ErrorReply(404, "нет такого адреса");
}

}  // namespace skyfold
