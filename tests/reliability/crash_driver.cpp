// A child process for the crash tests: it runs random changes, undo, redo
// and Replace on one book until it is killed, and writes to a side log,
// flushed to the disk, what the book held before each step and what it may
// hold after it.
//
//   crash_driver seed BOOK COUNT         make BOOK with accounts and COUNT operations
//   crash_driver run BOOK LOG SCRATCH SEED
//   crash_driver pad BOOK BYTES          add an account with a comment of BYTES bytes
//   crash_driver backups BOOK            again and again: remove today's backup, open
//                                        BOOK, make one change (which writes the backup)
//
// Log lines, one per event:
//   P <step> <full before> <F|S> <expected digest after> <what>
//   C <step> <full after> <shape after>
// F: the full digest after the step is known in advance (undo, redo, Replace,
// a refused change); S: only the shape digest is (a change, predicted by
// running it first on a copy of the same bytes).
// Exit codes: 0 done, 2 usage or set-up failure, 3 the book disagreed with
// the prediction.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "book_digest.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "raru/tx_input.h"

namespace {

using raru::Id;
using raru::Status;
using raru::Store;
using reliability::Digest;
using reliability::DigestOf;
using reliability::Hex;

[[noreturn]] void die(int code, const std::string& what) {
  std::fprintf(stderr, "crash_driver: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

class Log {
 public:
  explicit Log(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) die(2, "cannot open the log " + path);
  }
  // The line is on the disk before this returns.
  void line(const std::string& s) {
    const std::string l = s + "\n";
    if (::write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) die(2, "log write");
    if (::fdatasync(fd_) != 0) die(2, "log sync");
  }

 private:
  int fd_ = -1;
};

Digest digestOf(Store& s) {
  auto d = DigestOf(*s.db());
  if (!d) die(2, "digest: " + d.error().Text());
  return *d;
}

void writeFile(const std::string& path, const raru::Blob& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die(2, "cannot write " + path);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    die(2, "short write " + path);
  }
  if (std::fclose(f) != 0) die(2, "close " + path);
}

std::unique_ptr<Store> openOrDie(const std::string& path) {
  auto s = raru::Open(path, false);
  if (!s) die(2, "open " + path + ": " + s.error().Text());
  return std::move(*s);
}

// One step as a call on a Store; the same call is made on a copy first.
using Op = std::function<Status(Store&)>;
template <class T>
Status asStatus(const raru::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

class Driver {
 public:
  Driver(std::string book, std::string scratch, uint32_t seed)
      : book_(std::move(book)), scratch_(std::move(scratch)), rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string when() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2025-%02d-%02d %02d:%02d", 1 + pick(3), 1 + pick(28), pick(24),
                  pick(60));
    return buf;
  }
  std::string amount() {
    static const char* const kAmounts[] = {"10", "12,5", "100/3", "1 200,50", "0,01", "7*3", "-5"};
    return kAmounts[pick(7)];
  }

