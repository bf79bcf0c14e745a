// The yes/no box, and the toolkit's own texts once the Russian translation
// is loaded.
#include "gui/dialogs/confirm.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "gui/diag.h"
#include "gui/translations.h"
#include "gui/widgets/date_field.h"
#include "modal.h"

namespace gui {
namespace {

using test::buttonNamed;
using test::pressKey;
using test::whenModal;

// The handler is registered before confirm() is called, since confirm() returns only after the box
// has been answered. It copies the texts out while the box exists, and the checks on them follow.
TEST(confirm, YesIsTrueAndNoEscOrTheCloseBoxAreFalse) {
  enum how { yes, no, esc, closeBox, enter };
  struct {
    how h;
    bool want;
  } const cases[] = {{yes, true}, {no, false}, {esc, false}, {closeBox, false}, {enter, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    QString title, text;
    QStringList buttons;
    whenModal([&](QDialog* d) {
      title = d->windowTitle();
      auto* box = qobject_cast<QMessageBox*>(d);
      // A failed ASSERT here leaves only the lambda, not the test.
      ASSERT_NE(box, nullptr);
      text = box->text();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      if (c.h == yes) QTest::mouseClick(buttonNamed(d, "Да"), Qt::LeftButton);
      if (c.h == no) QTest::mouseClick(buttonNamed(d, "Нет"), Qt::LeftButton);
      if (c.h == esc) pressKey(d, Qt::Key_Escape);
      if (c.h == closeBox) d->close();
      // Return presses no particular button by name, so a true result shows that "Да" is the
      // default.
      if (c.h == enter) pressKey(d, Qt::Key_Return);
    });
    EXPECT_EQ(confirm(nullptr, "Удалить операцию?"), c.want);
    EXPECT_EQ(title, "Подтверждение");
    EXPECT_EQ(text, "Удалить операцию?");
    // Sorting frees the comparison from the order in which the box lists its buttons.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Да", "Нет"}));
  }
}

TEST(errBox, SaysOKWhateverTheTranslation) {
  QString button, title;
  whenModal([&](QDialog* d) {
    title = d->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(d)) button = box->buttons().value(0)->text();
    // Closes the box so that errBox can return; the texts were copied just before.
    d->reject();
  });
  errBox(nullptr, raru::Error("пустое значение"));
  EXPECT_EQ(title, "Quillmerton");
  EXPECT_EQ(button, "OK");
}

TEST(translations, TheToolkitsOwnButtonsAndMenusSpeakRussian) {
  // A default-constructed QLocale copies the current default. Loading the translations changes
  // that default for the whole process, so the last line of the test puts this copy back.
  const QLocale before;
  ASSERT_TRUE(loadTranslations()) << "qtbase_ru is missing: scripts/install-deps installs it";
  EXPECT_EQ(QLocale().language(), QLocale::Russian);
  QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Cancel | QMessageBox::Yes);
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "Отмена");
  // The ampersand marks the keyboard mnemonic and is part of what text() returns.
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Да");
  QLineEdit e;
  // Qt hands ownership of this menu to the caller. Declared after the line edit, it is also
  // destroyed before it.
  std::unique_ptr<QMenu> menu(e.createStandardContextMenu());
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  // filter() matches substrings, so one entry left in English is enough to fail, and the whole
  // menu is then printed.
  EXPECT_TRUE(texts.filter("Cancel").isEmpty() && texts.filter("&Undo").isEmpty())
      << texts.join(" | ").toStdString();
  // The calendar of a date field starts its weeks on Monday.
  dateField f(nullptr, false);
  // The field is built after the load, with Russian as the default locale, whose week begins on
  // Monday.
  EXPECT_EQ(f.calendarWidget()->firstDayOfWeek(), Qt::Monday);
  EXPECT_EQ(f.calendarWidget()->locale().language(), QLocale::Russian);
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace gui
