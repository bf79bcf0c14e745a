// The operation dialog on a real book: what is typed and picked lands in
// the book through the ledger core, the rows follow the kind and the state,
// and every refusal keeps the dialog open and the book as it was.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "gui/text.h"
#include "modal.h"
#include "ops_fixture.h"
#include "raru/book.h"
#include "raru/db.h"
#include "raru/recurrence.h"

namespace gui {
namespace {

using test::buttonNamed;
using test::typeText;

// Each test starts the app on a filled book, drives the modal dialog through callbacks, then reads
// the stored operation back from app->d. inDialog opens the dialog and runs the callback inside
// it; the static helpers find rows and buttons by their visible Russian labels, so a renamed label
// breaks the tests. State passes between the steps only through the book: after a save the tests
// look the operation up by newest() or by ID. The book must be started before inDialog is called,
// since both it and newest() go through app.
class txDialogTest : public test::opsFixture {
 protected:
  // Opens the dialog on `t` (a new operation when null) and runs `step` in it.
  void inDialog(const raru::Tx* t, std::function<void(QDialog*)> step) {
    // Set inside the callback, so a dialog that never appeared fails the test instead of silently
    // skipping every check in step.
    bool ran = false;
    test::whenModal([&](QDialog* d) {
      ran = true;
      step(d);
      // A step that ends with the dialog still open, after a refusal or after only looking, would
      // otherwise leave txDialog waiting. Rejecting closes it without saving.
      if (d->isVisible()) d->reject();
    });
    app->txDialog(t);
    EXPECT_TRUE(ran);
  }

  // The ASSERT leaves only this helper, so after a missing row the test's step goes on. The text
  // is typed in at the cursor and nothing is cleared first, which suits the empty fields of a new
  // operation.
  static void type(QDialog* d, const char* row, const char* text) {
    auto* e = test::rowOf<QLineEdit>(d, u8(row));
    ASSERT_NE(e, nullptr) << row;
    e->setFocus();
    typeText(e, u8(text));
  }
  // Sets the value through choose() without opening the popup. The picker's keys are strings,
  // hence id(v). The cast gives null both for a missing row and for a row holding another widget,
  // and the ASSERT stops at either.
  static void pick(QDialog* d, const char* row, raru::Id v) {
    auto* p = dynamic_cast<treeSelect*>(test::rowOf(d, u8(row)));
    ASSERT_NE(p, nullptr) << row;
    p->choose(id(v));
  }
  static void kind(QDialog* d, const char* text) {
    auto* b = buttonNamed<QRadioButton>(d, u8(text));
    ASSERT_NE(b, nullptr) << text;
    b->click();
  }
  // isHidden() tells whether the row itself was hidden, whatever its parents' state. A label that
  // is not found also counts as not shown.
  static bool shown(QDialog* d, const char* row) {
    QWidget* w = test::rowOf(d, u8(row));
    return w && !w->isHidden();
  }
  static void ok(QDialog* d) { buttonNamed(d, QStringLiteral("OK"))->click(); }
  // Gives an empty string when the error label is absent or hidden, so a leftover text in a hidden
  // label is not taken for a refusal.
  static QString error(QDialog* d) {
    auto* l = d->findChild<QLabel*>(QStringLiteral("formError"));
    return l && !l->isHidden() ? l->text() : QString();
  }

