// The accounts page on a real book: balances in their own currency and
// converted with and without a rate, folder totals that keep closed
// branches, the deletion questions and what a confirmed one takes.
#include "gui/pages/accounts_page.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QTest>

#include "gui/palette.h"
#include "ops_fixture.h"

namespace gui {
namespace {

// Amounts on the page group their thousands with a no-break space, so a plain space in an expected
// text would not match.
const QString nb(QChar(0x00A0));

class accountsPageTest : public test::opsFixture {
 protected:
  // Needed before any other helper, as page_ is null until then. The page is taken from the
  // program's own list, and pending events run first so that the tab change has taken effect.
  void startAccounts() {
    startOps();
    app->tabs->setCurrent(0);
    QApplication::processEvents();
    page_ = dynamic_cast<accountsPage*>(app->list.at(0).p);
    ASSERT_NE(page_, nullptr);
  }

  // Only rows on show are searched, so -1 also means a row inside a closed folder. A row number
  // holds only until the rows change.
  int rowOfKey(const QString& key) const {
    const auto& rows = page_->t->m->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].key && std::get<QString>(*rows[i].key) == key) return static_cast<int>(i);
    }
    return -1;
  }
  // The three cells of the first row with `key` ("a12", "f3"), or empty.
  QStringList cells(const QString& key) const {
    const int r = rowOfKey(key);
    return r < 0 ? QStringList() : page_->t->m->cells(r);
  }
  QStringList acc(raru::Id id) const { return cells("a" + QString::number(id)); }
  QStringList fold(raru::Id id) const { return cells("f" + QString::number(id)); }
  // Entries are matched by the code they begin with. A missing one fails the test and leaves the
  // choice as it was.
  void convertInto(const char* code) {
    for (int i = 0; i < page_->cur->count(); ++i) {
      if (page_->cur->itemText(i).startsWith(QString::fromUtf8(code))) {
        page_->cur->setCurrentIndex(i);
        return;
      }
    }
    ADD_FAILURE() << code << " is not offered";
  }
  // Makes the row current, which is what remove() and activate() then act on.
  void select(const QString& key) {
    const int r = rowOfKey(key);
    ASSERT_GE(r, 0);
    page_->t->tv->setCurrentIndex(page_->t->m->index(r, 0));
  }

  accountsPage* page_ = nullptr;
};

TEST_F(accountsPageTest, BalancesInTheirOwnCurrencyWithFolderTotalsThatKeepClosedBranches) {
  startAccounts();
  EXPECT_EQ(page_->cur->itemText(0), "валюте счёта");
  // mid(1) drops the name cell, which also carries the tree mark, and leaves the balance and the
  // currency.
  EXPECT_EQ(acc(wallet).mid(1), (QStringList{"1" + nb + "030,00", "RUB"}));
  EXPECT_TRUE(acc(wallet).at(0).endsWith("Кошелёк"));
  EXPECT_EQ(acc(card).mid(1), (QStringList{"200,00", "RUB"}));
  EXPECT_EQ(acc(dollars).mid(1), (QStringList{"90,00", "USD"}));
  EXPECT_EQ(fold(bank).mid(1), (QStringList{"200,00", "RUB"}));
  // A folder's total takes in its subfolders: 1 030,00 in the wallet and 200,00 in bank make 1
  // 230,00. The dollars are not in this folder yet.
  EXPECT_EQ(fold(root).mid(1), (QStringList{"1" + nb + "230,00", "RUB"}));

  // Two currencies in one folder: one total each, in currency id order.
  ASSERT_TRUE(app->s->UpdateAccount(dollars, {"Доллары", usd, "100", "", true, {bank}}));
  app->reloadAll(false);
  EXPECT_EQ(fold(bank).mid(1), (QStringList{"200,00 · 90,00", "RUB · USD"}));
  // The longer totals fit their columns whole.
  for (int col : {1, 2}) {
    EXPECT_GT(page_->t->tv->columnWidth(col),
              QFontMetrics(page_->t->bold).horizontalAdvance(fold(root).at(col)));
  }
  // The account was saved as locked above, which mutes its row and adds a note to its name.
  const int lockedRow = rowOfKey("a" + QString::number(dollars));
  EXPECT_TRUE(page_->t->m->rows()[size_t(lockedRow)].muted);
  EXPECT_TRUE(page_->t->m->cell(lockedRow, 0).endsWith("Доллары  (заблокирован)"));

  const int before = static_cast<int>(page_->t->m->rows().size());
  // -1 closes a branch and 1 opens it. The totals must stay the same while the rows below are
  // gone.
  page_->t->toggle(rowOfKey("f" + QString::number(root)), -1);
  EXPECT_EQ(rowOfKey("f" + QString::number(bank)), -1);
  EXPECT_EQ(rowOfKey("a" + QString::number(wallet)), -1);
  EXPECT_EQ(fold(root).mid(1), (QStringList{"1" + nb + "230,00 · 90,00", "RUB · USD"}));
  EXPECT_TRUE(fold(root).at(0).startsWith(treeMark(0, true, false)));
  page_->t->toggle(rowOfKey("f" + QString::number(root)), 1);
  EXPECT_EQ(static_cast<int>(page_->t->m->rows().size()), before);
}

