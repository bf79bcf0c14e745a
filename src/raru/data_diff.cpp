/*
 * Renders every compared value of two Data as text and compares the texts, collecting one line per
 * difference up to a limit. DataDiff hands the pair to a DataDiffer, which goes through the
 * properties, then the record lists, then the lookups, so early differences can use up the limit
 * before later parts report. CheckAgainstFile builds on it: it loads the book again, diffs that
 * against the Data in use and aborts on any difference. The destructor of DataCheck is what calls
 * it at the end of a Store operation.
 */
#include "raru/data_diff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>

#include "raru/db.h"

namespace raru {

namespace {

// The overloads for plain values come before the templates below, since those call show on their
// elements and built-in or std types are found only among overloads already declared.
std::string show(int64_t v) { return std::to_string(v); }
std::string show(bool v) { return v ? "true" : "false"; }
std::string show(Kind k) { return KindName(k); }
// Quotes, backslashes and newlines are escaped so a value stays on one line and two different
// strings never render alike: a"b becomes "a\"b".
std::string show(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}
// An empty optional gives NULL without quotes, so it stays distinct from a string holding the text
// NULL, which is shown quoted.
template <class T>
std::string show(const std::optional<T>& v) {
  return v ? show(*v) : "NULL";
}
template <class T>
std::string showList(const T& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& x : list) {
    if (!first) out += ",";
    first = false;
    out += show(x);
  }
  return out + "]";
}
std::string show(const std::vector<Id>& v) { return showList(v); }
template <class T, size_t N>
std::string show(const std::array<T, N>& v) {
  return showList(v);
}

// Every field of a record as (name, shown value), in declaration order.
using Fields = std::vector<std::pair<const char*, std::string>>;

// Collects the pairs through chained calls: each call appends one field and returns the same
// object, so the closing .out is copied into the return value before the temporary goes away.
struct fieldsOf {
  Fields out;
  template <class T>
  fieldsOf& operator()(const char* name, const T& v) {
    out.emplace_back(name, show(v));
    return *this;
  }
};

// The fields overloads decide what gets compared: a member not named in its record's overload can
// differ unnoticed, so a new member has to be added here as well.
Fields fields(const Currency& v) {
  return fieldsOf{}("ID", v.ID)("Code", v.Code)("Name", v.Name)("Precision", v.Precision).out;
}
Fields fields(const Rate& v) {
  return fieldsOf{}("ID", v.ID)("Date", v.Date)("Currency1", v.Currency1)("Currency2", v.Currency2)(
             "Value1", v.Value1)("Value2", v.Value2)
      .out;
}
Fields fields(const Account& v) {
  return fieldsOf{}("ID", v.ID)("Name", v.Name)("Start", v.Start)("Currency", v.Currency)(
             "Comment", v.Comment)("Locked", v.Locked)
      .out;
}
Fields fields(const Folder& v) {
  return fieldsOf{}("ID", v.ID)("Name", v.Name)("Comment", v.Comment)("Parent", v.Parent)("Locked",
                                                                                          v.Locked)
      .out;
}
Fields fields(const Layout& v) {
  return fieldsOf{}("ID", v.ID)("Folder", v.Folder)("Account", v.Account).out;
}
Fields fields(const Category& v) {
  return fieldsOf{}("ID", v.ID)("Name", v.Name)("Comment", v.Comment)("Parent", v.Parent).out;
}
Fields fields(const Classifier& v) {
  return fieldsOf{}("ID", v.ID)("Singular", v.Singular)("Plural", v.Plural)(
             "IncomeRoot", v.IncomeRoot)("ExpenseRoot", v.ExpenseRoot)("TransferRoot",
                                                                       v.TransferRoot)
      .out;
}
Fields fields(const Series& v) {
  return fieldsOf{}("ID", v.ID)("Name", v.Name)("ColorHue", v.ColorHue)("Income", v.Income)(
             "Expense", v.Expense)("TransfersReceived", v.TransfersReceived)(
             "TransfersSent", v.TransfersSent)("Absolute", v.Absolute)("HideBars", v.HideBars)(
             "HideLine", v.HideLine)("Accounts", v.Accounts)("Categories", v.Categories)
      .out;
}
Fields fields(const BudgetItem& v) {
  return fieldsOf{}("ID", v.ID)("Parent", v.Parent)("Name", v.Name)("Series", v.Series).out;
}
Fields fields(const BudgetLimit& v) {
  return fieldsOf{}("ID", v.ID)("Type", v.Type)("Year", v.Year)("Item", v.Item)(
             "Currency", v.Currency)("Average", v.Average)("Month", v.Month)
      .out;
}
// Kind and Recurrent are worked out from other fields when a row is loaded; listing them too
// exposes a record whose fields were updated but whose derived values were not.
Fields fields(const Tx& v) {
  return fieldsOf{}("ID", v.ID)("Group", v.Group)("Position", v.Position)("GroupPos", v.GroupPos)(
             "DateTime", v.DateTime)("Recurrence", v.Recurrence)("BudgetDate", v.BudgetDate)(
             "BudgetEnd", v.BudgetEnd)("Executed", v.Executed)("Locked", v.Locked)(
             "IncAcc", v.IncAcc)("IncAmt", v.IncAmt)("IncBal", v.IncBal)("ExpAcc", v.ExpAcc)(
             "ExpAmt", v.ExpAmt)("ExpBal", v.ExpBal)("Quantity", v.Quantity)("Comment", v.Comment)(
             "Extra", v.Extra)("Categories", v.Categories)("Kind", v.Kind)("Recurrent", v.Recurrent)
      .out;
}

}  // namespace

