#include "cloud/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cloud/book.h"
#include "raru/book.h"
#include "raru/json.h"
#include "raru/store.h"
#include "raru/transport.h"

namespace cloud {

using raru::Json;

raru::Error errUnresolvable(const std::string& kind, int64_t id) {
  return raru::Error("правка ссылается на запись (" + kindLabel(kind) + " " + std::to_string(id) +
                         "), которая не попала на сервер",
                     raru::ErrorKind::Unresolvable)
      .WithDetail(std::make_shared<Unresolvable>(kind, id));
}

bool sameOp(const Op& a, const Op& b) {
  return a.Method == b.Method && a.Path == b.Path && a.Body == b.Body && a.LocalID == b.LocalID;
}

namespace {

// A decimal 64-bit integer, optionally signed, and nothing else.
std::optional<int64_t> decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Settles the ids of the records `op` made here: its own record's becomes
// `id` (the service's, or -1 for none), its side effects' -1, as only the
// next download tells which records the service made for them.
void settleCreated(Journal& j, const Op& op, int64_t id) {
  if (!op.Kind.empty()) j.Created[op.Kind][op.LocalID] = id;
  for (int64_t m : op.Made) j.Created["tx"][m] = -1;
  for (const auto& [kind, ids] : op.Also) {
    for (int64_t m : ids) j.Created[kind][m] = -1;
  }
}

// A JSON value whose numbers keep the text they were written with, so that
// a body is sent on with amounts and ids exactly as the journal has them.
struct member;
struct node {
  enum kind { Null, Bool, Number, String, Array, Object } k = Null;
  bool b = false;
  std::string text;  // a number's own text, or a string's value
  std::vector<node> items;
  // In the order read. Not std::pair: a pair may not hold a type that is
  // still incomplete, which some compilers enforce.
  std::vector<member> members;
};
struct member {
  std::string first;
  node second;
};

class rawReader final : public nlohmann::json_sax<Json> {
 public:
  node root;

  bool null() override { return add(node{}); }
  bool boolean(bool v) override {
    node n;
    n.k = node::Bool;
    n.b = v;
    return add(std::move(n));
  }
  // The lexer takes only canonical integer text, which to_string gives back
  // (a lone "-0" comes back as "0", harmless for an id).
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return number(s); }
  bool string(string_t& s) override {
    node n;
    n.k = node::String;
    n.text = s;
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    node n;
    n.k = node::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    node n;
    n.k = node::Array;
    return open(std::move(n));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool number(std::string text) {
    node n;
    n.k = node::Number;
    n.text = std::move(text);
    return add(std::move(n));
  }
  // Places `n` in the open container (or as the root); gives where it went.
  node* place(node n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    node* top = stack_.back();
    if (top->k == node::Array) {
      top->items.push_back(std::move(n));
      return &top->items.back();
    }
    top->members.emplace_back(key_, std::move(n));
    return &top->members.back().second;
  }
  bool add(node n) {
    place(std::move(n));
    return true;
  }
  bool open(node n) {
    stack_.push_back(place(std::move(n)));
    return true;
  }
  // Pointers stay valid: only the innermost open container grows.
  std::vector<node*> stack_;
  std::string key_;
};

void encode(const node& n, std::string& out) {
  switch (n.k) {
    case node::Null:
      out += "null";
      break;
    case node::Bool:
      out += n.b ? "true" : "false";
      break;
    case node::Number:
      out += n.text;
      break;
    case node::String:
      out += Json(n.text).dump();
      break;
    case node::Array:
      out += '[';
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        encode(n.items[i], out);
      }
      out += ']';
      break;
    case node::Object: {
      // Ascending byte order; of repeated keys the last one counts.
      std::map<std::string, const node*> sorted;
      for (const auto& [k, v] : n.members) sorted[k] = &v;
      out += '{';
      bool first = true;
      for (const auto& [k, v] : sorted) {
        if (!first) out += ',';
        first = false;
        out += Json(k).dump();
        out += ':';
        encode(*v, out);
      }
      out += '}';
      break;
    }
  }
}

// Remaps one id value of `kind`; sets `changed` when it was replaced.
raru::Status remapValue(node& v, const std::string& kind, const CreatedMap& created,
                        bool& changed) {
  if (v.k != node::Number) return {};
  auto n = decimal(v.text);
  if (!n || *n <= 0 || v.text.starts_with('+')) return {};
  auto table = created.find(kind);
  if (table == created.end()) return {};
  auto e = table->second.find(*n);
  if (e == table->second.end()) return {};
  if (e->second <= 0) return std::unexpected(errUnresolvable(kind, *n));
  if (e->second != *n) {
    v.text = std::to_string(e->second);
    changed = true;
  }
  return {};
}

}  // namespace

