/*
 * Turns one command line into work on one book or one amount expression. Run finds the command by
 * its first word in a static table, parses the other words against that command's option sets,
 * requires one positional word and calls the command's function with an Io and the parsed Args.
 * Reading commands take a shared Data out of the Store and print from it; add and rates open the
 * book for a single change, apply it and close before they report. Failures travel up as Result
 * values until the command function turns them into text and an exit code through fail or usage.
 */
#include "cli/commands.h"

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "cli/args.h"
#include "cli/net_module.h"
#include "raru/balances.h"
#include "raru/book.h"
#include "raru/cbr.h"
#include "raru/convert.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/money.h"
#include "raru/one_edit.h"
#include "raru/query.h"
#include "raru/store.h"
#include "raru/stored_balances.h"
#include "raru/turnover.h"
#include "raru/tx_input.h"
#include "raru/xlsx_export.h"
#include "raru/xml_export.h"

namespace cli {

using raru::Data;
using raru::DataPtr;
using raru::Error;
using raru::Fail;
using raru::Id;
using raru::Json;
using raru::Money;
using raru::Result;
using raru::Status;

namespace {

// printHelp spells out these three values in its text, so a change here has to be made there too.
constexpr int kOK = 0;
// Also the result of cmdCheck when it ran to the end but found a mismatch; its report is then on
// out as usual, with no error text.
constexpr int kError = 1;
constexpr int kUsage = 2;

// Holds references to the streams given to Run, so it must not outlive that call.
struct Io {
  std::ostream& out;
  std::ostream& err;
  // Stays false until Run has parsed the options.
  bool json = false;
};

// The table in commands() fills this by position, so reordering the fields means reordering every
// entry there.
struct Command {
  const char* name;
  // Printed right after "quillmerton " in the help and in the message about a wrong word count, so
  // it begins with the command's own name.
  const char* synopsis;
  const char* help;
  OptionSet options;
  // Chooses only the wording when the positional word is not exactly one: a book path or an
  // expression. It opens nothing; each command opens its book itself.
  bool needsBook;
  // Run calls this after it has checked that there is exactly one positional word, which is why
  // the commands index positional[0] without a test.
  std::function<int(Io&, const Args&)> run;
};

// With --json the error goes to out as an object with an "error" key, so a caller that parses out
// gets JSON on failure too. Returning kError lets a command end with "return fail(...)".
int fail(Io& io, const Error& e) {
  if (io.json) {
    io.out << Json{{"error", e.Text()}}.dump() << "\n";
  } else {
    io.err << "quillmerton: " << e.Text() << "\n";
  }
  return kError;
}

// Ignores io.json: a usage mistake is plain text on err and leaves out untouched.
int usage(Io& io, const std::string& text) {
  io.err << "quillmerton: " << text << "\n";
  io.err << "Справка: quillmerton help\n";
  return kUsage;
}

// The reading commands pass forceReadOnly, so they open the book read-only with or without
// --readonly.
Result<std::unique_ptr<raru::Store>> openBook(const Args& a, bool forceReadOnly = false) {
  return raru::Open(a.positional.at(0), forceReadOnly || a.Has("readonly"));
}

// Set by KeepBooksUntilExit and never cleared. While it is false, keepToExit does nothing and a
// book is freed with its last owner.
bool keepBooks = false;

// Freeing a book's records one by one takes a good part of a short command's
// time, and the process is about to end: the program keeps them to the end
// in a list that is never destroyed, so they are still reachable at exit and
// a leak checker does not count them.
void keepToExit(std::shared_ptr<const void> book) {
  if (!keepBooks || !book) return;
  static auto* kept = new std::vector<std::shared_ptr<const void>>;
  // A shared_ptr<const void> still carries the deleter of the original type, so one list can hold
  // both Data and Store objects.
  kept->push_back(std::move(book));
}

// The callback copies the shared pointer out of Read, so the caller owns a share of the Data and
// can go on using it when the Store is gone, as cmdBalances does.
Result<DataPtr> readData(raru::Store& st) {
  DataPtr got;
  auto s = st.Read([&](const DataPtr& d) -> Status {
    got = d;
    return {};
  });
  // Tested before got is used: when Read fails the callback may not have run, and got is then
  // still null.
  if (!s) return std::unexpected(s.error());
  keepToExit(got);
  return got;
}

// A book opened for one change: its Data has every part but the operations.
Result<std::unique_ptr<raru::Store>> openForEdit(const Args& a) {
  return raru::OpenForOneEdit(a.positional.at(0));
}

// After the change: the connection is closed (the file is left as SQLite
// leaves it after a close), and the Store with its Data kept to the exit.
void closeEdited(std::unique_ptr<raru::Store> st) {
  (void)st->Close();
  // If books are not being kept, this temporary shared_ptr is the last owner and the Store is
  // destroyed at the end of the statement.
  keepToExit(std::shared_ptr<raru::Store>(std::move(st)));
}

// A report figure for --json: the number, or the error text of a sum that
// left the 64-bit range.
Json money(Money m) { return m == raru::kMoneyOverflow ? Json(raru::kTooLarge) : Json(m); }

// An id with no currency record gives two decimals, so a report can still be printed.
int precisionOf(const Data& d, Id currency) {
  const raru::Currency* c = d.CurrencyByID(currency);
  return c ? static_cast<int>(c->Precision) : 2;
}

std::string codeOf(const Data& d, Id currency) {
  const raru::Currency* c = d.CurrencyByID(currency);
  return c ? c->Code : "?";
}

// A missing option gives dflt and is no error; an option that is present but unreadable gives
// ParseDate's error.
Result<int64_t> dateArg(const Args& a, const std::string& name, int64_t dflt) {
  auto v = a.Get(name);
  if (!v) return dflt;
  return raru::ParseDate(*v);
}

// The code must match exactly, letter case included, and the first match in the order of
// d.Currencies is taken.
Result<Id> currencyByCode(const Data& d, const std::string& code) {
  for (const auto& c : d.Currencies) {
    if (c.Code == code) return c.ID;
  }
  return Fail("валюта " + raru::Quote(code) + " не найдена");
}

// Gathers all matches before deciding, so that no match and several matches get different errors.
// Two accounts named "Cash" are refused, not settled by taking the first.
Result<Id> accountByName(const Data& d, const std::string& name) {
  std::vector<Id> found;
  for (const auto& a : d.Accounts) {
    if (a.Name == name) found.push_back(a.ID);
  }
  if (found.empty()) return Fail("счёт " + raru::Quote(name) + " не найден");
  if (found.size() > 1) return Fail("счетов с именем " + raru::Quote(name) + " несколько");
  return found[0];
}

// A category by its path below the root; where several trees hold the same
// path, `kind` ("income", "expense", "transfer" or "") narrows the choice.
Result<Id> categoryByPath(const Data& d, const std::string& path, const std::string& kind) {
  std::vector<Id> found;
  for (const auto& c : d.Categories) {
    // A category without a parent is a root and is skipped, so a tree's root cannot be chosen by
    // path.
    if (c.Parent && d.CategoryPath(c.ID) == path) found.push_back(c.ID);
  }
  // kind matters only when the path is ambiguous. If "Other" exists in both the income and the
  // expense tree, kind "expense" keeps one of the two; a path found once is returned whatever its
  // kind.
  if (found.size() > 1 && !kind.empty()) {
    std::vector<Id> narrowed;
    for (Id id : found) {
      if (d.ClassifierOf(id).kind == kind) narrowed.push_back(id);
    }
    // When no match has the wanted kind the full list stays, so the error says there are several
    // such paths and not that there is none.
    if (!narrowed.empty()) found = narrowed;
  }
  if (found.empty()) return Fail("статья " + raru::Quote(path) + " не найдена");
  if (found.size() > 1) return Fail("статей с путём " + raru::Quote(path) + " несколько");
  return found[0];
}

// cmdInfo looks these keys up by name with operator[], which would add a missing key with the
// value 0. A key renamed here but not in its list would print as 0.
std::map<std::string, int64_t> counts(const Data& d) {
  return {{"currencies", static_cast<int64_t>(d.Currencies.size())},
          {"rates", static_cast<int64_t>(d.Rates.size())},
          {"accounts", static_cast<int64_t>(d.Accounts.size())},
          {"folders", static_cast<int64_t>(d.Folders.size())},
          {"categories", static_cast<int64_t>(d.Categories.size())},
          {"classifiers", static_cast<int64_t>(d.Classifiers.size())},
          {"series", static_cast<int64_t>(d.Series.size())},
          {"budgetItems", static_cast<int64_t>(d.BudgetItems.size())},
          {"limits", static_cast<int64_t>(d.Limits.size())},
          {"operations", static_cast<int64_t>(d.Txs.size())}};
}

// ---- commands ----

int cmdNew(Io& io, const Args& a) {
  if (auto s = raru::Create(a.positional[0]); !s) return fail(io, s.error());
  if (io.json) {
    io.out << Json{{"created", a.positional[0]}}.dump() << "\n";
  } else {
    io.out << "создан " << a.positional[0] << "\n";
  }
  return kOK;
}

int cmdInfo(Io& io, const Args& a) {
  auto st = openBook(a, true);
  if (!st) return fail(io, st.error());
  auto d = readData(**st);
  if (!d) return fail(io, d.error());
  auto c = counts(**d);
  // The map from counts() iterates alphabetically; this list fixes the order of the text lines.
  static const char* order[] = {"currencies", "rates",       "accounts", "folders",
                                "categories", "classifiers", "series",   "budgetItems",
                                "limits",     "operations"};
  auto guid = (*d)->Props.count("FileGUID") ? (*d)->Props.at("FileGUID") : "";
  if (io.json) {
    // From here the local name hides the counts function, whose result is already in c.
    Json counts = Json::object();
    for (const char* k : order) counts[k] = c[k];
    io.out << Json{{"counts", counts},
                   {"settings", raru::ToJson((*d)->GetSettings())},
                   {"fileGUID", guid}}
                  .dump()
           << "\n";
    return kOK;
  }
  for (const char* k : order) io.out << k << ": " << c[k] << "\n";
  raru::Settings s = (*d)->GetSettings();
  io.out << "useAccountFolders: " << s.UseAccountFolders << "\n"
         << "useBudgetDate: " << s.UseBudgetDate << "\n"
         << "useQuantity: " << s.UseQuantity << "\n"
         << "useTime: " << s.UseTime << "\n";
  for (int i = 0; i < 4; i++) {
    // The arrays count from 0 and the labels from 1: index 0 prints as extra1, index 3 as extra4.
    io.out << "extra" << i + 1 << ": " << (s.ExtraVisible[i] ? "видно" : "скрыто") << " "
           << raru::Quote(s.ExtraCaption[i]) << "\n";
  }
  io.out << "fileGUID: " << guid << "\n";
  return kOK;
}

// Joins two independent checks: SQLite's own check of the file, and a comparison of the stored
// running balances with freshly computed ones. Both results are printed even if the first is bad,
// and either one failing gives exit code 1.
int cmdCheck(Io& io, const Args& a) {
  auto st = openBook(a, true);
  if (!st) return fail(io, st.error());
  auto qc = (*st)->db()->QueryValue("PRAGMA quick_check");
  if (!qc) return fail(io, qc.error());
  // qc is a Result around an optional variant, hence the double dereference. std::get is reached
  // only after both the optional and the string alternative have been tested.
  std::string quick = (*qc && std::holds_alternative<std::string>(**qc))
                          ? std::get<std::string>(**qc)
                          : "";
  auto d = readData(**st);
  if (!d) return fail(io, d.error());
  auto diffs = raru::ComputeBalances(**d);
  bool ok = quick == "ok" && diffs.empty();
  // An absent amount becomes JSON null, which keeps it distinct from a real 0.
  auto opt = [](const raru::OptMoney& m) { return m ? Json(*m) : Json(nullptr); };
  if (io.json) {
    Json j{{"quickCheck", quick}};
    if (diffs.empty()) {
      j["balances"] = "ok";
    } else {
      Json list = Json::array();
      for (const auto& f : diffs) {
        // f carries the computed figures and the id; the stored figures come from the operation
        // with that id in the same Data.
        const raru::Tx* t = (*d)->TxByID(f.ID);
        list.push_back(Json{{"id", f.ID},
                            {"stored", Json{{"incAmt", opt(t->IncAmt)},
                                            {"incBal", opt(t->IncBal)},
                                            {"expAmt", opt(t->ExpAmt)},
                                            {"expBal", opt(t->ExpBal)}}},
                            {"computed", Json{{"incAmt", opt(f.IncAmt)},
                                              {"incBal", opt(f.IncBal)},
                                              {"expAmt", opt(f.ExpAmt)},
                                              {"expBal", opt(f.ExpBal)}}}});
      }
      j["balances"] = list;
    }
    io.out << j.dump() << "\n";
  } else {
    io.out << "quick_check: " << quick << "\n";
    if (diffs.empty()) {
      io.out << "остатки: ok\n";
    } else {
      io.out << "остатки расходятся у " << diffs.size() << " операций:\n";
      auto txt = [](const raru::OptMoney& m) { return m ? std::to_string(*m) : "NULL"; };
      for (const auto& f : diffs) {
        const raru::Tx* t = (*d)->TxByID(f.ID);
        // Each pair is amount/balance, stored before the arrow and computed after it: "100/500 →
        // 100/400" means the amount agrees while the stored balance is 500 and the computed one
        // 400.
        io.out << "  операция " << f.ID << " (" << raru::FormatDate(t->DateTime) << "):"
               << " приход " << txt(t->IncAmt) << "/" << txt(t->IncBal) << " → "
               << txt(f.IncAmt) << "/" << txt(f.IncBal) << ", расход " << txt(t->ExpAmt) << "/"
               << txt(t->ExpBal) << " → " << txt(f.ExpAmt) << "/" << txt(f.ExpBal) << "\n";
      }
    }
  }
  return ok ? kOK : kError;
}

// The positional word here is an expression, not a path. Money is an integer in ten-thousandths,
// so 1.5 is held as 15000, and four decimals show everything that is stored.
int cmdEval(Io& io, const Args& a) {
  auto m = raru::ParseMoney(a.positional[0]);
  if (!m) return fail(io, m.error());
  if (io.json) {
    io.out << Json{{"money", *m}, {"text", raru::Format(*m, 4)}}.dump() << "\n";
  } else {
    io.out << *m << " " << raru::Format(*m, 4) << "\n";
  }
  return kOK;
}

int cmdBalances(Io& io, const Args& a) {
  // A bad date is not reported yet. It only rules out the stored balances below, so if the book
  // cannot be opened either, the error about the book is the one shown.
  auto day = dateArg(a, "date", raru::DayStart(raru::NowNaive()));
  // The running balances stored in the book answer without loading its
  // operations when they are provably right; otherwise, and for every error,
  // the whole book is read and the balances computed.
  std::optional<raru::StoredBook> stored;
  if (day) stored = raru::BalancesFromStored(a.positional.at(0), *day);
  DataPtr dp;
  if (stored) {
    dp = stored->data;
    // This branch does not go through readData, so it has to register the book for keeping itself.
    keepToExit(dp);
  } else {
    auto st = openBook(a, true);
    if (!st) return fail(io, st.error());
    auto read = readData(**st);
    if (!read) return fail(io, read.error());
    // dp shares ownership of the Data, which therefore outlives the Store that is destroyed at the
    // end of this block.
    dp = *read;
  }
  const Data& d = *dp;
  if (!day) return fail(io, day.error());
  std::optional<Id> target;
  // The currency is resolved before any account is printed, so an unknown code gives an error
  // without half a report in front of it.
  if (auto code = a.Get("currency")) {
    auto c = currencyByCode(d, *code);
    if (!c) return fail(io, c.error());
    target = *c;
  }
  // BalancesAt runs only when there was no stored answer. Moving the balances out of stored leaves
  // dp, and so d, untouched.
  const auto bal = stored ? std::move(stored->balances) : raru::BalancesAt(d, *day);
  Json accounts = Json::array();
  std::map<std::string, Money> totals;
  Money total = 0;
  for (const auto& acc : d.Accounts) {
    // An account with no entry in bal is shown with its opening balance.
    Money b = bal.count(acc.ID) ? bal.at(acc.ID) : acc.Start;
    if (io.json) {
      accounts.push_back(Json{{"id", acc.ID},
                              {"name", acc.Name},
                              {"currency", codeOf(d, acc.Currency)},
                              {"balance", money(b)}});
    } else {
      io.out << acc.Name << "\t" << raru::Format(b, precisionOf(d, acc.Currency)) << " "
             << codeOf(d, acc.Currency) << "\n";
    }
    if (target) {
      // Converts at the rate for the requested day. An account that cannot be converted is still
      // listed in its own currency but does not enter the total.
      auto conv = raru::Convert(d, b, acc.Currency, *target, *day);
      if (conv.OK) {
        raru::AddMoney(total, conv.Amount);
        continue;
      }
      if (!io.json) io.err << "quillmerton: остаток счёта " << raru::Quote(acc.Name)
                           << " не пересчитан: нет курса\n";
    }
  }
  if (target) totals[codeOf(d, *target)] = total;
  if (io.json) {
    Json j{{"date", raru::FormatDate(*day)}, {"accounts", accounts}};
    if (target) j["totals"] = Json{{codeOf(d, *target), money(total)}};
    io.out << j.dump() << "\n";
  } else if (target) {
    io.out << "Итого\t" << raru::Format(total, precisionOf(d, *target)) << " "
           << codeOf(d, *target) << "\n";
  }
  return kOK;
}

// Shared by cmdOps and cmdTurnover. An option that a command's option set does not allow never
// gets past Parse, so for turnover the category, text and state parts stay unset.
Result<raru::Filter> filterFrom(const Data& d, const Args& a) {
  raru::Filter f;
  auto from = dateArg(a, "from", 0);
  if (!from) return std::unexpected(from.error());
  auto to = dateArg(a, "to", 0);
  if (!to) return std::unexpected(to.error());
  f.From = *from;
  f.To = *to;
  if (auto names = a.All("account"); !names.empty()) {
    // Creates an empty set, so that "no --account given" (no set) differs from a set that holds
    // names. Repeated options add up, and one unknown name fails the whole filter.
    f.Accounts.emplace();
    for (const auto& n : names) {
      auto id = accountByName(d, n);
      if (!id) return std::unexpected(id.error());
      f.Accounts->insert(*id);
    }
  }
  if (auto paths = a.All("category"); !paths.empty()) {
    f.Categories.emplace();
    for (const auto& p : paths) {
      // No kind is passed, so a path that exists in more than one tree is refused here as
      // ambiguous.
      auto id = categoryByPath(d, p, "");
      if (!id) return std::unexpected(id.error());
      // A set absorbs overlaps: naming both a category and one of its descendants adds nothing
      // twice.
      for (Id c : d.Descendants(*id)) f.Categories->insert(c);
    }
  }
  if (auto t = a.Get("text")) f.Query = raru::LowerUtf8(*t);
  if (auto s = a.Get("state")) f.State = *s;
  return f;
}

Result<int64_t> intArg(const Args& a, const std::string& name, int64_t dflt, int64_t min) {
  auto v = a.Get(name);
  if (!v) return dflt;
  try {
    size_t used = 0;
    long long n = std::stoll(*v, &used);
    // stoll stops at the first character it cannot use, so "10x" gives n = 10 with used = 2
    // against a size of 3, and is refused. The throw joins stoll's own exceptions for text that is
    // no number or is out of range, giving one message for all of them.
    if (used != v->size() || n < min) throw std::invalid_argument(*v);
    return n;
  } catch (const std::exception&) {
    return Fail("--" + name + ": неверное число " + raru::Quote(*v));
  }
}

// No id gives an empty column, while an id without an account record is shown as a number, such as
// "#7", so the reference stays visible.
std::string accountName(const Data& d, const raru::OptId& id) {
  if (!id) return "";
  const raru::Account* a = d.AccountByID(*id);
  return a ? a->Name : "#" + std::to_string(*id);
}

int cmdOps(Io& io, const Args& a) {
  auto st = openBook(a, true);
  if (!st) return fail(io, st.error());
  auto dp = readData(**st);
  if (!dp) return fail(io, dp.error());
  const Data& d = **dp;
  auto f = filterFrom(d, a);
  if (!f) return fail(io, f.error());
  auto page = intArg(a, "page", 1, 1);
  if (!page) return fail(io, page.error());
  auto size = intArg(a, "size", 50, 1);
  if (!size) return fail(io, size.error());
  // Pages count from 1 and the offset from 0: page 3 with size 50 skips (3 - 1) * 50 = 100
  // operations. Items holds plain pointers, so dp is kept until printing ends.
  raru::Page p = raru::Query(d, *f, (*page - 1) * *size, *size);
  if (io.json) {
    Json items = Json::array();
    for (const raru::Tx* t : p.Items) {
      Json j = raru::ToJson(*t);
      j["date"] = raru::FormatDate(t->DateTime);
      items.push_back(j);
    }
    Json totals = Json::array();
    for (const auto& t : p.Totals) {
      totals.push_back(Json{{"currency", codeOf(d, t.Currency)},
                            {"income", money(t.Income)},
                            {"expense", money(t.Expense)}});
    }
    io.out << Json{{"count", p.Count}, {"items", items}, {"totals", totals}}.dump() << "\n";
    return kOK;
  }
  for (const raru::Tx* t : p.Items) {
    io.out << t->ID << "\t" << raru::FormatDateTime(t->DateTime) << "\t" << raru::KindName(t->Kind)
           << "\t" << accountName(d, t->ExpAcc) << "\t" << accountName(d, t->IncAcc);
    // An amount is printed only together with its account, whose currency sets the decimals. The
    // else branch still writes the tab, so the later columns keep their places.
    if (t->ExpAmt && t->ExpAcc) {
      const raru::Account* acc = d.AccountByID(*t->ExpAcc);
      io.out << "\t" << raru::Format(*t->ExpAmt, acc ? precisionOf(d, acc->Currency) : 2);
    } else {
      io.out << "\t";
    }
    if (t->IncAmt && t->IncAcc) {
      const raru::Account* acc = d.AccountByID(*t->IncAcc);
      io.out << "\t" << raru::Format(*t->IncAmt, acc ? precisionOf(d, acc->Currency) : 2);
    } else {
      io.out << "\t";
    }
    // A planned operation gets an extra field before the comment: its line has nine fields where
    // an executed one has eight.
    io.out << (t->Executed ? "" : "\tплан") << "\t" << t->Comment << "\n";
  }
  io.out << "всего: " << p.Count << "\n";
  for (const auto& t : p.Totals) {
    int prec = precisionOf(d, t.Currency);
    io.out << codeOf(d, t.Currency) << ": приход " << raru::Format(t.Income, prec) << ", расход "
           << raru::Format(t.Expense, prec) << "\n";
  }
  return kOK;
}

// Prints a node before its children, each level two spaces deeper, so depth 2 gives four spaces.
// prec is the same throughout because the report is in one currency.
void printNode(Io& io, const raru::Node& n, int depth, int prec) {
  io.out << std::string(static_cast<size_t>(depth) * 2, ' ') << n.Name << "\t"
         << raru::Format(n.Income, prec) << "\t" << raru::Format(n.Expense, prec) << "\n";
  for (const auto& c : n.Children) printNode(io, c, depth + 1, prec);
}

// Builds the children first and nests them in the node, so the depth needs no field of its own.
Json nodeJson(const raru::Node& n) {
  Json kids = Json::array();
  for (const auto& c : n.Children) kids.push_back(nodeJson(c));
  return Json{{"id", n.ID},
              {"name", n.Name},
              {"income", money(n.Income)},
              {"expense", money(n.Expense)},
              {"children", kids}};
}

int cmdTurnover(Io& io, const Args& a) {
  auto st = openBook(a, true);
  if (!st) return fail(io, st.error());
  auto dp = readData(**st);
  if (!dp) return fail(io, dp.error());
  const Data& d = **dp;
  // This test comes after the book is read, so an unreadable book gives exit code 1 even when
  // these options are missing too.
  if (!a.Get("from") || !a.Get("to") || !a.Get("currency")) {
    return usage(io, "turnover: нужны --from, --to и --currency");
  }
  auto f = filterFrom(d, a);
  if (!f) return fail(io, f.error());
  auto cur = currencyByCode(d, *a.Get("currency"));
  if (!cur) return fail(io, cur.error());
  // Without --classifier the book's first classifier is used, or 0 if it has none.
  Id classifier = d.Classifiers.empty() ? 0 : d.Classifiers.front().ID;
  if (auto name = a.Get("classifier")) {
    // From here 0 means "not found", so the first classifier is not used silently when the name is
    // wrong. Either the singular or the plural name matches, and if several classifiers match, the
    // last one wins.
    classifier = 0;
    for (const auto& c : d.Classifiers) {
      if (c.Singular == *name || c.Plural == *name) classifier = c.ID;
    }
    if (classifier == 0) return fail(io, Error("классификатор " + raru::Quote(*name) + " не найден"));
  }
  raru::Turnover t = raru::TurnoverReport(d, *f, classifier, *cur);
  int prec = precisionOf(d, *cur);
  if (io.json) {
    Json roots = Json::array();
    for (const auto& n : t.Roots) roots.push_back(nodeJson(n));
    io.out << Json{{"roots", roots},
                   {"income", money(t.Income)},
                   {"expense", money(t.Expense)},
                   {"corrections", money(t.Corrections)},
                   {"result", money(t.Result)},
                   {"skipped", t.Skipped}}
                  .dump()
           << "\n";
    return kOK;
  }
  for (const auto& n : t.Roots) printNode(io, n, 0, prec);
  io.out << "Приход\t" << raru::Format(t.Income, prec) << "\n"
         << "Расход\t" << raru::Format(t.Expense, prec) << "\n"
         << "Корректировки\t" << raru::Format(t.Corrections, prec) << "\n"
         << "Результат\t" << raru::Format(t.Result, prec) << "\n";
  if (!t.Skipped.empty()) {
    io.out << "Не пересчитаны (нет курса):";
    for (const auto& s : t.Skipped) io.out << " " << s;
    io.out << "\n";
  }
  return kOK;
}

int cmdAdd(Io& io, const Args& a) {
  auto kind = a.Get("kind");
  auto date = a.Get("date");
  if (!kind || !date) return usage(io, "add: нужны --kind и --date");
  // Checked before the book is opened, because the last else below treats any kind other than the
  // three named ones as a balance.
  if (!raru::KindFromName(*kind)) return usage(io, "add: --kind income|expense|transfer|balance");
  auto st = openForEdit(a);
  if (!st) return fail(io, st.error());
  // Held only while the input is resolved: the change then patches the
  // Store's Data where it lies instead of a copy.
  DataPtr dp = (*st)->Current();
  const Data& d = *dp;
  raru::TxInput in;
  in.Kind = *kind;
  in.DateTime = *date;
  in.Executed = !a.Has("planned");
  auto account = [&](const char* opt) -> Result<Id> {
    auto n = a.Get(opt);
    // Id 0 stands for "option not given"; the choices between *to and *from below depend on it.
    if (!n) return Id{0};
    return accountByName(d, *n);
  };
  auto from = account("from");
  if (!from) return fail(io, from.error());
  auto to = account("to");
  if (!to) return fail(io, to.error());
  std::string amount = a.Get("amount").value_or("");
  if (*kind == "income") {
    // Income goes to the --to account and expense comes from the --from account, but either
    // accepts the other option if its own is missing: "--kind income --from Cash" credits Cash.
    in.IncAcc = *to ? *to : *from;
    in.IncAmt = amount;
  } else if (*kind == "expense") {
    in.ExpAcc = *from ? *from : *to;
    in.ExpAmt = amount;
  } else if (*kind == "transfer") {
    in.ExpAcc = *from;
    in.IncAcc = *to;
    in.ExpAmt = amount;
    // Amounts are handed on as the text the user typed; a missing --received is passed as empty
    // text.
    in.IncAmt = a.Get("received").value_or("");
  } else {
    in.IncAcc = *to ? *to : *from;
    // A balance operation names the same account on both sides. Its figure is --balance, or
    // --amount if that is not given.
    in.ExpAcc = in.IncAcc;
    in.Balance = a.Get("balance").value_or(amount);
  }
  for (const auto& p : a.All("category")) {
    // The operation's kind settles a path that several trees share. Balance is not the kind of a
    // category tree, so it is passed as no kind at all.
    auto c = categoryByPath(d, p, *kind == "balance" ? "" : *kind);
    if (!c) return fail(io, c.error());
    in.Categories.push_back(*c);
  }
  in.Comment = a.Get("comment").value_or("");
  // d refers to the Data that dp held, so neither may be used below this line.
  dp.reset();
  auto id = (*st)->AddTx(in);
  // Closes before looking at id, so a refused operation closes the book in the same way as an
  // added one. st holds a null pointer afterwards.
  closeEdited(std::move(*st));
  if (!id) return fail(io, id.error());
  if (io.json) {
    io.out << Json{{"id", *id}}.dump() << "\n";
  } else {
    io.out << *id << "\n";
  }
  return kOK;
}

int cmdExport(Io& io, const Args& a) {
  auto xlsx = a.Get("xlsx");
  auto xml = a.Get("xml");
  // True both when neither output is given and when both are, so exactly one is required. This is
  // settled before the book is opened.
  if (bool(xlsx) == bool(xml)) return usage(io, "export: укажите --xlsx OUT или --xml OUT");
  auto st = openBook(a, true);
  if (!st) return fail(io, st.error());
  auto dp = readData(**st);
  if (!dp) return fail(io, dp.error());
  Status s = xlsx ? raru::ExportXLSXFile(**dp, *xlsx) : raru::ExportXMLFile(**dp, *xml);
  if (!s) return fail(io, s.error());
  if (io.json) {
    io.out << Json{{"written", xlsx ? *xlsx : *xml}}.dump() << "\n";
  } else {
    io.out << "записан " << (xlsx ? *xlsx : *xml) << "\n";
  }
  return kOK;
}

int cmdRates(Io& io, const Args& a) {
  if (!a.Get("from") || !a.Get("to")) return usage(io, "rates: нужны --from и --to");
  auto from = raru::ParseDate(*a.Get("from"));
  if (!from) return fail(io, from.error());
  auto to = raru::ParseDate(*a.Get("to"));
  if (!to) return fail(io, to.error());
  std::string mode = a.Get("mode").value_or("month");
  if (mode != "month" && mode != "week" && mode != "day") {
    return usage(io, "rates: --mode month|week|day");
  }
  std::string server = a.Get("server").value_or(std::string(raru::kCBRServer));
  auto st = openForEdit(a);
  if (!st) return fail(io, st.error());
  // base is a separate object, and the pointer from Current() is gone when the statement ends, so
  // no reference to the Data is held during the downloads.
  const raru::CurrencyInput base = raru::BaseCurrency(*(*st)->Current());
  auto http = MakeTransport();
  if (!http) return fail(io, http.error());
  std::vector<raru::FetchedRate> all;
  for (int64_t day : raru::RateDates(*from, *to, mode)) {
    // Made inside the loop, so each date has its own limit of 120 seconds and a long period does
    // not run out of time as a whole.
    auto ctx = raru::Context::Timeout(std::chrono::seconds(120));
    auto got = raru::FetchCBR(**http, ctx, day, server);
    // A failure on any date leaves before ImportRates, so the book receives the rates of the whole
    // period or none.
    if (!got) return fail(io, got.error());
    // Progress goes to err, which leaves out with just the final count or JSON object.
    io.err << raru::FormatDate(day) << ": " << got->size() << "\n";
    all.insert(all.end(), got->begin(), got->end());
  }
  auto n = (*st)->ImportRates(base, all);
  closeEdited(std::move(*st));
  if (!n) return fail(io, n.error());
  if (io.json) {
    io.out << Json{{"added", *n}}.dump() << "\n";
  } else {
    io.out << "добавлено курсов: " << *n << "\n";
  }
  return kOK;
}

// Built on the first call and constant afterwards, so Run can keep a pointer to an entry. The
// three inner sets of each entry are single options, repeatable options and flags; a command that
// reads io.json needs "json" among its flags, or Parse refuses --json.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"new", "new FILE", "Создаёт новую книгу.", {{}, {}, {"json"}}, true, cmdNew},
      {"info", "info FILE [--json]",
       "Число записей каждого вида, настройки книги и её FileGUID.",
       {{}, {}, {"json", "readonly"}}, true, cmdInfo},
      {"check", "check FILE [--json]",
       "Проверяет файл (quick_check) и сверяет записанные остатки с пересчитанными;\n"
       "при расхождении выводит список и завершается с кодом 1.",
       {{}, {}, {"json", "readonly"}}, true, cmdCheck},
      {"eval", "eval EXPR [--json]",
       "Вычисляет выражение суммы: хранимое целое и сумма с четырьмя знаками.",
       {{}, {}, {"json"}}, false, cmdEval},
      {"balances", "balances FILE [--date YYYY-MM-DD] [--currency CODE] [--json]",
       "Остатки всех счетов на конец дня (по умолчанию сегодня); с --currency и итог,\n"
       "пересчитанный в эту валюту.",
       {{"date", "currency"}, {}, {"json", "readonly"}}, true, cmdBalances},
      {"ops",
       "ops FILE [--from D] [--to D] [--account NAME]... [--category PATH]... [--text T]\n"
       "    [--state S] [--page N] [--size N] [--json]",
       "Операции по фильтру, новые сначала, с числом и итогами по валютам.\n"
       "S: executed, unexecuted, recurring, once, locked, unlocked.",
       {{"from", "to", "text", "state", "page", "size"}, {"account", "category"},
        {"json", "readonly"}},
       true, cmdOps},
      {"turnover", "turnover FILE --from D --to D --currency CODE [--classifier NAME] [--json]",
       "Обороты по статьям классификатора за период в одной валюте.",
       {{"from", "to", "currency", "classifier"}, {"account"}, {"json", "readonly"}}, true,
       cmdTurnover},
      {"add",
       "add FILE --kind income|expense|transfer|balance --date D [--from ACCOUNT] [--to ACCOUNT]\n"
       "    [--amount EXPR] [--received EXPR] [--balance EXPR] [--category PATH]...\n"
       "    [--comment T] [--planned] [--json]",
       "Добавляет операцию и выводит её номер. Счета указываются по имени, статьи по пути\n"
       "(«Еда\\Хлеб»); неоднозначное имя — ошибка.",
       {{"kind", "date", "from", "to", "amount", "received", "balance", "comment"},
        {"category"},
        {"json", "planned"}},
       true, cmdAdd},
      {"export", "export FILE --xlsx OUT | --xml OUT [--json]",
       "Выгружает книгу в Excel (XLSX) или XML.", {{"xlsx", "xml"}, {}, {"json", "readonly"}},
       true, cmdExport},
      {"rates", "rates FILE --from D --to D [--mode month|week|day] [--server URL] [--json]",
       "Загружает официальные курсы ЦБ РФ за даты периода и добавляет новые в книгу;\n"
       "по строке на дату в поток ошибок.",
       {{"from", "to", "mode", "server"}, {}, {"json"}}, true, cmdRates},
  };
  return list;
}