  // A random change of the book, named for the log.
  std::pair<std::string, Op> change(const raru::Data& d) {
    std::vector<Id> accounts, txs, cats;
    for (const auto& a : d.Accounts) accounts.push_back(a.ID);
    for (const auto& t : d.Txs) txs.push_back(t.ID);
    for (const auto& c : d.Categories) cats.push_back(c.ID);
    auto anyOf = [&](const std::vector<Id>& v) -> Id { return v.empty() ? 0 : v[pick(v.size())]; };
    auto someOf = [&](const std::vector<Id>& v) {
      std::vector<Id> out;
      for (Id id : v) {
        if (pick(8) == 0) out.push_back(id);
      }
      if (out.empty() && !v.empty()) out.push_back(anyOf(v));
      return out;
    };
    raru::TxInput in;
    in.DateTime = when();
    in.Executed = pick(5) != 0;
    switch (pick(11)) {
      case 0:
      case 1:
        in.Kind = "expense";
        in.ExpAcc = anyOf(accounts);
        in.ExpAmt = amount();
        if (pick(2) && !cats.empty()) in.Categories = {anyOf(cats)};
        return {"AddTx expense", [in](Store& s) { return asStatus(s.AddTx(in)); }};
      case 2:
        in.Kind = "income";
        in.IncAcc = anyOf(accounts);
        in.IncAmt = amount();
        return {"AddTx income", [in](Store& s) { return asStatus(s.AddTx(in)); }};
      case 3:
        in.Kind = "transfer";
        in.IncAcc = anyOf(accounts);
        in.ExpAcc = anyOf(accounts);
        in.IncAmt = amount();
        in.ExpAmt = in.IncAmt;
        return {"AddTx transfer", [in](Store& s) { return asStatus(s.AddTx(in)); }};
      case 4:
        in.Kind = "balance";
        in.IncAcc = in.ExpAcc = anyOf(accounts);
        in.Balance = amount();
        in.Executed = true;
        return {"AddTx balance", [in](Store& s) { return asStatus(s.AddTx(in)); }};
      case 5: {
        const Id id = anyOf(txs);
        in.Kind = "expense";
        in.ExpAcc = anyOf(accounts);
        in.ExpAmt = amount();
        return {"UpdateTx", [id, in](Store& s) { return s.UpdateTx(id, in); }};
      }
      case 6: {
        auto ids = someOf(txs);
        return {"DeleteTxs", [ids](Store& s) { return s.DeleteTxs(ids); }};
      }
      case 7: {
        auto ids = someOf(txs);
        const bool on = pick(2);
        return {"SetExecuted", [ids, on](Store& s) { return s.SetExecuted(ids, on); }};
      }
      case 8: {
        // Keeping the dates: a copy dated now would differ from its prediction.
        auto ids = someOf(txs);
        return {"Duplicate", [ids](Store& s) { return s.Duplicate(ids, true); }};
      }
      case 9: {
        raru::AccountInput a;
        a.Name = "Счёт " + std::to_string(rng_() % 100000);
        a.Currency = 1;
        a.Start = amount();
        return {"AddAccount", [a](Store& s) { return asStatus(s.AddAccount(a)); }};
      }
      default: {
        raru::CategoryInput c;
        c.Name = "Статья " + std::to_string(rng_() % 100000);
        c.Parent = anyOf(cats);
        return {"AddCategory", [c](Store& s) { return asStatus(s.AddCategory(c)); }};
      }
    }
  }

  // Runs `op` on a copy of the book's current bytes: whether it succeeds and
  // the shape it leaves.
  std::pair<bool, Digest> predict(Store& live, const Op& op) {
    auto bytes = live.Snapshot();
    if (!bytes) die(2, "snapshot: " + bytes.error().Text());
    const std::string copy = scratch_ + "/copy.qmt";
    std::filesystem::remove(copy);
    writeFile(copy, *bytes);
    auto s = openOrDie(copy);
    const bool ok = op(*s).has_value();
    Digest d = digestOf(*s);
    (void)s->Close();
    return {ok, d};
  }

  Digest digestOfBytes(const raru::Blob& bytes) {
    const std::string copy = scratch_ + "/replace.qmt";
    std::filesystem::remove(copy);
    writeFile(copy, bytes);
    auto db = raru::Db::Open(raru::dsn(copy, true), true);
    if (!db) die(2, "open copy: " + db.error().Text());
    auto d = DigestOf(**db);
    if (!d) die(2, "digest of copy: " + d.error().Text());
    return *d;
  }

  int run(Log& log) {
    auto store = openOrDie(book_);
    Digest cur = digestOf(*store);
    std::deque<uint64_t> undo, redo;  // full digests the history steps lead back to
    std::deque<raru::Blob> snaps;     // earlier images, for Replace
    for (int step = 0; step < 1000000; ++step) {
      const int what = pick(20);
      if (what == 0) {
        // Snapshot changes nothing; it feeds Replace.
        auto b = store->Snapshot();
        if (!b) die(2, "snapshot: " + b.error().Text());
        snaps.push_back(std::move(*b));
        if (snaps.size() > 3) snaps.pop_front();
        continue;
      }
      std::string name;
      Op op;
      char kind = 'F';
      uint64_t expect = cur.full;
      bool expectOk = true;
      if (what <= 3) {
        name = "Undo";
        op = [](Store& s) { return s.Undo(); };
        expectOk = !undo.empty();
        if (expectOk) expect = undo.back();
      } else if (what <= 5) {
        name = "Redo";
        op = [](Store& s) { return s.Redo(); };
        expectOk = !redo.empty();
        if (expectOk) expect = redo.back();
      } else if (what == 6 && !snaps.empty()) {
        name = "Replace";
        const raru::Blob bytes = snaps[pick(snaps.size())];
        expect = digestOfBytes(bytes).full;
        op = [bytes](Store& s) { return s.Replace(bytes); };
      } else {
        auto c = change(*store->Current());
        name = c.first;
        op = c.second;
        auto [ok, d] = predict(*store, op);
        expectOk = ok;
        if (ok) {
          kind = 'S';
          expect = d.shape;
        }
      }
      log.line("P " + std::to_string(step) + " " + Hex(cur.full) + " " + kind + " " + Hex(expect) +
               " " + name);
      Status r = op(*store);
      const Digest after = digestOf(*store);
      log.line("C " + std::to_string(step) + " " + Hex(after.full) + " " + Hex(after.shape));
      if (r.has_value() != expectOk) {
        die(3, "step " + std::to_string(step) + " " + name + ": outcome differs from prediction: " +
                   (r ? std::string("succeeded") : r.error().Text()));
      }
      const uint64_t got = kind == 'S' ? after.shape : after.full;
      if (got != expect) {
        die(3, "step " + std::to_string(step) + " " + name + ": content differs from prediction");
      }
      if (!r) continue;
      if (name == "Undo") {
        redo.push_back(cur.full);
        undo.pop_back();
      } else if (name == "Redo") {
        undo.push_back(cur.full);
        redo.pop_back();
      } else if (name == "Replace") {
        undo.clear();
        redo.clear();
      } else {
        undo.push_back(cur.full);
        if (undo.size() > 30) undo.pop_front();
        redo.clear();
      }
      cur = after;
    }
    return 0;
  }

