// The reports page on the 100 000-operation book: each report's refresh as
// the user sees it when the page is shown — the core's report, the tree or
// the table of charted numbers, and the chart's geometry for its size — and
// the budget page's refresh. The book comes from QMT_BENCH_BOOKS (see
// bench/make-book); the page reads it from memory, as the program does.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "gui/app.h"
#include "gui/pages/budget_page.h"
#include "gui/pages/reports_page.h"
#include "gui/widgets/chart.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/values.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/store.h"

namespace {

struct pages {
  std::unique_ptr<gui::App> app;
  QWidget host;
  gui::reportsPage* reports = nullptr;
  gui::budgetPage* budget = nullptr;
  bool ok = false;

  pages() {
    const char* dir = std::getenv("QMT_BENCH_BOOKS");
    const std::string path = std::string(dir ? dir : ".") + "/book-100000.qmt";
    app = std::make_unique<gui::App>(true, nullptr);
    auto s = raru::Open(path, true);
    if (!s) return;
    app->s = std::move(*s);
    (void)app->s->Read([&](const raru::DataPtr& d) {
      app->d = d;
      return raru::Status{};
    });
    host.resize(1650, 1080);
    new QVBoxLayout(&host);
    reports = new gui::reportsPage(*app, &host);
    budget = new gui::budgetPage(*app, &host);
    host.show();
    ok = app->d != nullptr;
  }
};

// Never destroyed: its widgets must not outlive the QApplication of main(),
// which a static's destructor would make them do.
pages& the() {
  static pages* p = new pages;
  return *p;
}

// Five years by month, as ledger_bench's report figures.
void BM_ReportsRefresh(benchmark::State& state) {
  pages& p = the();
  if (!p.ok) {
    state.SkipWithError("no book-100000.qmt in QMT_BENCH_BOOKS");
    return;
  }
  gui::reportsPage* r = p.reports;
  r->busy = true;
  r->kind->setCurrentIndex(static_cast<int>(state.range(0)));
  gui::setPicker(r->from, raru::FromCivil(2021, 1, 1));
  gui::setPicker(r->to, raru::FromCivil(2025, 12, 31));
  r->busy = false;
  r->ch->resize(1600, 360);
  for (auto _ : state) {
    r->refresh();
    benchmark::DoNotOptimize(r->ch->geometry().points.data());
  }
  state.SetLabel(r->kind->currentText().toStdString());
}

void BM_BudgetRefresh(benchmark::State& state) {
  pages& p = the();
  if (!p.ok) {
    state.SkipWithError("no book-100000.qmt in QMT_BENCH_BOOKS");
    return;
  }
  p.budget->busy = true;
  p.budget->year->setValue(2024);
  p.budget->busy = false;
  for (auto _ : state) p.budget->refresh();
}

BENCHMARK(BM_ReportsRefresh)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BudgetRefresh)->Unit(benchmark::kMillisecond);

}  // namespace
