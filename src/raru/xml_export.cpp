#include "raru/xml_export.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include "raru/dates.h"
#include "raru/money.h"
#include "raru/names.h"

namespace raru {

namespace {

// Decodes one UTF-8 character at s[i]; `len` is how many bytes it took.
// Anything that is not a well-formed, shortest-form scalar value gives
// U+FFFD for its first byte alone.
char32_t decodeUTF8(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t v = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
      len = 3;
      return v;
    }
    return 0xFFFD;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t v = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                 (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (v >= 0x10000 && v <= 0x10FFFF) {
      len = 4;
      return v;
    }
  }
  return 0xFFFD;
}

bool allowedInXML(char32_t c) {
  if (c == 0x09 || c == 0x0A || c == 0x0D) return true;
  return c >= 0x20 && c != 0xFFFE && c != 0xFFFF;
}

std::string amount(const OptMoney& m) { return m ? Format(*m, 4) : std::string(); }

// The separator is found, not counted: a year past 9999 has five digits.
std::string isoDateTime(int64_t t) {
  std::string s = FormatDateTime(t);
  s[s.rfind(' ')] = 'T';
  return s;
}

const char* flag(bool b) { return b ? "1" : "0"; }

// The writer: holds the sink and the first error; once an error is held
// every further write is skipped.
class xmlOut {
 public:
  explicit xmlOut(Sink& sink) : sink_(sink) {}

  void raw(std::string_view s) {
    if (!err_) return;
    err_ = sink_.Write(s);
  }
  void open(std::string_view name) {
    raw("<");
    raw(name);
    raw(">");
  }
  void close(std::string_view name) {
    raw("</");
    raw(name);
    raw(">");
  }
  // A leaf: start tag, escaped text, end tag; nothing at all when the text
  // is empty once escaped, so no empty leaf is ever written.
  void el(std::string_view name, std::string_view text) {
    if (!err_ || text.empty()) return;
    std::string safe = sanitizeXML(text);
    if (safe.empty()) return;
    open(name);
    raw(safe);
    close(name);
  }

  const Status& err() const { return err_; }

 private:
  Sink& sink_;
  Status err_;
};

// A tree element: the root's name, then its categories to any depth. An
// explicit stack keeps a very deep tree from exhausting the call stack. A
// damaged file can make parents go round in a circle through the root; a
// category met a second time is not written again, or the tree would never
// end.
void writeTree(xmlOut& w, const Data& d, std::string_view tag, Id root) {
  w.open(tag);
  w.el("name", CategoryName(d, root));
  std::unordered_set<Id> seen{root};
  struct Frame {
    const std::vector<Id>* kids;
    size_t next;
  };
  std::vector<Frame> stack{{&d.Children(root), 0}};
  while (!stack.empty() && w.err()) {
    Frame& f = stack.back();
    if (f.next == f.kids->size()) {
      stack.pop_back();
      if (!stack.empty()) w.close("category");
      continue;
    }
    Id id = (*f.kids)[f.next++];
    if (!seen.insert(id).second) continue;
    w.open("category");
    if (const Category* c = d.CategoryByID(id)) {
      w.el("name", c->Name);
      w.el("comment", c->Comment);
    }
    stack.push_back({&d.Children(id), 0});
  }
  w.close(tag);
}

void writeClassifier(xmlOut& w, const Data& d, const Classifier& c) {
  w.open("classifier");
  w.el("singular-name", c.Singular);
  w.el("plural-name", c.Plural);
  w.el("use-in-transfers", flag(c.TransferRoot.has_value()));
  if (c.IncomeRoot && c.ExpenseRoot && *c.IncomeRoot == *c.ExpenseRoot) {
    writeTree(w, d, "single-tree", *c.IncomeRoot);
  } else {
    if (c.IncomeRoot) writeTree(w, d, "income-tree", *c.IncomeRoot);
    if (c.ExpenseRoot) writeTree(w, d, "expense-tree", *c.ExpenseRoot);
    if (c.TransferRoot) writeTree(w, d, "transfer-tree", *c.TransferRoot);
  }
  w.close("classifier");
}

void incomeBody(xmlOut& w, const Data& d, const Tx& t) {
  w.open("income");
  w.el("income-account", AccountName(d, t.IncAcc));
  w.el("income-amount", amount(t.IncAmt));
  w.el("income-balance", amount(t.IncBal));
  w.close("income");
}

void expenseBody(xmlOut& w, const Data& d, const Tx& t) {
  w.open("expense");
  w.el("expense-account", AccountName(d, t.ExpAcc));
  w.el("expense-amount", amount(t.ExpAmt));
  w.el("expense-balance", amount(t.ExpBal));
  w.close("expense");
}

void writeTx(xmlOut& w, const Data& d, const Tx& t) {
  w.open("transaction");
  w.el("date", isoDateTime(t.DateTime));
  w.el("budget-period-start", FormatDate(t.BudgetDate));
  if (t.BudgetEnd) w.el("budget-period-end", FormatDate(*t.BudgetEnd));
  w.el("executed", flag(t.Executed));
  w.el("locked", flag(t.Locked));
  switch (t.Kind) {
    case Kind::Income:
      incomeBody(w, d, t);
      break;
    case Kind::Expense:
      expenseBody(w, d, t);
      break;
    case Kind::Transfer:
      w.open("transfer");
      expenseBody(w, d, t);
      incomeBody(w, d, t);
      w.close("transfer");
      break;
    case Kind::Balance:
      w.open("balance");
      w.el("account", AccountName(d, t.IncAcc));
      w.el("balance", amount(t.IncBal));
      w.close("balance");
      break;
  }
  w.el("quantity", amount(t.Quantity));
  w.el("comment", t.Comment);
  for (size_t n = 0; n < t.Extra.size(); n++) {
    std::string safe = sanitizeXML(t.Extra[n]);
    if (safe.empty()) continue;
    w.raw("<extra-comment number=\"" + std::to_string(n + 1) + "\">");
    w.raw(safe);
    w.raw("</extra-comment>");
  }
  for (Id cat : t.Categories) {
    CategoryOwner owner = d.ClassifierOf(cat);
    if (owner.classifier == nullptr) continue;
    std::string path = sanitizeXML(d.CategoryPath(cat));
    // A root carries no path; an empty element would say nothing.
    if (path.empty()) continue;
    w.raw("<category classifier=\"");
    w.raw(sanitizeXML(owner.classifier->Singular));
    w.raw("\">");
    w.raw(path);
    w.raw("</category>");
  }
  w.close("transaction");
}

}  // namespace