// Friend of Data: reads its lookup maps.
class DataDiffer {
 public:
  // Only references to the two Data are kept, so both must outlive the differ.
  DataDiffer(const Data& want, const Data& got, size_t limit)
      : want_(want), got_(got), limit_(limit) {}

  // Moves the collected lines out, so one DataDiffer serves for a single run.
  std::vector<std::string> run() {
    props();
    list("Currencies", &Data::Currencies);
    list("Rates", &Data::Rates);
    list("Accounts", &Data::Accounts);
    list("Folders", &Data::Folders);
    list("Layouts", &Data::Layouts);
    list("Categories", &Data::Categories);
    list("Classifiers", &Data::Classifiers);
    list("Series", &Data::Series);
    list("BudgetItems", &Data::BudgetItems);
    list("Limits", &Data::Limits);
    list("Txs", &Data::Txs);
    lookups();
    return std::move(out_);
  }

 private:
  // With a limit of 0 this holds from the start, and the result is empty whatever the two Data
  // contain.
  bool full() const { return out_.size() >= limit_; }
  // Lines past the limit are dropped silently; the callers' loops go on, but nothing more is
  // recorded.
  void note(std::string line) {
    if (!full()) out_.push_back(std::move(line));
  }

  // Walks the sorted union of both key sets, so a key held by one side alone is reported too and
  // the lines come in a stable order.
  void props() {
    std::set<std::string> keys;
    for (const auto& [k, v] : want_.Props) keys.insert(k);
    for (const auto& [k, v] : got_.Props) keys.insert(k);
    for (const std::string& k : keys) {
      auto w = want_.Props.find(k);
      auto g = got_.Props.find(k);
      std::string ws = w == want_.Props.end() ? "(none)" : show(w->second);
      std::string gs = g == got_.Props.end() ? "(none)" : show(g->second);
      if (ws != gs) note("Props[" + k + "]: " + ws + " ≠ " + gs);
    }
  }

  // A list compared in its order: the same Ids at the same places, then
  // every field of each pair.
  template <class L>
  void list(const char* table, L Data::*member) {
    const auto& w = want_.*member;
    const auto& g = got_.*member;
    std::map<Id, size_t> wAt, gAt;
    // emplace keeps the first place of a repeated Id. With want 5,7 and got 5,7,7 neither side
    // lacks an Id, the second 7 is not compared by field, and only the size check below tells them
    // apart.
    for (size_t i = 0; i < w.size(); i++) wAt.emplace(w[i].ID, i);
    for (size_t i = 0; i < g.size(); i++) gAt.emplace(g[i].ID, i);
    for (const auto& [id, i] : wAt) {
      if (!gAt.count(id)) note(std::string(table) + ": Id " + show(id) + " only in want");
    }
    for (const auto& [id, i] : gAt) {
      if (!wAt.count(id)) note(std::string(table) + ": Id " + show(id) + " only in got");
    }
    if (w.size() != g.size()) {
      note(std::string(table) + ": " + show(int64_t(w.size())) + " records ≠ " +
           show(int64_t(g.size())));
    }
    // The first place where the order parts, when the same records are there.
    for (size_t i = 0; i < std::min(w.size(), g.size()); i++) {
      // Stops at the first mismatch because one shift moves everything after it. A missing record
      // shifts the rest as well: want 1,2,3 against got 1,3 reports place 1, Id 2 ≠ Id 3, besides
      // the missing Id.
      if (w[i].ID != g[i].ID) {
        note(std::string(table) + "[" + show(int64_t(i)) + "]: order differs, Id " + show(w[i].ID) +
             " ≠ Id " + show(g[i].ID));
        break;
      }
    }
    // Fields of the records both hold, matched by Id.
    for (const auto& [id, i] : wAt) {
      auto it = gAt.find(id);
      // Once the limit is reached, rendering more records would be wasted work, as note would drop
      // the lines.
      if (it == gAt.end() || full()) continue;
      Fields a = fields(w[i]);
      Fields b = fields(g[it->second]);
      // Both sides come from the same overload, so they have equal length and the same name at
      // each index. The place printed is the one in want.
      for (size_t f = 0; f < a.size(); f++) {
        if (a[f].second != b[f].second) {
          note(std::string(table) + "[" + show(int64_t(i)) + "] Id " + show(id) + ": " +
               a[f].first + ": " + a[f].second + " ≠ " + b[f].second);
        }
      }
    }
  }

