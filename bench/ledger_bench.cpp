// The ledger's benchmarks. Each figure is measured beside the floor it is
// held against (see bench/run, which prints the ratios):
//   Open                  vs OpenFloor (the same queries stepped raw)
//   AddTx, Undo, Redo     vs Open, with the rows each step wrote; the
//                         Steady ones and UpdateTx make a change of the same
//                         size at every book size
//   reports and queries   vs Open
//   WriteXLSX, WriteXML   vs DeflateFloor (zlib alone on the same sheet bytes)
// The books come from QMT_BENCH_BOOKS (a folder holding book-N.qmt for each
// size N of QMT_BENCH_SIZES, made by bench/make-book).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "raru/balances.h"
#include "raru/book.h"
#include "raru/budget_report.h"
#include "raru/data_load.h"
#include "raru/dates.h"
#include "raru/dynamics.h"
#include "raru/inputs.h"
#include "raru/query.h"
#include "raru/sink.h"
#include "raru/store.h"
#include "raru/turnover.h"
#include "raru/tx_input.h"
#include "raru/xlsx_export.h"
#include "raru/xml_export.h"

using namespace raru;

namespace {

std::string bookPath(int64_t n) {
  const char* dir = std::getenv("QMT_BENCH_BOOKS");
  return std::string(dir ? dir : ".") + "/book-" + std::to_string(n) + ".qmt";
}

std::unique_ptr<Store> openOrDie(const std::string& path) {
  auto st = Open(path, false);
  if (!st) {
    std::cerr << "open " << path << ": " << st.error().Text() << "\n";
    std::exit(1);
  }
  return std::move(*st);
}

// A scratch copy, so that benchmarks that change the book leave the source alone.
std::string scratchCopy(int64_t n, const char* tag) {
  std::string src = bookPath(n);
  std::string dst = std::filesystem::temp_directory_path() /
                    ("qmt-bench-" + std::string(tag) + "-" + std::to_string(n) + ".qmt");
  std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
  // The copy's pages on their way to the disk would otherwise be flushed by
  // the first change's commit, inside its timing.
  if (int fd = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return dst;
}

void BM_Open(benchmark::State& state) {
  std::string path = bookPath(state.range(0));
  for (auto _ : state) {
    auto st = openOrDie(path);
    benchmark::DoNotOptimize(st->Current()->Txs.size());
    // Freeing the book is not part of opening it.
    state.PauseTiming();
    st.reset();
    state.ResumeTiming();
  }
}

// Steps through the load queries with raw sqlite3_step, touching each column
// once, building nothing: the floor of opening.
void BM_OpenFloor(benchmark::State& state) {
  std::string path = bookPath(state.range(0));
  static const char* queries[] = {
      "PRAGMA quick_check",
      "SELECT [Key],[Value] FROM Properties",
      "SELECT Id,Code,Name,Precision FROM Currencies WHERE Deleted=0 ORDER BY Id",
      "SELECT Id,RateDate,Currency1,Currency2,Value1,Value2 FROM CurrencyRates WHERE Deleted=0 "
      "ORDER BY RateDate,Id",
      "SELECT Id,Name,StartingBalance,Currency,Comment,Locked FROM Accounts WHERE Deleted=0 ORDER "
      "BY Name COLLATE NOCASE,Id",
      "SELECT Id,Name,Comment,Parent,Locked FROM AccountFolders WHERE Deleted=0 ORDER BY Name "
      "COLLATE NOCASE,Id",
      "SELECT Id,Folder,Account FROM AccountLayouts WHERE Deleted=0 ORDER BY Id",
      "SELECT Id,Name,Comment,Parent FROM Categories WHERE Deleted=0 ORDER BY Name COLLATE "
      "NOCASE,Id",
      "SELECT Id,SingularName,PluralName,IncomeTreeRoot,ExpenseTreeRoot,TransferTreeRoot FROM "
      "Classifiers WHERE Deleted=0 ORDER BY Id",
      "SELECT Id,DataSeriesName,ColorHue,Income,Expense,TransfersReceived,TransfersSent,Absolute,"
      "HideBars,HideLine FROM DataSeries WHERE Deleted=0 ORDER BY Id",
      "SELECT DataSeries,Account FROM DataSeriesAccountFilters WHERE Deleted=0 ORDER BY Id",
      "SELECT DataSeries,Category FROM DataSeriesCategoryFilters WHERE Deleted=0 ORDER BY Id",
      "SELECT Id,Parent,Name,DataSeries FROM BudgetItems WHERE Deleted=0 ORDER BY Id",
      "SELECT Id,LimitType,LimitYear,BudgetItem,Currency,AverageLimitValue,MonthLimit1,"
      "MonthLimit2,MonthLimit3,MonthLimit4,MonthLimit5,MonthLimit6,MonthLimit7,MonthLimit8,"
      "MonthLimit9,MonthLimit10,MonthLimit11,MonthLimit12 FROM BudgetLimits WHERE Deleted=0 ORDER "
      "BY Id",
      "SELECT t.Id,t.[Group],t.Position,g.Position,g.HolderDateTime,g.Recurrence,t.BudgetDate,"
      "t.BudgetPeriodEnd,t.Executed,t.Locked,t.IncomeAccount,t.IncomeAmount,t.IncomeBalance,"
      "t.ExpenseAccount,t.ExpenseAmount,t.ExpenseBalance,t.Quantity,t.Comment,t.ExtraComment1,"
      "t.ExtraComment2,t.ExtraComment3,t.ExtraComment4 FROM Transactions t JOIN "
      "TransactionGroups g ON g.Id=t.[Group] WHERE t.Deleted=0 AND g.Deleted=0",
      "SELECT [Transaction],Category FROM TransactionCategories WHERE Deleted=0 ORDER BY Id",
  };
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    int64_t sum = 0;
    for (const char* q : queries) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, q, -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
        int n = sqlite3_column_count(st);
        for (int i = 0; i < n; i++) {
          if (sqlite3_column_type(st, i) == SQLITE_TEXT) {
            sum += sqlite3_column_bytes(st, i);
          } else {
            sum += sqlite3_column_int64(st, i);
          }
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
  }
}

TxInput sampleExpense(const Data& d) {
  TxInput in;
  in.Kind = "expense";
  in.DateTime = "2023-06-15 12:00";
  in.ExpAcc = d.Accounts[0].ID;
  in.ExpAmt = "123,45";
  in.Executed = true;
  in.Comment = "бенчмарк";
  return in;
}

// The rows the book's connection has inserted, updated or deleted since it
// was opened, changes applied from a change set included.
int64_t rowsWritten(Store& st) { return sqlite3_total_changes64(st.db()->Handle()); }

// The change the benchmarks repeat. The mid-book one (sampleExpense, on an
// account every part of the book uses) moves the stored running balance of
// every later operation of its account, so it grows with the book. The
// steady one moves none whatever the book's size: an expense on an account
// of its own, opened before the timing, dated in the middle of the book, so
// that it still lands among the book's records.
TxInput changeOf(Store& st, bool steady) {
  TxInput in = sampleExpense(*st.Current());
  if (!steady) return in;
  AccountInput a;
  a.Name = "Бенчмарк";
  a.Currency = st.Current()->Currencies.front().ID;
  auto id = st.AddAccount(a);
  if (!id) {
    std::cerr << "AddAccount: " << id.error().Text() << "\n";
    std::exit(1);
  }
  in.ExpAcc = *id;
  return in;
}

// Counters of the rows the timed steps wrote: per step, and the time per row.
void rowCounters(benchmark::State& state, int64_t rows) {
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows),
                                              benchmark::Counter::kAvgIterations);
  state.counters["row_time"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One change after another on an open book. The first change after opening
// also checks every stored balance once (BM_FirstAddTx); it is made before
// the timing starts. With `held`, the caller keeps the Data of each moment,
// as the desktop's pages do, so the Store patches a copy.
void addTx(benchmark::State& state, bool held, bool steady) {
  std::string path =
      scratchCopy(state.range(0), held ? (steady ? "sheld" : "held") : (steady ? "sadd" : "add"));
  auto st = openOrDie(path);
  TxInput in = changeOf(*st, steady);
  if (!st->AddTx(in)) state.SkipWithError("AddTx failed");
  DataPtr holder;
  int64_t rows = 0;
  for (auto _ : state) {
    if (held) holder = st->Current();
    const int64_t before = rowsWritten(*st);
    auto id = st->AddTx(in);
    rows += rowsWritten(*st) - before;
    if (!id) state.SkipWithError(id.error().Text().c_str());
  }
  rowCounters(state, rows);
  holder.reset();
  st.reset();
  std::filesystem::remove(path);
}

void BM_AddTx(benchmark::State& state) { addTx(state, false, false); }
void BM_AddTxHeld(benchmark::State& state) { addTx(state, true, false); }
void BM_SteadyAddTx(benchmark::State& state) { addTx(state, false, true); }
void BM_SteadyAddTxHeld(benchmark::State& state) { addTx(state, true, true); }

// The first change after opening the book, alone.
void BM_FirstAddTx(benchmark::State& state) {
  std::string path = scratchCopy(state.range(0), "first");
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto st = openOrDie(path);
    TxInput in = sampleExpense(*st->Current());
    const int64_t before = rowsWritten(*st);
    state.ResumeTiming();
    if (!st->AddTx(in)) state.SkipWithError("AddTx failed");
    state.PauseTiming();
    rows += rowsWritten(*st) - before;
    st.reset();
    state.ResumeTiming();
  }
  rowCounters(state, rows);
  std::filesystem::remove(path);
}

// Undo of an AddTx, or Redo of an AddTx undone; only the step itself is timed.
void historyStep(benchmark::State& state, bool redo, bool steady) {
  std::string path = scratchCopy(state.range(0), redo ? (steady ? "sredo" : "redo")
                                                      : (steady ? "sundo" : "undo"));
  auto st = openOrDie(path);
  TxInput in = changeOf(*st, steady);
  auto check = [&](const Status& s) {
    if (!s) state.SkipWithError(s.error().Text().c_str());
  };
  // The first change after opening checks every stored balance; not timed.
  if (!st->AddTx(in)) state.SkipWithError("AddTx failed");
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto id = st->AddTx(in);
    if (!id) state.SkipWithError(id.error().Text().c_str());
    if (redo) check(st->Undo());
    const int64_t before = rowsWritten(*st);
    state.ResumeTiming();
    check(redo ? st->Redo() : st->Undo());
    state.PauseTiming();
    rows += rowsWritten(*st) - before;
    state.ResumeTiming();
  }
  rowCounters(state, rows);
  st.reset();
  std::filesystem::remove(path);
}