  int pad(size_t bytes) {
    auto store = openOrDie(book_);
    raru::AccountInput a;
    a.Name = "Большой";
    a.Currency = 1;
    a.Comment.assign(bytes, 'x');
    if (auto r = store->AddAccount(a); !r) die(2, "pad: " + r.error().Text());
    return store->Close() ? 0 : 2;
  }

  // Every pass is a first change of the day, so each one writes the backup.
  int backups() {
    const std::filesystem::path book(book_);
    const auto backup =
        book.parent_path() / (raru::TodayLocal() + " - Backup of " + book.filename().string());
    for (int i = 0; i < 1000000; ++i) {
      std::filesystem::remove(backup);
      auto store = openOrDie(book_);
      // Tells a parent listening on descriptor 3 that the change (and so
      // the backup) starts now.
      (void)!::write(3, "g", 1);
      raru::AccountInput a;
      a.Name = "Проба " + std::to_string(::getpid()) + "-" + std::to_string(i);
      a.Currency = 1;
      if (auto r = store->AddAccount(a); !r) die(3, "change: " + r.error().Text());
      (void)store->Close();
    }
    return 0;
  }

  int seed(int count) {
    if (auto s = raru::Create(book_); !s) die(2, "create: " + s.error().Text());
    auto store = openOrDie(book_);
    for (int i = 0; i < 4; ++i) {
      raru::AccountInput a;
      a.Name = "Счёт " + std::to_string(i);
      a.Currency = 1;
      a.Start = std::to_string(1000 * i);
      if (auto r = store->AddAccount(a); !r) die(2, "seed account: " + r.error().Text());
    }
    for (int i = 0; i < count; ++i) {
      raru::TxInput in;
      in.Kind = i % 3 ? "expense" : "income";
      in.DateTime = when();
      in.Executed = true;
      const Id acc = static_cast<Id>(1 + pick(4));
      (i % 3 ? in.ExpAcc : in.IncAcc) = acc;
      (i % 3 ? in.ExpAmt : in.IncAmt) = std::to_string(1 + pick(500));
      in.Comment = "операция " + std::to_string(i);
      if (auto r = store->AddTx(in); !r) die(2, "seed operation: " + r.error().Text());
    }
    return store->Close() ? 0 : 2;
  }

 private:
  std::string book_;
  std::string scratch_;
  std::mt19937 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "seed") {
    return Driver(a[1], "", 1).seed(std::atoi(a[2].c_str()));
  }
  if (a.size() == 3 && a[0] == "pad") {
    return Driver(a[1], "", 1).pad(std::strtoul(a[2].c_str(), nullptr, 10));
  }
  if (a.size() == 2 && a[0] == "backups") return Driver(a[1], "", 1).backups();
  // A fresh process opening the book, as the next run of the program would.
  if (a.size() == 2 && a[0] == "open") {
    auto st = raru::Open(a[1], false);
    if (!st) std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return st ? 0 : 1;
  }
  if (a.size() == 5 && a[0] == "run") {
    Log log(a[2]);
    return Driver(a[1], a[3], static_cast<uint32_t>(std::strtoul(a[4].c_str(), nullptr, 10)))
        .run(log);
  }
  std::fprintf(stderr,
               "usage: crash_driver seed BOOK COUNT | run BOOK LOG SCRATCH SEED | pad BOOK BYTES | "
               "backups BOOK | open BOOK\n");
  return 2;
}