std::pair<std::string, int64_t> splitPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {std::string(path), 0};
  auto id = decimal(path.substr(slash + 1));
  if (!id) return {std::string(path), 0};
  return {std::string(path.substr(0, slash)), *id};
}

int64_t createdID(std::string_view answer) {
  auto j = raru::ParseJson(answer);
  if (!j || !j->is_object()) return -1;
  auto it = j->find("id");
  if (it == j->end() || !it->is_number_integer()) return -1;
  int64_t id = it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)
                   ? -1
                   : it->get<int64_t>();
  return id > 0 ? id : -1;
}

raru::Result<Op> remap(const Op& in, const CreatedMap& created) {
  Op op = in;
  auto [base, id] = splitPath(op.Path);
  if (id != 0) {
    std::string_view rest = std::string_view(base).substr(1);
    std::string kind = pluralKind(rest.substr(0, rest.find('/')));
    if (!kind.empty()) {
      if (id > 0) {
        if (auto t = created.find(kind); t != created.end()) {
          if (auto e = t->second.find(id); e != t->second.end()) {
            if (e->second < 1) return std::unexpected(errUnresolvable(kind, id));
            // Only a remapped id is rewritten: the path is otherwise sent
            // exactly as it was journaled.
            if (e->second != id) op.Path = base + "/" + std::to_string(e->second);
          }
        }
      }
    }
  }

  const auto* fields = fieldKinds(base);
  if (fields == nullptr || op.Body.empty()) return op;
  rawReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(op.Body, &reader);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || reader.root.k != node::Object) return op;

  bool changed = false;
  for (auto& [key, value] : reader.root.members) {
    auto f = fields->find(key);
    if (f == fields->end() || value.k == node::Null) continue;
    if (value.k == node::Array) {
      for (node& item : value.items) {
        if (auto s = remapValue(item, f->second, created, changed); !s) {
          return std::unexpected(s.error());
        }
      }
    } else if (auto s = remapValue(value, f->second, created, changed); !s) {
      return std::unexpected(s.error());
    }
  }
  if (!changed) return op;
  std::string out;
  try {
    encode(reader.root, out);
  } catch (const std::exception& e) {
    return raru::Fail(std::string("не удалось записать правку: ") + e.what());
  }
  op.Body = std::move(out);
  return op;
}

// --- Book: synchronisation ---

bool Book::Remote(const Event& e) const {
  std::lock_guard l(mu_);
  return e.Type == "changed" && e.Book == meta_.Book && e.Origin != clientID_ &&
         e.Version > meta_.Version;
}

raru::Status Book::Sync(const raru::Context& ctx) {
  raru::Status r;
  bool replaced = false;
  {
    std::lock_guard l(syncMu_);
    r = push(ctx);
    if (r) r = pull(ctx, replaced);
    // Still under syncMu_: a Sync waiting for it must not have its result
    // overwritten by this older one.
    setStatus(
        [&](cloud::Status& s) {
          if (r) {
            s.Err.reset();
            s.Online = true;
            s.Synced = std::chrono::system_clock::now();
          } else {
            s.Err = r.error();
            s.Online = !Offline(r.error()) && !IsSession(r.error());
          }
        },
        false);
  }
  // Callbacks only now, with no lock of the book held; the status as it is
  // then, which a later Sync may already have changed.
  if (replaced && OnReplaced) OnReplaced();
  notifyStatus();
  return r;
}

