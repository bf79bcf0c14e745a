// A form whose accept step is one change of a real book: a bad amount is
// refused inside the dialog and the book stays as it was.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "gui/widgets/form.h"
#include "modal.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "shell_fixture.h"

namespace gui {
namespace {

using test::buttonNamed;
using test::pressKey;
using test::typeText;
using test::whenModal;

class rateForm : public test::shellFixture {
 protected:
  void SetUp() override {
    shellFixture::SetUp();
    start();
    auto usd = app->s->AddCurrency(raru::CurrencyInput{"USD", "Доллар США", 2});
    ASSERT_TRUE(usd) << usd.error().Text();
    // The currency was added through the store directly, so the app's data has to be read again
    // before the RUB id is taken from it.
    app->reloadAll(false);
    usd_ = *usd;
    rub_ = app->d->Currencies.front().ID;
    ASSERT_NE(rub_, usd_);
  }

  // The rate dialog as a page would run it: one backend call on "OK".
  bool runRate(std::function<void(QDialog*, QLineEdit*)> step) {
    form f(app->owner(), "Курс валют");
    dateField* day = f.date("Дата:", raru::FromCivil(2024, 3, 31), false);
    QLineEdit* v1 = f.text("Сумма USD:", "1");
    QLineEdit* v2 = f.text("Сумма RUB:", "");
    whenModal([step, v2](QDialog* d) { step(d, v2); });
    // Runs on each "OK" and reads the fields at that moment, so corrected text is seen on the next
    // press. An error returned from here keeps the dialog open; an empty status closes it.
    const bool ok = f.run([&]() -> raru::Status {
      auto id = app->s->AddRate(raru::RateInput{
          pickerISO(day), usd_, rub_, v1->text().toStdString(), v2->text().toStdString()});
      if (!id) return std::unexpected(id.error());
      return {};
    });
    // Only a saved rate calls for fresh data. After a refusal app->d is left alone, and the test
    // does its own reload.
    if (ok) app->reloadAll(false);
    return ok;
  }

  // The raw file, for comparing byte by byte; an empty array if it cannot be opened.
  QByteArray bookBytes() const {
    QFile f(QString::fromStdString(book));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  raru::Id usd_ = 0, rub_ = 0;
};

TEST_F(rateForm, AnInvalidAmountKeepsTheDialogOpenWithTheTextAndLeavesTheBook) {
  const QByteArray before = bookBytes();
  const raru::DataPtr d0 = app->d;
  const std::string undo0 = app->s->UndoLabels().undo;
  QString error, text;
  bool open = false;
  const bool ok = runRate([&](QDialog* d, QLineEdit* v2) {
    typeText(v2, "abc");
    QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
    auto* err = d->findChild<QLabel*>("formError");
    // Text in a hidden error line does not count as shown.
    error = err && err->isVisible() ? err->text() : QString();
    text = v2->text();
    open = d->isVisible();
    // Everything is recorded before this key closes the dialog, after which runRate returns false.
    pressKey(v2, Qt::Key_Escape);
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(open);
  EXPECT_TRUE(error.contains("abc")) << error.toStdString();
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(bookBytes(), before);
  app->reloadAll(false);
  // Compares the pointers: reloading an unchanged book has to give back the same data object.
  EXPECT_EQ(app->d, d0);
  EXPECT_TRUE(app->d->Rates.empty());
  EXPECT_EQ(app->s->UndoLabels().undo, undo0);
}

TEST_F(rateForm, CorrectingTheAmountInTheSameDialogSavesOnce) {
  const bool ok = runRate([&](QDialog* d, QLineEdit* v2) {
    typeText(v2, "abc");
    pressKey(v2, Qt::Key_Return);
    v2->clear();
    typeText(v2, "92,5");
    pressKey(v2, Qt::Key_Return);
    // If the second amount were refused too, the dialog would stay open and the test would hang;
    // rejecting it turns that into a failed check.
    if (d->isVisible()) d->reject();
  });
  EXPECT_TRUE(ok);
  ASSERT_EQ(app->d->Rates.size(), 1u);
  // Values are whole numbers of ten-thousandths: 92,5 is kept as 92.5 × 10000 = 925000.
  EXPECT_EQ(app->d->Rates[0].Value2, 925000);
  EXPECT_EQ(app->d->Rates[0].Date, raru::FromCivil(2024, 3, 31));
  EXPECT_EQ(app->s->UndoLabels().undo, "Добавить курс валют");
}

}  // namespace
}  // namespace gui
