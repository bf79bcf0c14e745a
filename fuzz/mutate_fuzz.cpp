// A sequence of changes, undos and redos read from the input, on a small
// book: none crashes, and after each one the Store's Data is what a fresh
// load of the file gives and the stored running balances are right (the
// checking mode is always on here).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "raru/balances.h"
#include "raru/book.h"
#include "raru/data_diff.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "raru/tx_input.h"

namespace {

// Reads the input a byte at a time; zeros once it is used up.
struct bytes {
  const uint8_t* at;
  size_t left;
  uint8_t next() {
    if (left == 0) return 0;
    left--;
    return *at++;
  }
  size_t pick(size_t n) { return n == 0 ? 0 : next() % n; }
  template <class List>
  raru::Id anyOf(const List& list) {
    return list.empty() ? raru::Id{0} : list[pick(list.size())].ID;
  }
  std::string amount() { return std::to_string(next()) + "," + std::to_string(next() % 100); }
  std::string day() {
    return "2024-" + std::to_string(1 + pick(12)) + "-" + std::to_string(1 + pick(28));
  }
};

// The starting book, made once: three accounts, two currencies, a rate and
// a category under each root.
const std::string& templateBook() {
  static const std::string path = [] {
    const std::string p = (fuzz::scratchDir() / "template.qmt").string();
    if (!raru::Create(p)) std::abort();
    auto st = raru::Open(p, false);
    if (!st) std::abort();
    raru::Store& s = **st;
    const raru::Data& d = *s.Current();
    const raru::Id rub = d.Currencies.at(0).ID;
    const raru::Id inc = d.Classifiers.at(0).IncomeRoot.value_or(0);
    const raru::Id exp = d.Classifiers.at(0).ExpenseRoot.value_or(0);
    auto usd = s.AddCurrency({"USD", "Доллары", 2});
    if (!usd || !s.AddRate({"2024-01-01", *usd, rub, "1", "90"}) ||
        !s.AddAccount({"Кошелёк", rub, "100", "", false, {}}) ||
        !s.AddAccount({"Карта", rub, "", "", false, {}}) ||
        !s.AddAccount({"Доллары", *usd, "5", "", false, {}}) || !s.AddCategory({"Еда", "", exp}) ||
        !s.AddCategory({"Зарплата", "", inc})) {
      std::abort();
    }
    (void)s.Close();
    return p;
  }();
  return path;
}

void expectSameAsFile(const std::string& path, raru::Store& st) {
  auto db = raru::openBookDb(path, true);
  if (!db) return;
  auto fresh = raru::load(**db);
  if (!fresh) return;
  auto diff = raru::DataDiff(**fresh, *st.Current());
  // The book is written by this program alone: no stored balance may be left wrong.
  if (!raru::ComputeBalances(**fresh).empty()) diff.push_back("stored running balances left wrong");
  if (diff.empty()) return;
  for (const auto& line : diff) std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}

void step(bytes& in, raru::Store& st) {
  const raru::DataPtr now = st.Current();
  const raru::Data& d = *now;
  std::vector<raru::Id> some;
  for (const raru::Tx& t : d.Txs) {
    if (in.next() & 1) some.push_back(t.ID);
  }
  raru::TxInput tx;
  static const char* kinds[] = {"income", "expense", "transfer", "balance"};
  tx.Kind = kinds[in.pick(4)];
  tx.DateTime = in.day();
  tx.Executed = in.next() % 4 != 0;
  tx.Locked = in.next() % 8 == 0;
  if (tx.Kind == "balance") {
    tx.IncAcc = tx.ExpAcc = in.anyOf(d.Accounts);
    tx.Balance = in.amount();
  } else {
    if (tx.Kind != "expense") tx.IncAcc = in.anyOf(d.Accounts);
    if (tx.Kind != "income") tx.ExpAcc = in.anyOf(d.Accounts);
    if (tx.IncAcc) tx.IncAmt = in.amount();
    if (tx.ExpAcc) tx.ExpAmt = in.amount();
    if (in.next() & 1) tx.Categories = {in.anyOf(d.Categories)};
  }
  const raru::Id rub = d.Currencies.empty() ? 0 : d.Currencies[0].ID;
  switch (in.pick(16)) {
    case 0:
    case 1:
      (void)st.AddTx(tx);
      break;
    case 2:
      (void)st.UpdateTx(in.anyOf(d.Txs), tx);
      break;
    case 3:
      (void)st.DeleteTxs(some);
      break;
    case 4:
      (void)st.SetExecuted(some, in.next() & 1);
      break;
    case 5:
      (void)st.SetLocked(some, in.next() & 1);
      break;
    case 6:
      (void)st.Duplicate(some, in.next() & 1);
      break;
    case 7:
      (void)st.AddAccount({"Счёт " + std::to_string(in.next()), rub, in.amount(), "", false, {}});
      break;
    case 8:
      (void)st.DeleteAccount(in.anyOf(d.Accounts));
      break;
    case 9:
      (void)st.AddCategory({"Статья " + std::to_string(in.next()), "", in.anyOf(d.Categories)});
      break;
    case 10:
      (void)st.DeleteCategory(in.anyOf(d.Categories));
      break;
    case 11:
      (void)st.AddRate({in.day(), in.anyOf(d.Currencies), rub, "1", in.amount()});
      break;
    case 12:
      (void)st.DeleteRate(in.anyOf(d.Rates));
      break;
    case 13:
    case 14:
      (void)st.Undo();
      break;
    default:
      (void)st.Redo();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("QMT_CHECK_DATA", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz::scratchDir() / "book.qmt").string();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fuzz::scratchDir(), ec)) {
    if (e.path().filename().string().find("book.qmt") != std::string::npos) {
      std::filesystem::remove(e.path(), ec);
    }
  }
  std::filesystem::copy_file(templateBook(), path, ec);
  if (ec) std::abort();
  auto st = raru::Open(path, false);
  if (!st) std::abort();
  bytes in{data, size};
  // At most 24 steps: each one commits to the file.
  for (int n = 0; n < 24 && in.left > 0; n++) {
    step(in, **st);
    expectSameAsFile(path, **st);
  }
  (void)(*st)->Close();
  return 0;
}