raru::Result<int64_t> Book::serverVersion(const raru::Context& ctx, int64_t book) {
  auto books = client_.Books(ctx);
  if (!books) return std::unexpected(books.error());
  for (const auto& b : *books) {
    if (b.ID == book) return b.Version;
  }
  return raru::Fail("книга " + std::to_string(book) + " не найдена на сервере",
                    raru::ErrorKind::NotFound);
}

namespace {
// Whether a failed request may still have been applied. A status answer
// (5xx, 401) says it was not, but for a gateway's, which may come after the
// service acted; a transport failure leaves it open unless the request
// provably never left.
bool mayHaveArrived(const raru::Error& e) {
  int st = StatusOf(e);
  if (st == 502 || st == 504) return true;
  return e.Detail<NetError>() != nullptr && e.Detail<raru::NotSent>() == nullptr;
}

// The "made" list of an answer, kind → the service's ids ascending; none
// when the service gives none or it does not read.
std::optional<std::map<std::string, std::vector<int64_t>>> madeOf(std::string_view answer) {
  auto j = raru::ParseJson(answer);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("made");
  if (it == j->end() || !it->is_object()) return std::nullopt;
  std::map<std::string, std::vector<int64_t>> out;
  for (const auto& [kind, ids] : it->items()) {
    if (!ids.is_array()) return std::nullopt;
    auto& list = out[kind];
    for (const auto& v : ids) {
      auto n = raru::ExactInt(v);
      if (!n || *n <= 0) return std::nullopt;
      list.push_back(*n);
    }
    std::sort(list.begin(), list.end());
  }
  return out;
}

bool historyStep(const Op& op) { return op.Path == "/undo" || op.Path == "/redo"; }

// What a user is told of an edit whose answer was lost and which a service
// without kept answers may or may not have applied.
std::string inDoubt(const Op& op) {
  return op.Label + ": связь прервалась во время отправки, правка могла не попасть на сервер";
}
}  // namespace

