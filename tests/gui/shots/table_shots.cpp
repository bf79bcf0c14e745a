// Pictures of the table for looking at them: a long list of operations
// scrolled to the middle with group, muted and coloured rows and the column
// chooser open, and a tree table with open and closed branches.
//   table_shots OUTDIR light|dark SCALE
// With TABLE_SHOTS_HOLD_MS set, the chooser stays open that long.
// Run by scripts/table-shots for both themes at 100 and 150.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/theme.h"
#include "gui/widgets/column_chooser.h"
#include "gui/widgets/popup.h"
#include "gui/widgets/table.h"
#include "shot_env.h"

namespace {

using gui::trow;

// Row i is a group row when i is a multiple of 12, an ordinary one otherwise. Everything comes
// from i alone, so two runs give the same list. Group keys are strings ("m24") and operation keys
// are integers, so the two kinds cannot collide. The colours are taken from the current palette
// here, so the theme has to be loaded first.
std::vector<trow> operations(int n) {
  const gui::palette& p = gui::currentPalette();
  const QStringList accounts = {"Наличные", "Карта Сбербанка", "Вклад «Надёжный»", "Кошелёк"};
  const QStringList cats = {"Продукты", "Транспорт", "Зарплата", "Кафе и рестораны", "Связь"};
  std::vector<trow> v;
  for (int i = 0; i < n; ++i) {
    trow r;
    if (i % 12 == 0) {
      r.group = true;
      r.cells = {"", "", QStringLiteral("Неделя %1, март 2024").arg(i / 12 + 1), "",
                 QStringLiteral("-%1,00").arg(12000 + i * 3)};
      r.key = QStringLiteral("m%1").arg(i);
      v.push_back(r);
      continue;
    }
    bool income = i % 5 == 0;
    // Row 7, for example, reads 08.03.2024, "Расход", "Кошелёк", "Зарплата", "-269,07" (7 * 37 +
    // 10) and "покупка №7". The day wraps after 28, so each date exists; the note is empty when i
    // divides by 3.
    r.cells = {QStringLiteral("%1.03.2024").arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
               income ? "Доход" : "Расход",
               accounts[i % accounts.size()],
               cats[i % cats.size()],
               QStringLiteral("%1%2,%3")
                   .arg(income ? "" : "-")
                   .arg(i * 37 % 9000 + 10)
                   .arg(i % 100, 2, 10, QLatin1Char('0')),
               i % 3 ? QStringLiteral("покупка №%1").arg(i) : QString()};
    // Index 4 is the sum, counted in the order of cells.
    r.colors[4] = income ? p.pos : p.neg;
    r.muted = i % 9 == 0;
    r.key = std::int64_t{i};
    v.push_back(r);
  }
  return v;
}

// The set of open folders is the only state; rows() builds the whole list from it again. With 0, 2
// and 3 open that is 17 rows: the total, four folders and three times four accounts.
struct tree {
  QSet<int> open = {0, 2, 3};
  std::vector<trow> rows() const {
    const gui::palette& p = gui::currentPalette();
    const QStringList folders = {"Повседневные", "Накопления", "Кредиты", "Закрытые"};
    std::vector<trow> v;
    trow total;
    total.group = true;
    total.cells = {gui::treeMark(0, false, false) + "Итого", "", "1 284 512,40"};
    v.push_back(total);
    for (int f = 0; f < folders.size(); ++f) {
      trow r;
      r.key = QStringLiteral("f%1").arg(f);
      r.branch = true;
      r.group = true;
      r.cells = {gui::treeMark(0, true, open.contains(f)) + folders[f], "RUB",
                 QStringLiteral("%1 000,00").arg(100 + f * 250)};
      if (f == 2) r.colors[2] = p.neg;
      v.push_back(r);
      // A closed folder gives its own row and none for its accounts.
      if (!open.contains(f)) continue;
      for (int a = 0; a < 4; ++a) {
        trow c;
        // Unique while a folder has at most ten accounts: folder 2, account 3 gives 23.
        c.key = std::int64_t{f * 10 + a};
        c.depth = 1;
        c.branch = a == 1;
        c.muted = f == 3;
        c.cells = {
            gui::treeMark(1, c.branch, false) + QStringLiteral("Счёт %1.%2").arg(f + 1).arg(a + 1),
            a == 2 ? "USD" : "RUB", QStringLiteral("%1,50").arg(1000 * (a + 1) + f)};
        if (f == 2) c.colors[2] = p.neg;
        v.push_back(c);
      }
    }
    return v;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!gui::test::shotArgs(argc, "table_shots OUTDIR light|dark SCALE")) return 2;
  QApplication app(argc, argv);
  gui::test::shotEnv env(argv, {{"OpsHiddenColumns", "Примечание"}});
  gui::settingsStore& settings = env.settings;
  const int scale = gui::Scale;

