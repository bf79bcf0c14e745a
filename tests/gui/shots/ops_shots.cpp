// Pictures of the operations page for looking at them: the main window on a
// copy of a big book with every operation listed (the status line holding
// the totals of all its currencies; under an X server also with the line's
// tooltip shown), then with a period, an account and a search set and a few
// rows selected, then the same with the table's context menu open, then
// with the column chooser open over the header. Under an X server the
// last two are the screen itself (ImageMagick's import), popups, masks and
// all; elsewhere the popups are painted into the window's picture.
//   ops_shots OUTDIR light|dark SCALE BOOK
// Run by scripts/ops-shots for both themes at 100 and 150.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <cstdio>

#include "gui/app.h"
#include "gui/font_hooks.h"
#include "gui/main_window.h"
#include "gui/pages/ops_page.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/theme.h"
#include "gui/widgets/column_chooser.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/input_style.h"
#include "gui/widgets/opt_date.h"
#include "gui/widgets/popup.h"
#include "gui/widgets/table.h"
#include "gui/widgets/tree_picker.h"
#include "raru/dates.h"
#include "shot_env.h"

int main(int argc, char** argv) {
  if (!gui::test::shotArgs(argc, "ops_shots OUTDIR light|dark SCALE BOOK", 4)) return 2;
  QApplication qa(argc, argv);
  gui::test::shotEnv env(argv);
  const QString book = env.tmp.filePath(QStringLiteral("Семейный бюджет.qmt"));
  if (!QFile::copy(QString::fromLocal8Bit(argv[4]), book)) {
    std::fprintf(stderr, "cannot copy the book\n");
    return 1;
  }

  gui::App app(false, &env.settings);
  if (!gui::test::showOn(app, book.toStdString(), gui::Scale * 1100 / 100, gui::Scale * 720 / 100))
    return 1;
  app.tabs->setCurrent(1);
  QApplication::processEvents();

  gui::opsPage* p = app.ops;
  const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  // The screen as it is, when there is one to take.
  auto screen = [&](const QString& file) {
    QApplication::processEvents();
    return QProcess::execute(QStringLiteral("import"),
                             {QStringLiteral("-window"), QStringLiteral("root"), file}) == 0;
  };
  bool ok = env.save(app.mw->grab(), "ops-all");
  if (x11) {
    QToolTip::showText(p->status->mapToGlobal(QPoint(p->status->width() / 2, 0)),
                       p->status->toolTip(), p->status);
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    screen(env.file("ops-tooltip"));
    QToolTip::hideText();
  }

  // The last year of the book, one account of it, and a word of its notes.
  const int64_t last = app.d->Txs.empty() ? raru::NowNaive() : app.d->Txs.back().DateTime;
  const int y = static_cast<int>(raru::DateOf(last).year);
  p->busy = true;
  p->from->set(raru::FromCivil(y, 1, 1));
  p->to->set(raru::FromCivil(y, 12, 31));
  p->busy = false;
  const raru::Tx& some = app.d->Txs.back();
  const raru::Id acc = some.ExpAcc ? *some.ExpAcc : some.IncAcc.value_or(0);
  app.showOps("a" + std::to_string(acc));
  QApplication::processEvents();
  QItemSelection sel;
  for (int r : {2, 3, 4, 7}) {
    sel.select(p->t->m->index(r, 0), p->t->m->index(r, gui::kOpsColumns - 1));
  }
  p->t->tv->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  p->t->tv->selectionModel()->setCurrentIndex(p->t->m->index(7, 0), QItemSelectionModel::NoUpdate);
  QApplication::processEvents();

  ok = env.save(app.mw->grab(), "ops") && ok;

  auto composed = [&](QWidget* pop, const QString& file) {
    return gui::test::withPopup(app.mw, pop).save(file);
  };
  // The context menu over the selection, then the column chooser over the
  // header of "Со счёта".
  QTimer::singleShot(200, [&] {
    const QString file = env.file("ops-menu");
    ok = (x11 ? screen(file) : composed(p->menu, file)) && ok;
    p->menu->close();
    QHeaderView* h = p->t->tv->horizontalHeader();
    p->cols->open(h->mapToGlobal(QPoint(h->sectionViewportPosition(2) + 20, h->height() / 2)));
    QTimer::singleShot(300, [&] {
      const QString chooser = env.file("ops-chooser");
      if (gui::popup* pop = p->cols->shownPopup()) {
        ok = (x11 ? screen(chooser) : composed(pop, chooser)) && ok;
        pop->close();
      } else {
        std::fprintf(stderr, "the column chooser did not open\n");
        ok = false;
      }
      QApplication::quit();
    });
  });
  QTimer::singleShot(50,
                     [&] { p->menu->popup(p->t->tv->viewport()->mapToGlobal(QPoint(300, 120))); });
  QApplication::exec();
  std::printf("%s\n", qPrintable(env.file("ops")));
  return ok ? 0 : 1;
}