void BM_Undo(benchmark::State& state) { historyStep(state, false, false); }
void BM_Redo(benchmark::State& state) { historyStep(state, true, false); }
void BM_SteadyUndo(benchmark::State& state) { historyStep(state, false, true); }
void BM_SteadyRedo(benchmark::State& state) { historyStep(state, true, true); }

// An edit of one operation's comment, in the middle of the book: one row
// whatever the book's size.
void BM_UpdateTx(benchmark::State& state) {
  std::string path = scratchCopy(state.range(0), "update");
  auto st = openOrDie(path);
  TxInput in = changeOf(*st, true);
  auto id = st->AddTx(in);
  if (!id) state.SkipWithError(id.error().Text().c_str());
  int64_t rows = 0, n = 0;
  for (auto _ : state) {
    in.Comment = "бенчмарк " + std::to_string(n++ % 2);
    const int64_t before = rowsWritten(*st);
    if (auto s = st->UpdateTx(*id, in); !s) state.SkipWithError(s.error().Text().c_str());
    rows += rowsWritten(*st) - before;
  }
  rowCounters(state, rows);
  st.reset();
  std::filesystem::remove(path);
}

// Benchmarks over one loaded book, kept for the whole run.
const Data& loaded(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Store>> books;
  auto& st = books[n];
  if (!st) st = openOrDie(bookPath(n));
  return *st->Current();
}