  // The operation added last.
  const raru::Tx& newest() const {
    // Takes the highest ID and so does not depend on the order of Txs. The book must hold at least
    // one operation, because the lookup is dereferenced unchecked.
    raru::Id most = 0;
    for (const raru::Tx& t : app->d->Txs) most = std::max(most, t.ID);
    return *app->d->TxByID(most);
  }
};

TEST_F(txDialogTest, AnExpenseTypedAsASumLandsOnThePickedAccount) {
  startOps();
  inDialog(nullptr, [&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), u8("Добавить операцию"));
    EXPECT_TRUE(buttonNamed<QRadioButton>(d, u8("Расход"))->isChecked());
    EXPECT_EQ(test::rowOf<QComboBox>(d, u8("Состояние:"))->currentText(), u8("Выполнена"));
    auto* amount = test::rowOf<QLineEdit>(d, u8("Сумма расхода:"));
    EXPECT_EQ(amount->placeholderText(), QStringLiteral("1500+200"));
    EXPECT_EQ(QApplication::focusWidget(), amount);
    EXPECT_FALSE(shown(d, "Остаток:"));
    EXPECT_FALSE(shown(d, "На счёт:"));
    EXPECT_FALSE(shown(d, "Повторение:"));
    EXPECT_FALSE(shown(d, "Интервал:"));
    pick(d, "Со счёта:", wallet);
    typeText(amount, QStringLiteral("1500+200"));
    pick(d, "Статья:", rent);
    EXPECT_TRUE(shown(d, "Дата и время:"));  // a new book keeps the time of day
    type(d, "Примечание:", "обед в кафе");
    ok(d);
    // An accepted save closes the dialog. If it stayed open, the form's own error text goes into
    // the failure message.
    EXPECT_FALSE(d->isVisible()) << error(d).toStdString();
  });
  const raru::Tx& t = newest();
  EXPECT_EQ(t.Kind, raru::Kind::Expense);
  EXPECT_EQ(t.ExpAcc, wallet);
  // Amounts are stored in ten-thousandths, and an expense is negative: 1500+200 = 1700, stored as
  // -17000000.
  EXPECT_EQ(t.ExpAmt, -17000000);
  EXPECT_TRUE(t.Executed);
  EXPECT_EQ(t.Comment, "обед в кафе");
  EXPECT_EQ(t.Categories, std::vector<raru::Id>{rent});
  // No date was entered, so the stored one has to be about now; the margin covers the time the
  // test itself takes.
  EXPECT_LE(std::abs(t.DateTime - raru::NowNaive()), 60);
}

TEST_F(txDialogTest, ATransferBetweenTwoCurrenciesKeepsBothAmounts) {
  startOps();
  inDialog(nullptr, [&](QDialog* d) {
    kind(d, "Перевод");
    EXPECT_TRUE(shown(d, "Со счёта:"));
    EXPECT_TRUE(shown(d, "На счёт:"));
    EXPECT_FALSE(shown(d, "Сумма расхода:"));
    pick(d, "Со счёта:", wallet);
    type(d, "Сумма списания:", "9000");
    pick(d, "На счёт:", dollars);
    type(d, "Сумма зачисления:", "100,5");
    ok(d);
    EXPECT_FALSE(d->isVisible()) << error(d).toStdString();
  });
  const raru::Tx& t = newest();
  EXPECT_EQ(t.Kind, raru::Kind::Transfer);
  EXPECT_EQ(t.ExpAcc, wallet);
  EXPECT_EQ(t.IncAcc, dollars);
  EXPECT_EQ(t.ExpAmt, -90000000);
  // The decimal comma is accepted: 100,5 becomes 1005000. The two sides are kept as typed, with no
  // rate applied between them.
  EXPECT_EQ(t.IncAmt, 1005000);
}

TEST_F(txDialogTest, ABalanceFixAsksOnlyForTheAccountAndTheBalance) {
  startOps();
  inDialog(nullptr, [&](QDialog* d) {
    kind(d, "Фиксация остатка");
    EXPECT_TRUE(shown(d, "По счёту:"));
    EXPECT_TRUE(shown(d, "Остаток:"));
    EXPECT_FALSE(shown(d, "Со счёта:"));
    EXPECT_FALSE(shown(d, "Сумма расхода:"));
    EXPECT_FALSE(shown(d, "Сумма прихода:"));
    EXPECT_FALSE(shown(d, "Статья:"));
    pick(d, "По счёту:", dollars);
    type(d, "Остаток:", "250");
    ok(d);
    EXPECT_FALSE(d->isVisible()) << error(d).toStdString();
  });
  const raru::Tx& t = newest();
  EXPECT_EQ(t.Kind, raru::Kind::Balance);
  EXPECT_EQ(t.IncAcc, dollars);
  // The typed 250 is kept as a balance in IncBal, not as an income amount.
  EXPECT_EQ(t.IncBal, 2500000);

  // Editing it shows the balance again and saves it unchanged.
  const raru::Id fix = t.ID;
  inDialog(&t, [&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), u8("Изменить операцию"));
    auto* bal = test::rowOf<QLineEdit>(d, u8("Остаток:"));
    EXPECT_EQ(bal->text(), QStringLiteral("250"));
    EXPECT_EQ(QApplication::focusWidget(), bal);
    ok(d);
    EXPECT_FALSE(d->isVisible()) << error(d).toStdString();
  });
  EXPECT_EQ(app->d->TxByID(fix)->IncBal, 2500000);
}