raru::Status Book::push(const raru::Context& ctx) {
  for (;;) {
    Op op;
    raru::Result<Op> mapped;
    int64_t book = 0, base = 0;
    bool unsure = false, keyed = false;
    {
      std::lock_guard l(mu_);
      if (j_.Ops.empty()) return {};
      op = j_.Ops.front();
      mapped = remap(op, j_.Created);
      book = meta_.Book;
      base = meta_.Version;
      if (unsure_ && sending_ && sameOp(sending_->op, op)) {
        unsure = true;
        base = sending_->base;
        if (sending_->arrived) {
          // Redone after its answer came: already on the service.
          int64_t id = *sending_->arrived;
          unsure_ = false;
          sending_.reset();
          j_.Ops.erase(j_.Ops.begin());
          settleCreated(j_, op, id);
          diverge();
          (void)saveJournal();
          continue;
        }
      }
      keyed = keyed_ && !op.Key.empty();
    }

    // Whether the service keeps answers by key is asked once, when it
    // first matters.
    if (!keyed && (unsure || (mapped && historyStep(op))) && !op.Key.empty()) {
      auto probe =
          client_.Call(ctx, book, "GET", "/state", "", {{kIdempotencyHeader, NewClientID()}});
      if (!probe && (Offline(probe.error()) || IsSession(probe.error()))) {
        return std::unexpected(probe.error());
      }
      if (probe && probe->Keyed) {
        std::lock_guard l(mu_);
        keyed_ = true;
        keyed = true;
      }
    }
    // Without kept answers a retry of an edit that did arrive would apply it
    // twice, and nothing but its own key can prove that it did arrive: a
    // version that did not move proves it did not.
    bool askFirst = (unsure && !keyed) || (mapped && historyStep(op) && !keyed);
    if (askFirst) {
      auto v = serverVersion(ctx, book);
      if (!v) return std::unexpected(v.error());
      std::string lost;
      bool go = false;
      {
        std::lock_guard l(mu_);
        bool withdrawn = j_.Ops.empty() || !sameOp(j_.Ops.front(), op);
        if (withdrawn) {
          // Undone while we asked. The mark stays, so that a Redo of it is
          // asked about again instead of sent.
          diverge();
        } else if (*v == base) {
          // Nothing arrived since it was sent: it goes again.
          unsure_ = false;
          sending_.reset();
          unsure = false;
          go = true;
        } else {
          unsure_ = false;
          sending_.reset();
          j_.Ops.erase(j_.Ops.begin());
          settleCreated(j_, op, -1);
          diverge();
          diverged_ = true;
          lost = unsure ? inDoubt(op) : op.Label + ": " + kConflictText;
        }
        (void)saveJournal();
      }
      if (!lost.empty()) {
        setStatus([&](cloud::Status& s) { s.Failed.push_back(lost); }, false);
      }
      if (!go) continue;
    }

    raru::Result<CallResult> res;
    if (mapped) {
      {
        std::lock_guard l(mu_);
        // Any older mark named an operation a local undo withdrew; this one
        // replaces it.
        sending_ = sending{op, base};
        unsure_ = false;
        (void)saveJournal();
      }
      raru::HttpHeaders extra;
      if (!op.Key.empty()) extra.emplace_back(kIdempotencyHeader, op.Key);
      // An undo or redo on the service is only of this device's own newest
      // step: the service refuses it once another change came after.
      if (historyStep(op)) extra.emplace_back("If-Match", "\"" + std::to_string(base) + "\"");
      res = client_.Call(ctx, book, op.Method, mapped->Path, mapped->Body, extra);
      if (!res && (Offline(res.error()) || IsSession(res.error()))) {
        std::lock_guard l(mu_);
        if (unsure || mayHaveArrived(res.error())) {
          unsure_ = true;
        } else {
          sending_.reset();
          (void)saveJournal();
        }
        return std::unexpected(res.error());
      }
    }

    bool failed = !mapped || !res;
    bool mapRoots = false;
    int64_t serverID = 0;
    {
      std::lock_guard l(mu_);
      if (res && res->Keyed) keyed_ = true;
      if (j_.Ops.empty() || !sameOp(j_.Ops.front(), op)) {
        // A local undo withdrew it while it was on its way.
        diverge();
        if (failed) {
          sending_.reset();
        } else {
          // The service has it all the same: the mark stays, so that a Redo
          // before the next download is not sent again.
          unsure_ = true;
          int64_t id = op.Kind.empty() || op.LocalID <= 0 ? -1 : createdID(res->Body);
          sending_->arrived = id;
        }
        (void)saveJournal();
        continue;
      }
      sending_.reset();
      j_.Ops.erase(j_.Ops.begin());
      if (failed) {
        settleCreated(j_, op, -1);
        diverge();
        diverged_ = true;
      } else {
        // In step, the service made every record of this edit with the
        // replica's ids; otherwise only the answer's "id" is known, and the
        // records made as side effects have none until the download.
        bool inStep = inStep_ && res->Version == base + 1;
        if (!op.Kind.empty() && op.LocalID > 0) {
          serverID = createdID(res->Body);
          j_.Created[op.Kind][op.LocalID] = serverID;
          inStep = inStep && serverID == op.LocalID;
        }
        // Out of step, the service's own list of what the edit made pairs
        // them up: one change makes its records in the same order there.
        auto theirs = madeOf(res->Body);
        auto pair = [&](const std::string& kind, const std::vector<int64_t>& ours) {
          std::vector<int64_t> t;
          if (theirs) {
            if (auto it = theirs->find(kind); it != theirs->end()) t = it->second;
          }
          if (kind == op.Kind) std::erase(t, serverID);
          bool paired = t.size() == ours.size();
          for (size_t i = 0; i < ours.size(); ++i) {
            j_.Created[kind][ours[i]] = inStep ? ours[i] : paired ? t[i] : -1;
          }
        };
        if (!op.Made.empty()) pair("tx", op.Made);
        for (const auto& [kind, ids] : op.Also) pair(kind, ids);
        if (!inStep) diverge();
        mapRoots = !inStep && !theirs && op.Kind == "classifier" && serverID > 0;
        if (res->Version > 0) meta_.Version = res->Version;
      }
      // The version first: a journal without this operation beside an older
      // version would give the next operation a stale "sending" base.
      saveMeta();
      (void)saveJournal();
    }
    if (failed) {
      std::string why = !mapped                                           ? mapped.error().Text()
                        : historyStep(op) && StatusOf(res.error()) == 412 ? kConflictText
                                                                          : res.error().Text();
      setStatus([&](cloud::Status& s) { s.Failed.push_back(op.Label + ": " + why); }, false);
    }
    if (mapRoots) {
      if (auto s = mapClassifierRoots(ctx, op.LocalID, serverID); !s) return s;
    }
  }
}