Id rub(const Data& d) { return d.Currencies.front().ID; }

// The ordering step of loading the operations, on the records of the book
// in the order the query gives them (by Id). range(1): 0 the loader's own
// (sort small keys, move each record once in place), 1 std::sort of the
// records themselves, 2 a gather into a second list (twice the records at
// the peak).
void BM_LoadSort(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  std::vector<Tx> byId(d.Txs.begin(), d.Txs.end());
  std::sort(byId.begin(), byId.end(), [](const Tx& a, const Tx& b) { return a.ID < b.ID; });
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Tx> txs(byId.begin(), byId.end());
    TxList list;
    state.ResumeTiming();
    switch (state.range(1)) {
      case 0:
        state.PauseTiming();
        list = TxList(std::move(txs));
        state.ResumeTiming();
        loading::SortTxs(list);
        break;
      case 1:
        std::sort(txs.begin(), txs.end(), TxBefore);
        break;
      default: {
        std::vector<size_t> order(txs.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&txs](size_t a, size_t b) { return TxBefore(txs[a], txs[b]); });
        std::vector<Tx> out;
        out.reserve(txs.size());
        for (size_t i : order) out.push_back(std::move(txs[i]));
        txs = std::move(out);
      }
    }
    benchmark::DoNotOptimize(txs.data());
    benchmark::DoNotOptimize(list.size());
    state.PauseTiming();
    txs = {};
    list.clear();
    state.ResumeTiming();
  }
}