  // A lookup map from Id to a record of the Data's own list: the same keys in
  // both, each pointing at the record of its Id inside its own list.
  template <class T>
  void byID(const char* name, const std::unordered_map<Id, const T*>& wm, const std::vector<T>& wl,
            const std::unordered_map<Id, const T*>& gm, const std::vector<T>& gl) {
    auto check = [&](const char* side, const std::unordered_map<Id, const T*>& m,
                     const std::vector<T>& l) {
      for (const auto& [id, p] : m) {
        // The pointer is tested against the list's storage before it is read, so an entry still
        // pointing into a replaced list is reported instead of dereferenced. With an empty list
        // every entry fails.
        const bool inside = !l.empty() && p >= l.data() && p < l.data() + l.size();
        if (!inside || p->ID != id) {
          note(std::string(name) + " of " + side + ": Id " + show(id) +
               " does not lead to its record in the list");
        }
      }
      // If each entry leads to the record of its own Id, equal counts also mean that no record
      // lacks an entry.
      if (m.size() != l.size()) {
        note(std::string(name) + " of " + side + ": " + show(int64_t(m.size())) + " entries for " +
             show(int64_t(l.size())) + " records");
      }
    };
    check("want", wm, wl);
    check("got", gm, gl);
    for (const auto& [id, p] : wm) {
      if (!gm.count(id)) note(std::string(name) + ": Id " + show(id) + " only in want");
    }
    for (const auto& [id, p] : gm) {
      if (!wm.count(id)) note(std::string(name) + ": Id " + show(id) + " only in got");
    }
  }