TEST_F(accountsPageTest, ConversionShowsNoRateForThoseWithoutAndLeavesThemOutOfTotals) {
  startAccounts();
  convertInto("USD");
  EXPECT_EQ(acc(wallet).mid(1), (QStringList{"нет курса", "USD"}));
  EXPECT_EQ(acc(dollars).mid(1), (QStringList{"90,00", "USD"}));
  // Neither the wallet nor the card can be converted, so the total is blank and not zero.
  EXPECT_EQ(fold(root).mid(1), (QStringList{"", ""}));
  EXPECT_TRUE(fold(root).at(0).startsWith(treeMark(0, true, true)));

  // One dollar is 90 roubles, and the rate serves both ways: 1030 / 90 gives 11,44 dollars, and 90
  // dollars give 8 100,00 roubles.
  ASSERT_TRUE(app->s->AddRate({"2024-01-01", usd, rub, "1", "90"}));
  app->reloadAll(false);
  EXPECT_TRUE(page_->cur->currentText().startsWith("USD")) << "the choice survives a refresh";
  EXPECT_EQ(acc(wallet).mid(1), (QStringList{"11,44", "USD"}));
  convertInto("RUB");
  EXPECT_EQ(acc(dollars).mid(1), (QStringList{"8" + nb + "100,00", "RUB"}));

  // The chosen currency gone: back to each account's own.
  ASSERT_TRUE(app->s->DeleteAccount(dollars));
  // The currency has to be the chosen one when it is deleted, or the fall back to the first entry
  // would not be tested.
  convertInto("USD");
  ASSERT_TRUE(app->s->DeleteCurrency(usd));
  app->reloadAll(false);
  EXPECT_EQ(page_->cur->currentIndex(), 0);
  EXPECT_EQ(acc(wallet).mid(1), (QStringList{"1" + nb + "030,00", "RUB"}));
}

TEST_F(accountsPageTest, DeletingAnAccountAsksAndTakesItsOperationsOnlyWhenConfirmed) {
  startAccounts();
  const size_t txs = app->d->Txs.size();
  select("a" + QString::number(wallet));
  {
    // Each catcher lives for its own block, so the "Нет" given here is gone before the second
    // removal is confirmed.
    test::boxCatcher no("Нет");
    page_->remove();
    ASSERT_EQ(no.texts.size(), 1);
    EXPECT_EQ(no.texts.at(0),
              "Удалить счёт «Кошелёк»? Вместе со счётом будут удалены все его операции.");
    EXPECT_EQ(no.titles.at(0), "Подтверждение");
  }
  EXPECT_NE(app->d->AccountByID(wallet), nullptr);
  // A refused question must leave the operations alone as well as the account.
  EXPECT_EQ(app->d->Txs.size(), txs);
  {
    test::boxCatcher yes("Да");
    page_->remove();
  }
  EXPECT_EQ(app->d->AccountByID(wallet), nullptr);
  EXPECT_EQ(rowOfKey("a" + QString::number(wallet)), -1);
  // The wallet may stand on either side of an operation, so both are checked. The transfer goes
  // too, which gives the card its 300,00 back: 200,00 becomes 500,00.
  for (const raru::Tx& t : app->d->Txs) {
    EXPECT_NE(t.IncAcc, wallet);
    EXPECT_NE(t.ExpAcc, wallet);
  }
  // The card lost the transfer from it.
  EXPECT_EQ(acc(card).at(1), "500,00");
  EXPECT_EQ(app->s->UndoLabels().undo, "Удалить счёт");

  // A folder that is not empty is refused in a message, and the book keeps it.
  select("f" + QString::number(root));
  {
    // Two boxes come up in one remove() call, first the question and then the refusal, so both
    // catchers must be in place before it.
    test::boxCatcher yes("Да");
    test::boxCatcher ok("OK");
    const raru::Folder* f = nullptr;
    for (const raru::Folder& x : app->d->Folders) {
      if (x.ID == root) f = &x;
    }
    ASSERT_NE(f, nullptr);
    const QString question = "Удалить папку «" + QString::fromStdString(f->Name) + "»?";
    page_->remove();
    EXPECT_TRUE(yes.texts.contains(question)) << yes.texts.join("|").toStdString();
    EXPECT_TRUE(ok.texts.contains("папка не пуста")) << ok.texts.join("|").toStdString();
  }
  EXPECT_NE(rowOfKey("f" + QString::number(root)), -1);
}

TEST_F(accountsPageTest, ActivatingAnAccountShowsItsOperations) {
  startAccounts();
  select("a" + QString::number(card));
  page_->activate();
  EXPECT_EQ(app->tabs->current(), 1);
  // The operations page is narrowed to the account by the same "a" and id key that the rows here
  // use.
  EXPECT_EQ(app->ops->scope->value(), "a" + std::to_string(card));
}

}  // namespace
}  // namespace gui