void BM_ComputeBalances(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ComputeBalances(d).size());
}

void BM_BalancesAt(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  int64_t day = FromCivil(2024, 6, 30);
  for (auto _ : state) benchmark::DoNotOptimize(BalancesAt(d, day).size());
}

void BM_QueryText(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  Filter f;
  f.Query = LowerUtf8("ОПЕРАЦИЯ 77");
  for (auto _ : state) benchmark::DoNotOptimize(Query(d, f, 0, 100).Count);
}

// Sixty one-month reports in a row, as a user stepping through the months sees them.
void BM_TurnoverMonthly(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  auto buckets = Buckets(FromCivil(2021, 1, 1), FromCivil(2025, 12, 31), "month");
  Id classifier = d.Classifiers.front().ID;
  for (auto _ : state) {
    // The whole book, month by month, as the reports page shows it.
    for (const Bucket& b : buckets) {
      Filter f;
      f.From = b.Start;
      f.To = b.End;
      benchmark::DoNotOptimize(TurnoverReport(d, f, classifier, rub(d)).Result);
    }
  }
}

void BM_TurnoverWhole(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  Id classifier = d.Classifiers.front().ID;
  for (auto _ : state) {
    Filter f;
    benchmark::DoNotOptimize(TurnoverReport(d, f, classifier, rub(d)).Result);
  }
}

void BM_Dynamics(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  for (auto _ : state) {
    auto r = DynamicsReport(d, FromCivil(2021, 1, 1), FromCivil(2025, 12, 31), "month",
                            std::nullopt, rub(d), false);
    benchmark::DoNotOptimize(&r);
  }
}

void BM_BalanceSeries(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  for (auto _ : state) {
    auto r = BalanceReport(d, FromCivil(2021, 1, 1), FromCivil(2025, 12, 31), "month", std::nullopt,
                           rub(d));
    benchmark::DoNotOptimize(&r);
  }
}

void BM_BudgetYear(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  for (auto _ : state) {
    auto r = BudgetReport(d, 2024, rub(d));
    benchmark::DoNotOptimize(r.data());
  }
}

// Counts bytes and keeps nothing.
class CountingSink : public Sink {
 public:
  Status Write(std::string_view b) override {
    n += b.size();
    return {};
  }
  size_t n = 0;
};

void BM_WriteXLSX(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  for (auto _ : state) {
    CountingSink s;
    if (auto r = WriteXLSX(d, s, 0); !r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(s.n);
  }
}

void BM_WriteXML(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  for (auto _ : state) {
    CountingSink s;
    if (auto r = WriteXML(d, s, 0); !r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(s.n);
  }
}

// Deflates the same worksheet texts with zlib alone: the floor of the XLSX export.
void BM_DeflateFloor(benchmark::State& state) {
  const Data& d = loaded(state.range(0));
  std::vector<std::string> texts;
  for (const auto& sh : sheets(d, 0)) texts.push_back(worksheetXML(sh));
  std::vector<unsigned char> out(1 << 20);
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& t : texts) {
      z_stream z{};
      deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(t.data()));
      z.avail_in = static_cast<uInt>(t.size());
      int rc;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, Z_FINISH);
        total += out.size() - z.avail_out;
      } while (rc == Z_OK);
      deflateEnd(&z);
    }
    benchmark::DoNotOptimize(total);
  }
}