  // The operations list, scrolled to the middle, a few rows selected.
  QWidget w;
  w.setWindowTitle("Операции");
  // Sizes are given for scale 150 and multiplied before the integer division: at 100 the window is
  // 733 x 480.
  w.resize(1100 * scale / 150, 720 * scale / 150);
  auto* box = new QVBoxLayout(&w);
  box->setContentsMargins(0, 0, 0, 0);
  gui::table* t = gui::table::newTable(&w,
                                       {{"Дата", 70},
                                        {"Вид", 60},
                                        {"Счёт", 140},
                                        {"Категория", 140},
                                        {"Сумма", 90, true},
                                        {"Примечание", 160}},
                                       true);
  auto* menu = new QMenu(t->tv);
  menu->addAction("Изменить…");
  gui::columnChooser* chooser =
      gui::columnChooser::newColumnChooser(t, menu, &settings, "OpsHiddenColumns");
  gui::themeForm(&w);
  w.show();
  std::vector<trow> ops = operations(5000);
  t->set(ops);
  gui::scrollToTop(t->tv, 2500);
  QItemSelection sel;
  // Columns 0 to 5 make the selection cover whole rows. All three are ordinary rows, lying between
  // the group rows 2496 and 2508.
  for (int r : {2503, 2504, 2507}) sel.select(t->m->index(r, 0), t->m->index(r, 5));
  t->tv->selectionModel()->select(sel, QItemSelectionModel::Select);
  // NoUpdate moves the current cell without touching the three selected rows.
  t->tv->selectionModel()->setCurrentIndex(t->m->index(2504, 0), QItemSelectionModel::NoUpdate);
  t->set(ops);  // a rebuild, as every change makes one
  QApplication::processEvents();
  bool ok = env.save(w.grab(), "table");

  QHeaderView* h = t->tv->horizontalHeader();
  // A point 20 pixels into the "Счёт" column at half the header's height, in screen coordinates.
  chooser->open(h->mapToGlobal(QPoint(h->sectionViewportPosition(2) + 20, h->height() / 2)));
  QApplication::processEvents();
  if (gui::popup* p = chooser->shownPopup()) {
    QApplication::processEvents();
    // The save stands before "&& ok" so that the picture is still written after an earlier
    // failure.
    ok = env.save(gui::test::withPopup(&w, p), "chooser") && ok;
    ok = env.save(p->grab(), "chooser-popup") && ok;
    // Under an X server, the screen itself: mask and shadow included.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      QApplication::processEvents();
      // execute() gives a negative number when import cannot be started, so a missing tool fails
      // the run too.
      ok = QProcess::execute("import", {"-window", "root", env.file("chooser-screen")}) == 0 && ok;
    }
    // An unset or non-numeric variable reads as 0 and skips the wait. The nested loop keeps the
    // popup painting and taking input meanwhile.
    if (int hold = qEnvironmentVariableIntValue("TABLE_SHOTS_HOLD_MS"); hold > 0) {
      QEventLoop loop;
      QTimer::singleShot(hold, &loop, &QEventLoop::quit);
      loop.exec();
    }
  } else {
    std::fprintf(stderr, "the column chooser did not open\n");
    ok = false;
  }

  // A tree table with open and closed branches.
  QWidget tw;
  tw.resize(700 * scale / 150, 560 * scale / 150);
  auto* tbox = new QVBoxLayout(&tw);
  tbox->setContentsMargins(0, 0, 0, 0);
  gui::table* tt =
      gui::table::newTable(&tw, {{"Счёт", 220}, {"Валюта", 60}, {"Остаток", 120, true}}, false);
  tree model;
  tt->onToggle = [&](int row, int dir) {
    const trow* r = tt->m->row(row);
    // Only folders have string keys: "f2" gives 2. An account's integer key gives -1 and is
    // ignored, even on the row marked as a branch.
    int f = r->key->index() == 1 ? std::get<QString>(*r->key).mid(1).toInt() : -1;
    if (f < 0) return;
    // Read before the set changes, otherwise a flip (dir 0) would close the folder and open it
    // again at once. Negative dir closes, positive opens.
    bool isOpen = model.open.contains(f);
    if (dir < 0 || (dir == 0 && isOpen)) model.open.remove(f);
    if (dir > 0 || (dir == 0 && !isOpen)) model.open.insert(f);
    tt->set(model.rows());
  };
  gui::themeForm(&tw);
  tw.show();
  tt->set(model.rows());
  // Row 7 is the open folder "Кредиты": the total, folder 0 with its four accounts and the closed
  // folder 1 take rows 0 to 6.
  tt->tv->setCurrentIndex(tt->m->index(7, 0));
  QApplication::processEvents();
  ok = env.save(tw.grab(), "tree") && ok;
  return ok ? 0 : 1;
}
