// The table's rebuild of 100 000 operation rows: once with every other row
// selected (50 000 selection runs, the worst case of the restore), once
// with a single selected row. Each iteration hands set() a fresh copy of
// the rows, as a page does; the copy is not timed. The figure includes the
// repaint that follows. Memory, once the rows are in and the selection is
// restored, against the empty table already shown: held_MB is all the
// table holds for its rows (the page's own copy freed), extra_MB that
// beyond the heap blocks of the rows' texts as the page made them (text_MB),
// extra_chars_MB beyond the bare UTF-16 characters of those texts
// (chars_MB), and table_MB beyond the rows as the page built them (rows_MB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QVBoxLayout>

#include "gui/widgets/table.h"

namespace {

using gui::trow;

constexpr int kRows = 100000;

std::vector<trow> opsRows(int n) {
  std::vector<trow> v;
  v.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    trow r;
    r.cells = {QStringLiteral("%1.%2.2024")
                   .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                   .arg(i % 12 + 1, 2, 10, QLatin1Char('0')),
               QStringLiteral("Расход"),
               QStringLiteral("Карта Сбербанка %1").arg(i % 9),
               QStringLiteral("Продукты:Супермаркет"),
               QStringLiteral("%1,%2").arg(i % 9000 + 100).arg(i % 100, 2, 10, QLatin1Char('0')),
               QStringLiteral("покупка №%1").arg(i)};
    r.key = std::int64_t{i + 1};
    r.muted = i % 50 == 0;
    if (i % 7 == 0) r.colors[4] = QColor(0xD0, 0x3B, 0x3B);
    v.push_back(std::move(r));
  }
  return v;
}

// The heap blocks of the cell texts, as the allocator counts them (header,
// characters and the block's own bookkeeping word).
size_t textBytes(const std::vector<trow>& rows) {
  size_t n = 0;
  for (const trow& r : rows) {
    for (const QString& s : r.cells) {
      if (void* block = const_cast<QString&>(s).data_ptr().d_ptr()) {
        n += malloc_usable_size(block) + sizeof(size_t);
      }
    }
  }
  return n;
}

size_t charBytes(const std::vector<trow>& rows) {
  size_t n = 0;
  for (const trow& r : rows) {
    for (const QString& s : r.cells) n += static_cast<size_t>(s.size()) * sizeof(QChar);
  }
  return n;
}

size_t heapInUse() { return mallinfo2().uordblks; }

struct bench {
  QWidget host;
  gui::table* t = nullptr;
  bench() {
    host.resize(1200, 800);
    new QVBoxLayout(&host);
    t = gui::table::newTable(&host,
                             {{QStringLiteral("Дата"), 70},
                              {QStringLiteral("Вид"), 60},
                              {QStringLiteral("Счёт"), 140},
                              {QStringLiteral("Категория"), 140},
                              {QStringLiteral("Сумма"), 80, true},
                              {QStringLiteral("Примечание"), 200}},
                             true);
    host.show();
    QApplication::processEvents();
  }
  void selectEveryOther() {
    QItemSelection sel;
    for (int i = 0; i < t->m->rowCount(); i += 2) {
      sel.append(QItemSelectionRange(t->m->index(i, 0), t->m->index(i, 5)));
    }
    t->tv->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  }
};

void run(benchmark::State& state, bool half) {
  bench b;
  size_t before = heapInUse();
  std::vector<trow> rows = opsRows(kRows);
  size_t built = heapInUse() - before;
  size_t text = textBytes(rows);
  size_t chars = charBytes(rows);
  b.t->set(rows);
  gui::scrollToTop(b.t->tv, kRows / 2);
  if (half) {
    b.selectEveryOther();
  } else {
    b.t->tv->selectionModel()->select(
        b.t->m->index(kRows / 2 + 3, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  b.t->tv->selectionModel()->setCurrentIndex(b.t->m->index(kRows / 2 + 4, 0),
                                             QItemSelectionModel::NoUpdate);
  size_t selectedBefore = b.t->selectedIndexes().size();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<trow> copy = rows;
    state.ResumeTiming();
    b.t->set(std::move(copy));
    QApplication::processEvents();
  }
  if (b.t->selectedIndexes().size() != selectedBefore || b.t->topRow() != kRows / 2) {
    state.SkipWithError("the rebuild lost the selection or the top row");
  }
  rows.clear();
  rows.shrink_to_fit();
  size_t after = heapInUse();
  // The table now holds the only copy of the rows.
  double held = static_cast<double>(after) - static_cast<double>(before);
  state.counters["held_MB"] = held / 1e6;
  state.counters["extra_MB"] = (held - static_cast<double>(text)) / 1e6;
  state.counters["extra_chars_MB"] = (held - static_cast<double>(chars)) / 1e6;
  state.counters["text_MB"] = static_cast<double>(text) / 1e6;
  state.counters["chars_MB"] = static_cast<double>(chars) / 1e6;
  state.counters["rows_MB"] = static_cast<double>(built) / 1e6;
  state.counters["table_MB"] = (held - static_cast<double>(built)) / 1e6;
  state.counters["selected"] = static_cast<double>(selectedBefore);
}

void BM_TableSetHalfSelected(benchmark::State& state) { run(state, true); }
void BM_TableSetOneSelected(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_TableSetHalfSelected)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TableSetOneSelected)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
