// Pictures of the tree picker for looking at them: picker_shots OUTDIR
// light|dark SCALE. Each picture is the dialog with the picker's popup
// drawn where it opens: with a search typed, and with the "+" shown under
// the pointer. Run by scripts/picker-shots for both themes at 100 and 150.
// `picker_shots live light|dark SCALE` instead keeps the dialog open under
// a real X server for driving it by hand or with xdotool: it prints the
// field's screen rectangle, then "open" and "closed" as the popup comes and
// goes, and "chosen KEY" on each change.
#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "../modal.h"
#include "../picker_nodes.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/theme.h"
#include "gui/widgets/tree_picker.h"
#include "gui/widgets/tree_popup.h"
#include "shot_env.h"

namespace {

using gui::node;
using gui::nodeList;
using gui::test::branch;
using gui::test::leaf;

nodeList tree() {
  return {branch("Банки", {branch("Сбербанк", {leaf("1", "Счёт зарплатный", "RUB"),
                                               leaf("2", "Вклад «Сохраняй»", "RUB"),
                                               leaf("3", "Карта Visa Classic", "USD")}),
                           branch("Тинькофф", {leaf("4", "Кредитная карта", "RUB"),
                                               leaf("5", "Накопительный счет", "RUB")})}),
          branch("Наличные", {leaf("6", "Кошелёк", "RUB"), leaf("7", "Доллары дома", "USD"),
                              leaf("8", "Евро в конверте", "EUR")}),
          branch("Долги", {leaf("9", "Иван Петрович", "RUB")}),
          leaf("10", "Брокерский счёт", "RUB"), leaf("11", "Касса дачи", "RUB")};
}

// The dialog's picture with the popup's drawn over it at the place it has
// on the screen; both are ordinary windows, so each is grabbed alone.
QPixmap composed(QWidget* host, gui::tsPopup* p) {
  QApplication::processEvents();
  QPixmap back = host->grab();
  QPixmap pop = p->grab();
  QPoint at = p->pos() - host->pos();
  QPixmap all(std::max(back.width(), at.x() + pop.width()),
              std::max(back.height(), at.y() + pop.height()));
  all.fill(gui::currentPalette().plane);
  QPainter g(&all);
  g.drawPixmap(0, 0, back);
  g.translate(at);
  g.setClipRegion(p->mask().isEmpty() ? QRegion(pop.rect()) : p->mask());
  g.drawPixmap(0, 0, pop);
  g.end();
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gui::test::shotArgs(argc, "picker_shots OUTDIR light|dark SCALE")) return 2;
  QApplication app(argc, argv);
  const gui::test::shotEnv env(argv);

  QWidget host;
  host.setWindowTitle("Операция");
  auto* rows = new QFormLayout(&host);
  auto* picker = gui::newTreeSelect(&host, "Счёт", "", "accounts");
  picker->setNodes(tree());
  picker->setValue("2");
  picker->onAdd = [](const node&) { return std::optional<std::string>(); };
  rows->addRow("Счёт:", picker);
  rows->addRow("Сумма:", new QLineEdit("1 200,50", &host));
  rows->addRow("Примечание:", new QLineEdit(&host));
  host.setFont(gui::programFont());
  gui::themeForm(&host);
  host.resize(gui::px(&host, gui::scaled(460)), gui::px(&host, gui::scaled(150)));
  host.move(40, 40);
  host.show();
  QApplication::processEvents();

  if (env.out == "live") {
    picker->onChange = [](const std::string& k) { std::printf("chosen %s\n", k.c_str()); };
    QTimer watch;
    bool was = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (picker->isOpen() == was) return;
      was = picker->isOpen();
      std::printf("%s\n", was ? "open" : "closed");
      std::fflush(stdout);
    });
    watch.start(10);
    QTimer::singleShot(300, [&] {
      QRect r(picker->mapToGlobal(QPoint(0, 0)), picker->size());
      std::printf("field %d %d %d %d\n", r.x(), r.y(), r.width(), r.height());
      std::fflush(stdout);
    });
    return app.exec();
  }

  picker->open();
  gui::tsPopup* p = picker->popup();
  gui::test::typeText(p->search(), "счё");
  env.save(composed(&host, p), "picker-search");
  p->reject();
  QApplication::processEvents();

  // Without a search, the pointer over a folder: the "+" at the row's end.
  gui::forgetBranches();
  picker->setValue("4");
  picker->open();
  p = picker->popup();
  gui::test::hoverRow(p, "Наличные");
  env.save(composed(&host, p), "picker-plus");
  p->reject();
  QApplication::processEvents();
  return 0;
}
