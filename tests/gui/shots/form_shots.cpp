// Pictures of the settings dialogs and of a form showing its error line, for
// looking at them: form_shots OUTDIR light|dark SCALE. Run by
// scripts/form-shots for both themes at 100 and 150.
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "../modal.h"
#include "gui/dialogs/settings_dialog.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/translations.h"
#include "gui/widgets/form.h"
#include "gui/widgets/input_style.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/store.h"
#include "shot_env.h"

namespace {

// Set by main to its local environment before the first shoot(), whose callback uses it later.
gui::test::shotEnv* env = nullptr;

// Grabs the modal dialog once it is laid out, then lets `then` finish it.
void shoot(const char* name, std::function<void(QDialog*)> before,
           std::function<void(QDialog*)> then) {
  // Both functions are captured by copy, since the callback runs only after shoot() has returned
  // and the dialog is up. `before` may be null, but `then` must close the dialog or the call that
  // opened it never returns.
  gui::test::whenModal([=](QDialog* d) {
    if (before) before(d);
    QApplication::processEvents();
    env->save(d->grab(), name);
    then(d);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!gui::test::shotArgs(argc, "form_shots OUTDIR light|dark SCALE")) return 2;
  QApplication app(argc, argv);
  gui::test::shotEnv e(argv);
  env = &e;

  const std::string bookPath = e.tmp.filePath("book.qmt").toStdString();
  if (!raru::Create(bookPath)) return 1;
  auto store = raru::Open(bookPath, false);
  if (!store) return 1;
  // These settings are built by hand to fill the dialog with something to see; the book does not
  // hold them, and rejecting the dialog leaves it so.
  raru::Settings s;
  s.UseAccountFolders = true;
  s.ExtraVisible[0] = true;
  s.ExtraCaption[0] = "Номер чека";

  shoot("book-settings", nullptr, [](QDialog* d) { d->reject(); });
  gui::bookSettingsForm(nullptr, **store, s);

  shoot("program-settings", nullptr, [](QDialog* d) { d->reject(); });
  // 130 is not one of the presets, so the scale box shows its extra entry. The dialog is rejected,
  // so the restart function can be empty.
  gui::programSettingsForm(nullptr, e.settings, gui::currentPalette().dark, 130, {});

  {
    gui::form f(nullptr, "Операция");
    f.choice("Вид:", {"Расход", "Приход", "Перевод"}, 0);
    gui::dateField* day = f.date("Дата:", raru::FromCivil(2024, 3, 31), false);
    f.optDate("Бюджетная дата:", 0);
    f.date("Выполнить до:", 0, true);
    QLineEdit* amount = f.text("Сумма:", "");
    f.number("Количество:", 3, 1, 100);
    f.memo("Примечание:", "Продукты на неделю");
    f.check("Выполнена", true);
    shoot(
        "form-error",
        [amount](QDialog* d) {
          // A bad amount followed by OK makes the check passed to f.run() fail, so the error line
          // is up when the dialog is grabbed.
          gui::test::typeText(amount, "abc");
          d->findChild<QPushButton*>("ok")->click();
        },
        [day](QDialog* d) {
          // The calendar as it drops down from the date field.
          QWidget* cal = day->calendarWidget()->window();
          // The popup is a window of its own and so is not part of the dialog's grab. It is placed
          // at the field's lower left corner and photographed separately.
          cal->move(day->mapToGlobal(QPoint(0, day->height())));
          cal->show();
          QApplication::processEvents();
          env->save(cal->grab(), "calendar");
          cal->hide();
          d->reject();
        });
    // Runs on OK: a failing status keeps the form open with its message, here prefixed with the
    // field's name.
    f.run([&]() -> raru::Status {
      auto m = raru::ParseMoney(amount->text().toStdString());
      if (!m) return raru::Fail(raru::Error::Wrap("сумма", m.error()));
      return {};
    });
  }
  (void)(*store)->Close();
  return 0;
}