  void lookups() {
    byID("AccountByID", want_.accByID_, want_.Accounts, got_.accByID_, got_.Accounts);
    byID("CurrencyByID", want_.curByID_, want_.Currencies, got_.curByID_, got_.Currencies);
    byID("CategoryByID", want_.catByID_, want_.Categories, got_.catByID_, got_.Categories);

    // Copied into ordered maps so that lines come by Id. The order of children counts, so [3,4] ≠
    // [4,3], and an empty list [] differs from a missing key, (none).
    std::map<Id, std::vector<Id>> wc(want_.children_.begin(), want_.children_.end());
    std::map<Id, std::vector<Id>> gc(got_.children_.begin(), got_.children_.end());
    std::set<Id> parents;
    for (const auto& [id, v] : wc) parents.insert(id);
    for (const auto& [id, v] : gc) parents.insert(id);
    for (Id id : parents) {
      std::string a = wc.count(id) ? show(wc[id]) : "(none)";
      std::string b = gc.count(id) ? show(gc[id]) : "(none)";
      if (a != b) note("Children(" + show(id) + "): " + a + " ≠ " + b);
    }

    // The pointers of two Data can't be compared with each other, so they are turned into rate Ids
    // first. One outside its own Rates becomes -1 without being read, as in [12,-1].
    auto rateIds = [&](const Data& d) {
      std::map<std::pair<Id, Id>, std::vector<Id>> out;
      for (const auto& [pair, v] : d.ratesByPair_) {
        auto& ids = out[pair];
        for (const Rate* r : v) {
          const bool inside = r >= d.Rates.data() && r < d.Rates.data() + d.Rates.size();
          ids.push_back(inside ? r->ID : -1);
        }
      }
      return out;
    };
    auto wr = rateIds(want_), gr = rateIds(got_);
    std::set<std::pair<Id, Id>> pairs;
    for (const auto& [p, v] : wr) pairs.insert(p);
    for (const auto& [p, v] : gr) pairs.insert(p);
    for (const auto& p : pairs) {
      std::string a = wr.count(p) ? show(wr[p]) : "(none)";
      std::string b = gr.count(p) ? show(gr[p]) : "(none)";
      if (a != b) note("RatesOf(" + show(p.first) + "," + show(p.second) + "): " + a + " ≠ " + b);
    }

    auto txIndex = [&](const char* side, const Data& d) {
      size_t entries = 0;
      // Each index is checked against its own Data's Txs, with the bounds test first so that a
      // stale place past the end is not read.
      d.eachTxIndex([&](Id id, size_t i) {
        entries++;
        if (i >= d.Txs.size() || d.Txs[i].ID != id) {
          note(std::string("TxIndex of ") + side + ": Id " + show(id) + " leads to [" +
               show(int64_t(i)) + "]");
        }
      });
      // Correct entries alone don't prove the index complete; the count reveals operations that
      // have none.
      if (entries != d.Txs.size()) {
        note(std::string("TxIndex of ") + side + ": " + show(int64_t(entries)) + " entries for " +
             show(int64_t(d.Txs.size())) + " operations");
      }
    };
    txIndex("want", want_);
    txIndex("got", got_);

    // AccountSpan may be wider than an account's operations, never narrower.
    auto accountEnds = [&](const char* side, const Data& d) {
      // First and last place in Txs of each account that has operations; accounts without any are
      // not examined.
      std::map<Id, std::pair<size_t, size_t>> seen;
      size_t i = 0;
      for (const Tx& t : d.Txs) {
        for (const OptId& a : {t.IncAcc, t.ExpAcc}) {
          // try_emplace stores (i, i) at the first sight and leaves an existing pair alone; the
          // assignment then advances only the last place. Operations at 2, 5 and 9 give (2, 9).
          if (a) seen.try_emplace(*a, i, i).first->second.second = i;
        }
        i++;
      }
      for (const auto& [a, at] : seen) {
        const auto [b, e] = d.AccountSpan(a);
        // The span is half-open while the places seen are inclusive: for (2, 9) it must begin at 2
        // or earlier and end at 10 or later.
        if (b > at.first || e <= at.second) {
          note(std::string("AccountSpan of ") + side + ": account " + show(a) + " [" +
               show(int64_t(b)) + ", " + show(int64_t(e)) + "), its operations [" +
               show(int64_t(at.first)) + ", " + show(int64_t(at.second)) + "]");
        }
      }
    };
    accountEnds("want", want_);
    accountEnds("got", got_);
  }

  const Data& want_;
  const Data& got_;
  size_t limit_;
  std::vector<std::string> out_;
};

std::vector<std::string> DataDiff(const Data& want, const Data& got, size_t limit) {
  return DataDiffer(want, got, limit).run();
}

// Other values, such as "true" or an empty one, leave the mode off.
bool CheckDataEnabled() {
  const char* v = std::getenv("QMT_CHECK_DATA");
  return v != nullptr && std::string_view(v) == "1";
}

namespace {

// SQLite changes this number when another connection commits, not for commits made through db
// itself, so the Store's own change does not prevent the check. A failed query or a value that is
// not an integer gives -1.
int64_t dataVersion(Db& db) {
  auto v = db.QueryValue("PRAGMA data_version");
  if (!v || !*v) return -1;
  const int64_t* i = std::get_if<int64_t>(&**v);
  return i ? *i : -1;
}

}  // namespace

void CheckAgainstFile(Db& db, const Data& published, int64_t seenVersion, const char* what,
                      bool operations) {
  // The negative test has to stand on its own: a failed query also gives -1, which would otherwise
  // match an unknown seenVersion.
  if (seenVersion < 0 || dataVersion(db) != seenVersion) return;
  auto fresh = load(db, operations);
  if (!fresh) return;
  // A commit by another program during the load leaves nothing to compare.
  if (dataVersion(db) != seenVersion) return;
  // Uses the default limit, so the message lists at most 20 differences.
  std::vector<std::string> diff = DataDiff(**fresh, published);
  if (diff.empty()) return;
  std::ostringstream msg;
  msg << "QMT_CHECK_DATA: after " << what
      << " the Data differs from the book loaded afresh (want = loaded, got = published):\n";
  for (const std::string& line : diff) msg << "  " << line << "\n";
  std::fputs(msg.str().c_str(), stderr);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// The members are references, so this sees the connection, Data and version as the operation left
// them. Locals declared after the DataCheck are already destroyed by then, while a lock declared
// before it is still held.
DataCheck::~DataCheck() {
  if (!on_ || !db_ || !data_) return;
  CheckAgainstFile(*db_, *data_, seen_, what_, operations_);
}

}  // namespace raru