TEST_F(txDialogTest, ARecurringOperationShowsTheRowsOfItsRuleAndStoresIt) {
  startOps();
  inDialog(nullptr, [&](QDialog* d) {
    auto* state = test::rowOf<QComboBox>(d, u8("Состояние:"));
    state->setCurrentIndex(3);
    EXPECT_TRUE(shown(d, "Повторение:"));
    EXPECT_TRUE(shown(d, "Повторять до:"));
    EXPECT_TRUE(shown(d, "Интервал:"));
    // The rule selected at first uses an interval and a day of the month, but no month.
    EXPECT_TRUE(shown(d, "День месяца:"));
    EXPECT_FALSE(shown(d, "Месяц:"));
    auto* rule = test::rowOf<QComboBox>(d, u8("Повторение:"));
    rule->setCurrentIndex(2);  // "Ежедневно"
    EXPECT_TRUE(shown(d, "Интервал:"));
    EXPECT_FALSE(shown(d, "День месяца:"));
    EXPECT_FALSE(shown(d, "Месяц:"));
    rule->setCurrentIndex(1);  // "Ежегодно"
    EXPECT_FALSE(shown(d, "Интервал:"));
    EXPECT_TRUE(shown(d, "День месяца:"));
    EXPECT_TRUE(shown(d, "Месяц:"));
    test::rowOf<QSpinBox>(d, u8("День месяца:"))->setValue(5);
    test::rowOf<QSpinBox>(d, u8("Месяц:"))->setValue(3);
    pick(d, "Со счёта:", card);
    type(d, "Сумма расхода:", "300");
    ok(d);
    EXPECT_FALSE(d->isVisible()) << error(d).toStdString();
  });
  const raru::Tx& t = newest();
  EXPECT_FALSE(t.Executed);
  EXPECT_TRUE(t.Recurrent);
  // The operation holds its rule as text, so it is parsed back to check the parts.
  const raru::Recurrence r = raru::ParseRecurrence(t.Recurrence);
  EXPECT_EQ(r.Type, raru::kYearlyOnDate);
  EXPECT_EQ(r.DayOfMonth, 5);
  EXPECT_EQ(r.MonthOfYear, 3);
  // The yearly rule hides the interval row, and the stored interval is zero.
  EXPECT_EQ(r.Interval, 0);

  // Opened again it shows the rule it holds.
  inDialog(&t, [&](QDialog* d) {
    EXPECT_EQ(test::rowOf<QComboBox>(d, u8("Состояние:"))->currentIndex(), 3);
    EXPECT_EQ(test::rowOf<QComboBox>(d, u8("Повторение:"))->currentText(), u8("Ежегодно"));
    EXPECT_EQ(test::rowOf<QSpinBox>(d, u8("Месяц:"))->value(), 3);
  });
}

TEST_F(txDialogTest, ALockedOperationThatIsNotExecutedIsSavedExecutedAndLocked) {
  {
    // The book is filled by hand and closed here, and the block ends before start(), so the app
    // loads the row already changed by the SQL below.
    auto opened = raru::Open(book, false);
    ASSERT_TRUE(opened);
    fill(**opened);
    ASSERT_TRUE((*opened)->Close());
    // A book written elsewhere may hold a lock on a planned operation.
    auto db = raru::Db::Open(raru::dsn(book, false), false);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Exec("UPDATE Transactions SET Executed=0 WHERE Id=?", {ids["t7"]}));
  }
  start();
  const raru::Tx* t = app->d->TxByID(ids["t7"]);
  // Confirms the odd starting state, locked yet not executed, was really loaded; without it the
  // checks below could pass on an ordinary operation.
  ASSERT_TRUE(t && t->Locked && !t->Executed);
  inDialog(t, [&](QDialog* d) {
    EXPECT_EQ(test::rowOf<QComboBox>(d, u8("Состояние:"))->currentText(),
              u8("Выполнена и заблокирована"));
    ok(d);
    EXPECT_FALSE(d->isVisible()) << error(d).toStdString();
  });
  t = app->d->TxByID(ids["t7"]);
  EXPECT_TRUE(t->Executed);
  EXPECT_TRUE(t->Locked);
  // A field the test never touched in the dialog must survive the save.
  EXPECT_EQ(t->Extra[1], "АРЕНДА гаража");

  // Locked and executed, it is refused until the state unlocks it.
  inDialog(t, [&](QDialog* d) {
    // The same dialog is used for both attempts: the first OK is refused because of the lock, then
    // choosing the state at index 0 lifts it and the second OK saves.
    ok(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(error(d), u8("операция заблокирована"));
    test::rowOf<QComboBox>(d, u8("Состояние:"))->setCurrentIndex(0);
    ok(d);
    EXPECT_FALSE(d->isVisible()) << error(d).toStdString();
  });
  EXPECT_FALSE(app->d->TxByID(ids["t7"])->Locked);
}

