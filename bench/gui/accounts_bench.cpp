// The accounts page on the 100 000-operation book, in the real main window
// on a scratch copy of the book: AccountsRefresh is the whole path from a
// changed Data to the rows set and painted — the store changes a folder's
// comment (not timed), then the shell re-reads the book, marks the pages
// dirty and rebuilds the accounts page (balances at today, the currency
// list, the folder totals, the rows). Argument 0 shows each account in its
// own currency, 1 converts every balance into roubles. The replaced book is
// freed on a worker once the page has painted, during the next untimed
// change, as it is between a user's edits.
// The book comes from QMT_BENCH_BOOKS (see bench/make-book).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "gui/app.h"
#include "gui/main_window.h"
#include "gui/pages/accounts_page.h"
#include "gui/tabs.h"
#include "gui/widgets/table.h"
#include "raru/inputs.h"
#include "raru/store.h"

namespace {

struct accountsBench {
  std::unique_ptr<gui::App> app;
  gui::accountsPage* p = nullptr;
  std::string path;
  bool ok = false;

  accountsBench() {
    const char* dir = std::getenv("QMT_BENCH_BOOKS");
    const std::string src = std::string(dir ? dir : ".") + "/book-100000.qmt";
    if (!std::filesystem::exists(src)) return;
    path = (std::filesystem::temp_directory_path() / "qmt-gui-bench-accounts-100000.qmt").string();
    std::filesystem::copy_file(src, path, std::filesystem::copy_options::overwrite_existing);
    app = std::make_unique<gui::App>(false, nullptr);
    app->build();
    app->mw->resize(1650, 1080);
    if (!app->open(path)) return;
    app->mw->show();
    app->tabs->setCurrent(0);
    QApplication::processEvents();
    p = dynamic_cast<gui::accountsPage*>(app->list.at(0).p);
    ok = p && p->t->m->rowCount() > 50 && app->d->Txs.size() >= 100000;
  }

  // A change of the book that the page shows nowhere, so every round sees
  // a new Data of the same size.
  bool touch(int round) {
    const raru::Folder f = app->d->Folders.at(0);
    raru::FolderInput in{f.Name, "изменение " + std::to_string(round), f.Parent};
    return static_cast<bool>(app->s->UpdateFolder(f.ID, in));
  }
};

// Made once and never destroyed: its widgets must not outlive the
// QApplication at exit.
accountsBench& the() {
  static accountsBench* b = new accountsBench;
  return *b;
}

void BM_AccountsRefresh(benchmark::State& state) {
  accountsBench& b = the();
  if (!b.ok) {
    state.SkipWithError("no book-100000.qmt in QMT_BENCH_BOOKS, or the page did not list it");
    return;
  }
  int pick = 0;
  if (state.range(0) == 1) {
    for (size_t i = 0; i < b.p->curIDs.size(); ++i) {
      const raru::Currency* c = b.app->d->CurrencyByID(b.p->curIDs[i]);
      if (c && c->Code == "RUB") pick = static_cast<int>(i) + 1;
    }
  }
  b.p->cur->setCurrentIndex(pick);
  QApplication::processEvents();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!b.touch(++round)) state.SkipWithError("the folder's change failed");
    state.ResumeTiming();
    b.app->reloadAll(false);
    QApplication::processEvents();
  }
  state.counters["rows"] = b.p->t->m->rowCount();
  state.SetLabel(b.p->cur->currentText().toStdString());
}

BENCHMARK(BM_AccountsRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