void printHelp(std::ostream& out) {
  out << "quillmerton — работа с книгами Quillmerton Tern (.qmt) из командной строки.\n\n"
         "Команды:\n";
  for (const auto& c : commands()) out << "  quillmerton " << c.synopsis << "\n";
  out << "\nПодробнее: quillmerton КОМАНДА --help. Коды выхода: 0 — успех, 1 — ошибка,\n"
         "2 — неверный вызов. --json выводит JSON (суммы — целые в десятитысячных).\n";
}

}  // namespace

// Acts on books read or closed after this call, so it belongs before Run.
void KeepBooksUntilExit() { keepBooks = true; }

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Io io{out, err};
  // With no words at all the help goes to err and the result is a usage mistake; asked for by
  // name, the same text goes to out with success.
  if (args.empty()) {
    printHelp(err);
    return kUsage;
  }
  const std::string& name = args[0];
  if (name == "help" || name == "--help" || name == "-h") {
    if (args.size() > 1) {
      for (const auto& c : commands()) {
        if (c.name == args[1]) {
          out << "quillmerton " << c.synopsis << "\n\n" << c.help << "\n";
          return kOK;
        }
      }
      return usage(io, "неизвестная команда " + raru::Quote(args[1]));
    }
    printHelp(out);
    return kOK;
  }
  const Command* cmd = nullptr;
  for (const auto& c : commands()) {
    if (c.name == name) cmd = &c;
  }
  if (cmd == nullptr) return usage(io, "неизвестная команда " + raru::Quote(name));
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Looked for before Parse, since no option set lists --help and Parse would refuse it. It counts
  // anywhere after the command, so no book path is needed, and even "--comment --help" prints the
  // help.
  if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
    out << "quillmerton " << cmd->synopsis << "\n\n" << cmd->help << "\n";
    return kOK;
  }
  auto parsed = Parse(rest, cmd->options);
  if (!parsed) return usage(io, std::string(cmd->name) + ": " + parsed.error().Text());
  // Set before the command runs, so that fail and the command's own output agree on the format.
  io.json = parsed->Has("json");
  // Every command in the table takes exactly one positional word: a book path, or the expression
  // for eval.
  size_t want = 1;
  if (parsed->positional.size() != want) {
    return usage(io, std::string(cmd->name) + ": " +
                         (cmd->needsBook ? "нужен путь к книге" : "нужно одно выражение") +
                         "; quillmerton " + cmd->synopsis);
  }
  return cmd->run(io, *parsed);
}

}  // namespace cli