raru::Status Book::mapClassifierRoots(const raru::Context& ctx, int64_t local, int64_t server) {
  int64_t book;
  {
    std::lock_guard l(mu_);
    book = meta_.Book;
  }
  auto res = client_.Call(ctx, book, "GET", "/state", "");
  if (!res) return std::unexpected(res.error());
  auto bad = [](const raru::Error& e) { return raru::Wrapf("неверный ответ сервера", e); };
  auto j = raru::ParseJson(res->Body);
  if (!j) return bad(j.error());
  if (!j->is_object()) return bad(raru::Error("ожидается объект"));
  std::optional<raru::Classifier> theirs;
  if (auto it = j->find("classifiers"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return bad(raru::Error("classifiers: ожидается список"));
    for (const auto& c : *it) {
      auto cl = raru::ClassifierFromJson(c);
      if (!cl) return bad(cl.error());
      if (cl->ID == server) theirs = std::move(*cl);
    }
  }
  std::optional<raru::Classifier> ours;
  for (const auto& c : store_->Current()->Classifiers) {
    if (c.ID == local) ours = c;
  }
  if (!ours || !theirs) return {};

  std::lock_guard l(mu_);
  auto pair = [&](const raru::OptId& a, const raru::OptId& b) {
    if (a && b) j_.Created["category"][*a] = *b;
  };
  pair(ours->IncomeRoot, theirs->IncomeRoot);
  pair(ours->ExpenseRoot, theirs->ExpenseRoot);
  pair(ours->TransferRoot, theirs->TransferRoot);
  return saveJournal();
}

raru::Status Book::pull(const raru::Context& ctx, bool& replaced) {
  int64_t book, have;
  bool full;
  {
    std::lock_guard l(mu_);
    book = meta_.Book;
    have = meta_.Version;
    full = refresh_;
  }
  auto snap = client_.Snapshot(ctx, book, full ? 0 : have);
  if (!snap) return std::unexpected(snap.error());
  if (snap->Bytes.empty()) return {};

  std::lock_guard l(mu_);
  // Changes made while the download ran go first; the next Sync pushes
  // them and downloads again.
  if (!j_.Ops.empty()) return {};
  // Ids read before now may name other records, also when the replacement
  // fails halfway.
  fresh_.clear();
  if (auto s = store_->Replace(snap->Bytes); !s) return s;
  noteFresh();
  meta_.Version = snap->Version;
  j_.Created.clear();
  redo_.clear();
  // The service's copy settles whatever was in doubt.
  sending_.reset();
  unsure_ = false;
  refresh_ = false;
  inStep_ = true;
  diverged_ = false;
  saveMeta();
  (void)saveJournal();
  replaced = true;
  return {};
}

}  // namespace cloud