std::string sanitizeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t c = decodeUTF8(text, i, len);
    if (allowedInXML(c)) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        case '\r':
          // Every reader turns a raw CR (and CR LF) into LF; the reference
          // comes back as CR.
          out += "&#13;";
          break;
        case 0xFFFD:
          // Either a real U+FFFD or the stand-in for broken bytes.
          out += "\xEF\xBF\xBD";
          break;
        default:
          out.append(text.substr(i, len));
      }
    }
    i += len;
  }
  return out;
}

Status WriteXML(const Data& d, Sink& out, int64_t exportTime) {
  std::unique_ptr<BufferedSink> holder;
  Sink& sink = Buffered(out, 4096, holder);
  xmlOut w(sink);

  w.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  w.open("quill-merton");

  w.open("export-options");
  w.el("module", "Quillmerton Tern");
  w.el("program-build", "tern");
  w.el("export-date", isoDateTime(exportTime));
  w.close("export-options");

  w.open("currencies");
  for (const Currency& c : d.Currencies) {
    if (!w.err()) break;
    w.open("currency");
    w.el("code", c.Code);
    w.el("name", c.Name);
    w.el("precision", std::to_string(c.Precision));
    w.close("currency");
  }
  w.close("currencies");

  w.open("rates");
  for (const Rate& r : d.Rates) {
    if (!w.err()) break;
    w.open("rate");
    w.el("date", FormatDate(r.Date));
    w.el("currency-1", CurrencyCode(d, r.Currency1));
    w.el("amount-1", Format(r.Value1, 4));
    w.el("currency-2", CurrencyCode(d, r.Currency2));
    w.el("amount-2", Format(r.Value2, 4));
    w.close("rate");
  }
  w.close("rates");

  w.open("accounts");
  for (const Account& a : d.Accounts) {
    if (!w.err()) break;
    w.open("account");
    w.el("name", a.Name);
    w.el("currency", CurrencyCode(d, a.Currency));
    w.el("init-balance", Format(a.Start, 4));
    w.el("comment", a.Comment);
    w.el("locked", flag(a.Locked));
    w.close("account");
  }
  w.close("accounts");

  w.open("classifiers");
  for (const Classifier& c : d.Classifiers) {
    if (!w.err()) break;
    writeClassifier(w, d, c);
  }
  w.close("classifiers");

  w.open("transactions");
  for (const Tx& t : d.Txs) {
    if (!w.err()) break;
    writeTx(w, d, t);
  }
  w.close("transactions");

  w.close("quill-merton");
  if (!w.err()) return w.err();
  return sink.Flush();
}

Status WriteXML(const Data& d, Sink& out) { return WriteXML(d, out, NowNaive()); }

Status ExportXMLFile(const Data& d, const std::string& path) {
  return WriteFileSafely(path, [&](Sink& s) { return WriteXML(d, s); });
}

}  // namespace raru