TEST_F(txDialogTest, ACategoryFollowsTheKindsRootAndComesBackOnlyAsTheOperationsOwn) {
  startOps();
  auto cat = [](QDialog* d) {
    return dynamic_cast<treeSelect*>(test::rowOf(d, u8("Статья:")))->value();
  };
  const raru::Tx* t2 = app->d->TxByID(ids["t2"]);
  inDialog(t2, [&](QDialog* d) {
    EXPECT_EQ(cat(d), id(cafe));
    pick(d, "Статья:", rent);
    kind(d, "Приход");
    EXPECT_EQ(cat(d), "");
    pick(d, "Статья:", salary);
    kind(d, "Расход");
    // The category returns to cafe, the one stored in the operation, and not to rent, which was
    // picked in this dialog before the kind changed.
    EXPECT_EQ(cat(d), id(cafe));
  });
  inDialog(nullptr, [&](QDialog* d) {
    pick(d, "Статья:", rent);
    kind(d, "Приход");
    kind(d, "Расход");
    // A new operation has no stored category to return to, so the rent picked earlier stays
    // dropped.
    EXPECT_EQ(cat(d), "");
  });
}

TEST_F(txDialogTest, EveryRefusalKeepsTheDialogOpenAndTheBookUnchanged) {
  startOps();
  struct refusal {
    const char* name;
    std::function<void(QDialog*)> fill;
    // Null means that any non-empty error text will do; otherwise the text must match exactly.
    const char* error;
  };
  const std::vector<refusal> cases = {
      {"no account", [&](QDialog* d) { type(d, "Сумма расхода:", "10"); },
       "не указан счёт расхода"},
      {"bad sum",
       [&](QDialog* d) {
         pick(d, "Со счёта:", wallet);
         type(d, "Сумма расхода:", "10+");
       },
       nullptr},
      {"zero income",
       [&](QDialog* d) {
         kind(d, "Приход");
         pick(d, "На счёт:", card);
         type(d, "Сумма прихода:", "0");
       },
       "Сумма прихода: введите положительное значение"},
      {"same account",
       [&](QDialog* d) {
         kind(d, "Перевод");
         pick(d, "Со счёта:", wallet);
         pick(d, "На счёт:", wallet);
         // The amount is valid, so the repeated account is the only thing left to refuse.
         type(d, "Сумма списания:", "5");
       },
       "перевод со счёта на тот же самый счёт не имеет смысла"},
      {"planned balance fix",
       [&](QDialog* d) {
         kind(d, "Фиксация остатка");
         pick(d, "По счёту:", card);
         type(d, "Остаток:", "5");
         // Account and balance are both filled in properly, which leaves the state as the sole
         // reason for refusal.
         test::rowOf<QComboBox>(d, u8("Состояние:"))->setCurrentIndex(2);
       },
       "фиксация остатка должна быть выполненной операцией"},
      {"bad balance",
       [&](QDialog* d) {
         kind(d, "Фиксация остатка");
         pick(d, "По счёту:", card);
         type(d, "Остаток:", "abc");
       },
       nullptr},
  };
  const size_t before = app->d->Txs.size();
  // The undo label is compared along with the operation count, since a change to an existing
  // record would leave the count the same.
  const std::string undo = app->s->UndoLabels().undo;
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    inDialog(nullptr, [&](QDialog* d) {
      c.fill(d);
      // Taken after the case has filled the form and before OK, then compared field by field: a
      // refusal must not clear or rewrite what the user typed.
      const QStringList typed = [&] {
        QStringList all;
        for (QLineEdit* e : d->findChildren<QLineEdit*>()) all << e->text();
        return all;
      }();
      ok(d);
      EXPECT_TRUE(d->isVisible());
      const QString e = error(d);
      EXPECT_FALSE(e.isEmpty());
      if (c.error) {
        EXPECT_EQ(e, u8(c.error));
      }
      QStringList after;
      for (QLineEdit* e2 : d->findChildren<QLineEdit*>()) after << e2->text();
      EXPECT_EQ(after, typed);
    });
    EXPECT_EQ(app->d->Txs.size(), before);
    EXPECT_EQ(app->s->UndoLabels().undo, undo);
  }
}

}  // namespace
}  // namespace gui