// Peak memory of an open book and its growth after thirty changes, reported
// as counters (bytes) beside the file size. Runs once: peak RSS only grows.
void BM_Memory(benchmark::State& state) {
  std::string path = scratchCopy(state.range(0), "mem");
  auto fileSize = static_cast<double>(std::filesystem::file_size(path));
  auto status = [](const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    double kb = 0;
    while (std::getline(f, line)) {
      if (line.rfind(key, 0) == 0) kb = std::stod(line.substr(std::strlen(key)));
    }
    return kb * 1024;
  };
  auto rss = [&] { return status("VmRSS:"); };
  double before = 0, opened = 0, after = 0, peak = 0, history = 0;
  for (auto _ : state) {
    before = rss();
    auto st = openOrDie(path);
    opened = rss();
    peak = status("VmHWM:");
    TxInput in = sampleExpense(*st->Current());
    for (int i = 0; i < 30; i++) {
      if (!st->AddTx(in)) state.SkipWithError("AddTx failed");
    }
    after = rss();
    history = static_cast<double>(st->HistoryBytes());
  }
  state.counters["file_bytes"] = fileSize;
  state.counters["open_bytes"] = opened - before;
  state.counters["open_peak_bytes"] = peak - before;
  state.counters["after30_bytes"] = after - before;
  state.counters["undo30_bytes"] = after - opened;
  // What the thirty steps themselves hold; the resident growth above also
  // has SQLite's page cache filling and the allocator's free lists.
  state.counters["history30_bytes"] = history;
  std::filesystem::remove(path);
}

// The book sizes: QMT_BENCH_SIZES ("10000,100000,1000000"), else 10 000 and 100 000.
std::vector<int64_t> bookSizes() {
  const char* env = std::getenv("QMT_BENCH_SIZES");
  std::string list = env && *env ? env : "10000,100000";
  std::vector<int64_t> out;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    out.push_back(std::stoll(list.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : bookSizes()) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

// Each size with each ordering of BM_LoadSort.
void sortWays(benchmark::internal::Benchmark* b) {
  for (int64_t n : bookSizes()) {
    for (int64_t way = 0; way < 3; way++) b->Args({n, way});
  }
  b->Unit(benchmark::kMillisecond);
}

#define SIZES ->Apply(sizes)

BENCHMARK(BM_Open) SIZES;
BENCHMARK(BM_OpenFloor) SIZES;
BENCHMARK(BM_AddTx) SIZES;
BENCHMARK(BM_AddTxHeld) SIZES;
BENCHMARK(BM_FirstAddTx) SIZES;
BENCHMARK(BM_Undo) SIZES;
BENCHMARK(BM_Redo) SIZES;
BENCHMARK(BM_SteadyAddTx) SIZES;
BENCHMARK(BM_SteadyAddTxHeld) SIZES;
BENCHMARK(BM_SteadyUndo) SIZES;
BENCHMARK(BM_SteadyRedo) SIZES;
BENCHMARK(BM_UpdateTx) SIZES;
BENCHMARK(BM_LoadSort)->Apply(sortWays);
BENCHMARK(BM_ComputeBalances) SIZES;
BENCHMARK(BM_BalancesAt) SIZES;
BENCHMARK(BM_QueryText) SIZES;
BENCHMARK(BM_TurnoverWhole) SIZES;
BENCHMARK(BM_TurnoverMonthly) SIZES;
BENCHMARK(BM_Dynamics) SIZES;
BENCHMARK(BM_BalanceSeries) SIZES;
BENCHMARK(BM_BudgetYear) SIZES;
BENCHMARK(BM_WriteXLSX) SIZES;
BENCHMARK(BM_WriteXML) SIZES;
BENCHMARK(BM_DeflateFloor) SIZES;
BENCHMARK(BM_Memory)->Apply(sizes)->Iterations(1)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
