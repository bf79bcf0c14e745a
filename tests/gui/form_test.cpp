// Forms driven as a user drives them: typing, Enter, Esc, the buttons and
// the close box, on real dialogs.
#include "gui/widgets/form.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCharFormat>

#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/widgets/input_style.h"
#include "gui/widgets/tree_picker.h"
#include "modal.h"
#include "raru/dates.h"

namespace gui {
namespace {

using test::pressKey;
using test::typeText;
using test::whenModal;

TEST(form, FocusesTheFirstTextFieldEvenAfterADropDownAndSelectsItsText) {
  form f(nullptr, "Счёт");
  QComboBox* kind = f.choice("Вид:", {"Приход", "Расход"}, 1);
  QLineEdit* name = f.text("Название:", "Касса");
  f.text("Примечание:", "");
  // The drop-down was added earlier and the second text field later; neither takes the place of
  // the first text field.
  EXPECT_EQ(f.first, name);
  EXPECT_EQ(kind->currentIndex(), 1);
  QWidget* focused = nullptr;
  QString selected;
  whenModal([&](QDialog* d) {
    focused = QApplication::focusWidget();
    selected = name->selectedText();
    // Esc closes the form without an accept, which is why the counter below has to stay at 0.
    pressKey(d->focusWidget(), Qt::Key_Escape);
  });
  int accepts = 0;
  EXPECT_FALSE(f.run([&]() -> raru::Status {
    ++accepts;
    return {};
  }));
  EXPECT_EQ(focused, name);
  EXPECT_EQ(selected, "Касса");
  EXPECT_EQ(accepts, 0);
}

TEST(form, AFailingAcceptKeepsTheDialogOpenAndShowsTheLastMessage) {
  form f(nullptr, "Проба");
  QLineEdit* e = f.text("Сумма:", "");
  int accepts = 0;
  QStringList shown;
  bool visibleAfterFirst = false;
  QColor colour;
  whenModal([&](QDialog* d) {
    typeText(e, "abc");
    pressKey(e, Qt::Key_Return);  // Enter is "OK"
    visibleAfterFirst = f.err->isVisible() && d->isVisible();
    shown << f.err->text();
    QTest::mouseClick(f.ok, Qt::LeftButton);
    shown << f.err->text();
    // Read while the second refusal is on screen, before the last click closes the dialog.
    colour = f.err->palette().color(QPalette::WindowText);
    e->setText("12");
    QTest::mouseClick(f.ok, Qt::LeftButton);
  });
  // Called once for each press: Enter gets the first message, the first click the second, and the
  // click after "12" succeeds and closes the dialog.
  const bool ok = f.run([&]() -> raru::Status {
    ++accepts;
    if (accepts == 1) return raru::Fail("первая ошибка");
    if (accepts == 2) return raru::Fail("вторая ошибка");
    return {};
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(accepts, 3);
  EXPECT_TRUE(visibleAfterFirst);
  EXPECT_EQ(shown, QStringList({"первая ошибка", "вторая ошибка"}));
  EXPECT_EQ(colour, currentPalette().neg);
  // The widgets outlive run(), for reading after success.
  EXPECT_EQ(e->text(), "12");
}

TEST(form, CancelEscAndTheCloseBoxReturnFalseWithoutAccepting) {
  enum how { byCancel, byEsc, byClose };
  for (how h : {byCancel, byEsc, byClose}) {
    SCOPED_TRACE(h);
    form f(nullptr, "Проба");
    QLineEdit* e = f.text("Имя:", "x");
    whenModal([&](QDialog* d) {
      // The field is changed first, so leaving the form is shown to discard typed text without a
      // call to the accept step.
      typeText(e, "typed");
      if (h == byCancel) QTest::mouseClick(f.cancel, Qt::LeftButton);
      if (h == byEsc) pressKey(e, Qt::Key_Escape);
      if (h == byClose) d->close();
    });
    int accepts = 0;
    EXPECT_FALSE(f.run([&]() -> raru::Status {
      ++accepts;
      return {};
    }));
    EXPECT_EQ(accepts, 0);
    EXPECT_EQ(f.cancel->text(), "Отмена");
    EXPECT_EQ(f.ok->text(), "OK");
  }
}

TEST(form, RowsAndTheirLabelsHideTogetherAndUnlabelledRowsSpanBothColumns) {
  form f(nullptr, "Проба");
  QLineEdit* a = f.text("Первое:", "");
  QCheckBox* c = f.check("Флажок", true);
  QSpinBox* n = f.number("Число:", 50, 1, 12);
  QPlainTextEdit* m = f.memo("Текст:", "строка");
  // Four rows fill 0 to 3, so the counter stands at the next free row.
  EXPECT_EQ(f.row, 4);
  ASSERT_TRUE(f.labels.contains(a));
  // A check box carries its own text, so it has no entry among the labels and its cell spans both
  // columns.
  EXPECT_FALSE(f.labels.contains(c));
  EXPECT_EQ(f.labels[a]->text(), "Первое:");
  int r, col, rs, cs;
  f.gl->getItemPosition(f.gl->indexOf(c), &r, &col, &rs, &cs);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(cs, 2);
  EXPECT_EQ(n->value(), 12);  // limited to the range
  EXPECT_EQ(m->toPlainText(), "строка");
  EXPECT_GE(m->minimumHeight(), px(m, scaled(60)));
  whenModal([&](QDialog* d) {
    // isVisible() is true only while the parents are shown as well, so hiding and showing are
    // checked inside the running dialog.
    f.show(a, false);
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(f.labels[a]->isVisible());
    f.show(a, true);
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(f.labels[a]->isVisible());
    EXPECT_GE(d->width(), px(d, scaled(480)));
    EXPECT_EQ(a->height(), px(a, ctlHeight()));
    d->reject();
  });
  // The empty accept step is not reached, since the handler rejects the dialog.
  EXPECT_FALSE(f.run({}));
}

TEST(form, ATreeRowIsAPickerSetToItsValue) {
  form f(nullptr, "Операция");
  nodeList nodes = {
      node{"",
           "Наличные",
           "",
           false,
           {node{"a1", "Кошелёк", "RUB", true, {}}, node{"a2", "Сейф", "USD", true, {}}}}};
  treeSelect* t = f.tree("Счёт:", nodes, "a2", "Любой счёт", "");
  EXPECT_EQ(t->value(), "a2");
  // The picker's title is the row's label without its colon.
  EXPECT_EQ(t->title(), "Счёт");
  EXPECT_EQ(t->emptyText(), "Любой счёт");
  ASSERT_TRUE(f.labels.contains(t));
  EXPECT_EQ(f.labels[t]->text(), "Счёт:");
  // A tree row is not a text field, so it does not become the field to focus first.
  EXPECT_EQ(f.first, nullptr);
  // No node has the id "a9", so the picker starts with nothing chosen.
  treeSelect* none = f.tree("Со счёта:", nodes, "a9", "", "");
  EXPECT_EQ(none->value(), "");
}

TEST(form, TheOwnerIsActiveAgainAfterTheDialogCloses) {
  QWidget owner;
  owner.show();
  // With no active window beforehand, the owner can be active at the end only because closing the
  // dialog made it so.
  QApplication::setActiveWindow(nullptr);
  form f(&owner, "Проба");
  f.text("Имя:", "");
  whenModal([&](QDialog* d) { d->reject(); });
  EXPECT_FALSE(f.run({}));
  QApplication::processEvents();
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_EQ(QApplication::activeWindow(), &owner);
}

TEST(optDate, SwitchingOnFocusesThePickerAndCallsOnChangeOnce) {
  QWidget host;
  host.show();
  // Day 0 stands for no date: the box starts switched off, with today waiting in the picker.
  optDate o(&host, 0);
  o.box->show();
  QApplication::setActiveWindow(&host);
  int calls = 0;
  o.onChange = [&] { ++calls; };
  EXPECT_FALSE(o.on);
  EXPECT_FALSE(o.de->isEnabled());
  EXPECT_EQ(o.day(), 0);
  EXPECT_EQ(o.iso(), "");
  EXPECT_EQ(o.de->date(), today());
  // The date is kept though nothing is reported: day() stays 0 while the box is off, and switching
  // it on below gives 2020-02-02.
  o.de->setDate(QDate(2020, 2, 2));  // while off: nothing
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(o.day(), 0);

  QTest::mouseClick(o.chk, Qt::LeftButton);
  EXPECT_TRUE(o.on);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(o.de->isEnabled());
  EXPECT_TRUE(o.de->hasFocus());
  EXPECT_EQ(o.iso(), "2020-02-02");
  o.de->setDate(QDate(2020, 2, 3));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(o.day(), raru::FromCivil(2020, 2, 3));

  o.chk->setFocus();
  // The space bar toggles the box as a click does, and switching off counts as a change too.
  pressKey(o.chk, Qt::Key_Space);
  EXPECT_FALSE(o.on);
  EXPECT_EQ(calls, 3);

  o.set(raru::FromCivil(1999, 9, 9, 15, 0));  // set never calls onChange
  EXPECT_TRUE(o.on);
  EXPECT_EQ(calls, 3);
  // The time is dropped: 15:00 on the day comes back as the day itself.
  EXPECT_EQ(o.day(), raru::FromCivil(1999, 9, 9));
}

TEST(optDate, DrawsTheSquareInTheGivenRectangle) {
  QWidget host;
  optDate o(&host, raru::FromCivil(2020, 1, 1));
  // The square is centred in the rectangle: (30 - 18) / 2 = 6 from the left and (40 - 18) / 2 = 11
  // from the top.
  const QRect r(0, 0, 30, 40);
  QImage img(r.size(), QImage::Format_RGB32);
  auto paint = [&](bool focused) {
    // Black first, so a pixel that draw() leaves out cannot pass for the plane colour.
    img.fill(Qt::black);
    QPainter p(&img);
    o.draw(p, r, focused);
  };
  const palette& pal = currentPalette();
  // S = 18 at (6, 11): the middle of its top edge, just right of the
  // rounded corner, and the plane outside.
  paint(false);
  EXPECT_EQ(img.pixelColor(15, 15), pal.accent);
  EXPECT_EQ(img.pixelColor(1, 1), pal.plane);
  o.set(0);
  paint(false);
  // Without a date the square is an outline in `axis` around a `raised` middle; with the focus the
  // outline turns to `accent`.
  EXPECT_EQ(img.pixelColor(15, 11), pal.axis);
  EXPECT_EQ(img.pixelColor(15, 20), pal.raised);
  paint(true);
  EXPECT_EQ(img.pixelColor(15, 11), pal.accent);
}

TEST(build, MakersPlaceTheirWidgetsInBoxes) {
  QWidget host;
  QWidget* row = hbox(&host);
  QLabel* l = label(row, "Метка");
  spacer(row);
  int clicks = 0;
  QPushButton* b = button(row, "Нажать", [&] { ++clicks; });
  // The label is the first of the row's three items, so the stretch of 1000 appears at index 0.
  grow(row, l);
  auto* lay = qobject_cast<QBoxLayout*>(row->layout());
  ASSERT_NE(lay, nullptr);
  EXPECT_EQ(lay->count(), 3);
  EXPECT_EQ(lay->spacing(), px(row, 6));
  EXPECT_EQ(lay->stretch(0), 1000);
  EXPECT_EQ(l->palette().color(QPalette::WindowText), currentPalette().ink);
  // In a dialog an auto-default button can take the Enter key meant for "OK".
  EXPECT_FALSE(b->autoDefault());
  b->click();
  EXPECT_EQ(clicks, 1);

  int chosen = -1;
  QComboBox* c = dropdown(row, {"a", "b"}, 5, [&](int i) { chosen = i; });
  EXPECT_EQ(c->currentIndex(), 0);  // a preset outside the items is ignored
  EXPECT_FALSE(c->isEditable());
  c->setCurrentIndex(1);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(c->height(), px(c, ctlHeight()));

  dateField* d = dateEdit(row, raru::FromCivil(2024, 3, 5), true);
  EXPECT_EQ(d->text(), "05.03.2024");
  EXPECT_TRUE(d->emptiable());
  EXPECT_GE(d->minimumWidth(), px(d, scaled(120)));
  EXPECT_EQ(d->height(), px(d, ctlHeight()));

  // An entry with an empty text becomes a separator and needs no action.
  QMenu* m = contextMenu(l, {{"Изменить…", [] {}}, {"", nullptr}, {"Удалить", [] {}}});
  ASSERT_EQ(m->actions().size(), 3);
  EXPECT_TRUE(m->actions()[1]->isSeparator());
  EXPECT_EQ(l->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST(build, VisibilityFramesAndWindowFlagsChangeWithoutMovingTheWindow) {
  QWidget top;
  top.setGeometry(40, 50, 300, 200);
  top.show();
  QWidget* row = vbox(&top);
  QLineEdit* e = lineEdit(row, "x");
  setVisible(row, false);
  EXPECT_FALSE(row->isVisible());
  setVisible(row, true);
  EXPECT_TRUE(row->isVisible());
  flatEdges(e);
  EXPECT_FALSE(e->hasFrame());

  // Adds the first flag and removes the second. Qt hides a window when its flags change, so the
  // checks below want it shown again at its old place.
  setStyle(&top, Qt::FramelessWindowHint, Qt::WindowTitleHint);
  EXPECT_TRUE(top.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(top.windowFlags() & Qt::WindowTitleHint);
  EXPECT_TRUE(top.isVisible());
  EXPECT_EQ(top.geometry(), QRect(40, 50, 300, 200));
}

// The dark palette for one test; the light one is put back afterwards.
class darkTheme : public ::testing::Test {
 protected:
  void SetUp() override { load("dark"); }
  // The palette is shared by the whole program, so a dark one left behind would change the tests
  // that run after this.
  void TearDown() override { load("light"); }
  static void load(const char* theme) {
    // The settings file lives only for this call; the theme has been read from it by the time the
    // folder is removed.
    QTemporaryDir dir;
    settingsStore s(dir.filePath("settings.ini").toStdString());
    s.put("Theme", theme);
    loadProgramSettings(s);
  }
};

TEST_F(darkTheme, InputFieldsAreRaisedWithInkAndDimWhenSwitchedOff) {
  const palette& p = currentPalette();
  ASSERT_TRUE(p.dark);
  QWidget host;
  QLineEdit* e = lineEdit(&host, "x");
  dateField* d = dateEdit(&host, 0, true);
  for (QWidget* w : {static_cast<QWidget*>(e), static_cast<QWidget*>(d)}) {
    EXPECT_EQ(w->palette().color(QPalette::Active, QPalette::Base), p.raised);
    EXPECT_EQ(w->palette().color(QPalette::Active, QPalette::Text), p.ink);
    EXPECT_EQ(w->palette().color(QPalette::Disabled, QPalette::Text), p.muted);
  }
  EXPECT_EQ(d->calendarWidget()->weekdayTextFormat(Qt::Sunday).foreground().color(), p.neg);
  QCheckBox* c = checkbox(&host, "Флажок", false);
  EXPECT_EQ(c->palette().color(QPalette::WindowText), p.ink);

  // A form keeps its error line in `neg` after the window theme is applied.
  form f(nullptr, "Проба");
  f.text("Имя:", "");
  // The form's "OK" button is found by its object name.
  whenModal([](QDialog* dlg) { dlg->findChild<QPushButton*>("ok")->click(); });
  QColor errColour;
  // The colour is read in the accept step, while the dialog is open and its theme has been
  // applied.
  f.run([&]() -> raru::Status {
    errColour = f.err->palette().color(QPalette::WindowText);
    return {};
  });
  EXPECT_EQ(errColour, p.neg);
}

TEST(inputStyle, ChecksGrowWithTheScale) {
  // Scale is global and is put back on the last line. The checks between are EXPECTs, which do not
  // leave the test early, so that line is reached.
  const int was = Scale;
  inputStyle style(QStyleFactory::create("Fusion"));
  std::unique_ptr<QStyle> plainStyle(QStyleFactory::create("Fusion"));
  Scale = 150;
  // The plain style knows nothing of Scale, so this is the unscaled size; a size of 14 would have
  // to become 14 × 150 / 100 = 21. The other style was made before Scale changed, so it has to
  // read it at each call.
  const int base = plainStyle->pixelMetric(QStyle::PM_IndicatorWidth);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_IndicatorWidth), base * 150 / 100);
  // Only the indicators grow: this metric has to pass through unscaled.
  EXPECT_EQ(style.pixelMetric(QStyle::PM_ButtonMargin),
            plainStyle->pixelMetric(QStyle::PM_ButtonMargin));
  Scale = was;
}

}  // namespace
}  // namespace gui
