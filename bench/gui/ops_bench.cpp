// The operations page on the 100 000-operation book, in the real main window
// (not shown) on a scratch copy of the book:
//   OpsRefresh          the whole path from a new Data to the rows set and
//                       painted: the query, the status line, the rows, the
//                       rebuild that keeps the selection; held_MB is what
//                       the page holds for its rows beyond the empty page.
//   OpsSelectOne        a click's change of selection to one row, with the
//                       buttons updated.
//   OpsSelectAll        Ctrl+A over every row, with the buttons updated.
//   OpsExecuteAllCore   the change "Выполнить" makes after Ctrl+A (or
//                       "Отменить выполнение"), through the store alone.
//   OpsExecuteAllRebuild  what the page adds to it: the shell's re-read and
//                       the page's rebuild that keeps every row selected
//                       (at most 300 ms).
// The book comes from QMT_BENCH_BOOKS (see bench/make-book).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "gui/app.h"
#include "gui/main_window.h"
#include "gui/pages/ops_page.h"
#include "gui/tabs.h"
#include "gui/widgets/table.h"
#include "raru/store.h"

namespace {

size_t heapInUse() { return mallinfo2().uordblks; }

struct opsBench {
  std::unique_ptr<gui::App> app;
  gui::opsPage* p = nullptr;
  std::string path;
  double emptyHeap = 0;
  bool ok = false;

  opsBench() {
    const char* dir = std::getenv("QMT_BENCH_BOOKS");
    const std::string src = std::string(dir ? dir : ".") + "/book-100000.qmt";
    if (!std::filesystem::exists(src)) return;
    path = (std::filesystem::temp_directory_path() / "qmt-gui-bench-ops-100000.qmt").string();
    std::filesystem::copy_file(src, path, std::filesystem::copy_options::overwrite_existing);
    app = std::make_unique<gui::App>(false, nullptr);
    app->build();
    app->mw->resize(1650, 1080);
    if (!app->open(path)) return;
    p = app->ops;
    app->mw->show();
    QApplication::processEvents();
    emptyHeap = static_cast<double>(heapInUse());
    app->tabs->setCurrent(1);
    QApplication::processEvents();
    ok = p && p->t->m->rowCount() == 100000;
  }
  void selectRow(int r) {
    p->t->tv->selectionModel()->select(
        p->t->m->index(r, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
};

// Made once and never destroyed: its widgets must not outlive the
// QApplication at exit.
opsBench& the() {
  static opsBench* b = new opsBench;
  return *b;
}

bool ready(benchmark::State& state) {
  if (the().ok) return true;
  state.SkipWithError("no book-100000.qmt in QMT_BENCH_BOOKS, or the page did not list it");
  return false;
}

void BM_OpsRefresh(benchmark::State& state) {
  if (!ready(state)) return;
  opsBench& b = the();
  b.selectRow(500);
  for (auto _ : state) {
    b.p->refresh();
    QApplication::processEvents();
  }
  state.counters["held_MB"] = (static_cast<double>(heapInUse()) - b.emptyHeap) / 1e6;
  state.counters["rows"] = b.p->t->m->rowCount();
  if (b.p->selection().size() != 1) state.SkipWithError("the refresh lost the selection");
}

void BM_OpsSelectOne(benchmark::State& state) {
  if (!ready(state)) return;
  opsBench& b = the();
  int r = 0;
  for (auto _ : state) {
    b.selectRow(r);
    QApplication::processEvents();
    r = (r + 9973) % 100000;
  }
  if (!b.p->edit->isEnabled()) state.SkipWithError("one row selected but no edit");
}

void BM_OpsSelectAll(benchmark::State& state) {
  if (!ready(state)) return;
  opsBench& b = the();
  for (auto _ : state) {
    state.PauseTiming();
    b.selectRow(7);
    QApplication::processEvents();
    state.ResumeTiming();
    b.p->t->tv->selectAll();
    QApplication::processEvents();
  }
  if (b.p->selection().size() != 100000) state.SkipWithError("Ctrl+A did not select every row");
}

// Ctrl+A and the buttons' states for 100 000 selected rows, without the
// selection itself.
void BM_OpsButtonsAllSelected(benchmark::State& state) {
  if (!ready(state)) return;
  opsBench& b = the();
  b.p->t->tv->selectAll();
  QApplication::processEvents();
  for (auto _ : state) b.p->updateButtons();
}

// The change the button makes, through the store alone.
void BM_OpsExecuteAllCore(benchmark::State& state) {
  if (!ready(state)) return;
  opsBench& b = the();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<raru::Id> ids;
    bool all = true;
    for (const raru::Tx& t : b.app->d->Txs) {
      ids.push_back(t.ID);
      all = all && t.Executed;
    }
    state.ResumeTiming();
    if (!b.app->s->SetExecuted(ids, !all)) state.SkipWithError("SetExecuted failed");
    state.PauseTiming();
    b.app->reloadAll(false);
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

// What the page adds to that change: with every row selected (Ctrl+A), the
// store changes every operation (not timed), then the shell re-reads the
// book and rebuilds the page, which keeps the selection (timed).
void BM_OpsExecuteAllRebuild(benchmark::State& state) {
  if (!ready(state)) return;
  opsBench& b = the();
  size_t selected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.p->t->tv->selectAll();
    QApplication::processEvents();
    std::vector<raru::Id> ids;
    for (const raru::Tx* t : b.p->selection()) ids.push_back(t->ID);
    const bool all = b.p->exec->text() == QString::fromUtf8("Отменить выполнение");
    if (!b.app->s->SetExecuted(ids, !all)) state.SkipWithError("SetExecuted failed");
    selected = ids.size();
    state.ResumeTiming();
    b.app->reloadAll(false);
    QApplication::processEvents();
  }
  // Executing a recurring operation may add its next occurrence, unselected.
  if (b.p->selection().size() != selected) state.SkipWithError("the rebuild lost the selection");
  state.counters["rows"] = b.p->t->m->rowCount();
}

BENCHMARK(BM_OpsRefresh)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpsSelectOne)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_OpsSelectAll)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpsButtonsAllSelected)->Unit(benchmark::kMillisecond)->Iterations(10);
// The core's change of 100 000 operations takes seconds: one per repetition.
BENCHMARK(BM_OpsExecuteAllCore)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpsExecuteAllRebuild)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
