// The reports and budget pages on a real book in a shown main window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <cmath>

#include "gui/dialogs/budget_item_dialog.h"
#include "gui/pages/budget_page.h"
#include "gui/pages/budget_rows.h"
#include "gui/pages/reports_page.h"
#include "gui/palette.h"
#include "gui/widgets/chart.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/table.h"
#include "gui/widgets/tree_picker.h"
#include "gui/widgets/values.h"
#include "helpers.h"
#include "modal.h"
#include "raru/budget_report.h"
#include "raru/dates.h"
#include "report_book.h"
#include "shell_fixture.h"

namespace gui {
namespace {

using test::buttonNamed;
using test::rowOf;
using test::whenModal;

// Fills a book file through a store of its own, then starts the main window on that file. The IDs
// in b let tests find rows by key, and expected sums follow from the entries of fillReportBook().
class reportPages : public test::shellFixture {
 protected:
  void SetUp() override {
    shellFixture::SetUp();
    {
      auto s = raru::Open(book, false);
      ASSERT_TRUE(s) << s.error().Text();
      b = test::fillReportBook(**s);
      // Closed before start(), so that the window opens a finished book that no other store still
      // holds.
      ASSERT_TRUE((*s)->Close());
    }
    start();
  }
  reportsPage* reports() {
    app->tabs->setCurrent(2);
    auto* p = dynamic_cast<reportsPage*>(app->list[2].p);
    EXPECT_NE(p, nullptr);
    // The book's year, so the starting ten years back do not matter.
    p->busy = true;
    // busy is held while both ends of the period change, and the single refresh() afterwards
    // builds the report for the complete period.
    setPicker(p->from, raru::FromCivil(2025, 1, 1));
    setPicker(p->to, raru::FromCivil(2025, 3, 31));
    p->busy = false;
    p->refresh();
    return p;
  }
  budgetPage* budget() {
    app->tabs->setCurrent(5);
    auto* p = dynamic_cast<budgetPage*>(app->list[5].p);
    EXPECT_NE(p, nullptr);
    // No refresh() is needed here: changing the year rebuilds the table by itself.
    p->year->setValue(2025);
    return p;
  }
  // Returns the row's index, or -1 if no row has this key. Rows without a key are skipped. Tests
  // look rows up again after a change, since opening a branch or saving an entry can move them.
  static int rowWithKey(table* t, raru::Id key) {
    const auto& rows = t->m->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].key && *rows[i].key == rowKey(static_cast<std::int64_t>(key))) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  static void makeCurrent(table* t, int row) {
    // A failed assertion leaves only this helper; the caller carries on with whatever row was
    // current before.
    ASSERT_GE(row, 0);
    t->tv->setCurrentIndex(t->m->index(row, 0));
  }
  // The result points into the loaded data, so look the series up again after anything that
  // reloads the book.
  const raru::Series* seriesNamed(const std::string& name) {
    for (const raru::Series& s : app->d->Series) {
      if (s.Name == name) return &s;
    }
    return nullptr;
  }
  test::reportBook b;
};

TEST_F(reportPages, TurnoverShowsTheCoresReport) {
  reportsPage* p = reports();
  raru::Filter f;
  f.From = raru::FromCivil(2025, 1, 1);
  f.To = raru::FromCivil(2025, 3, 31);
  const raru::Turnover t = raru::TurnoverReport(*app->d, f, app->d->Classifiers[0].ID, b.rub);
  // The salary of 750 less the expenses of 200 and 50 leaves 500. The 10 is the balance fix: cash
  // stood at 30 - 50 = -20 and was set to -10. The 100 EUR count nowhere, as there is no rate for
  // them.
  EXPECT_EQ(p->tileVals[0]->text().toStdString(), "750,00 RUB");
  EXPECT_EQ(p->tileVals[2]->text().toStdString(), "500,00 RUB");
  EXPECT_EQ(p->tileVals[3]->text().toStdString(), "10,00 RUB");
  EXPECT_FALSE(p->skipped->isHidden());
  EXPECT_EQ(p->skipped->text().toStdString(), "Не включены (нет курса валюты): Кошелёк");
  // The expected rows are built from the core's report with nothing opened, so the page is held to
  // the same figures cell by cell.
  const std::vector<trow> want = turnoverRows(t.Roots, {}, turnoverTotal(t), 2, {}, {});
  ASSERT_EQ(p->tree->m->rows().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(p->tree->m->cells(static_cast<int>(i)), want[i].cells);
  EXPECT_TRUE(p->ch->isHidden());

  // The Right arrow opens "Еда"; the café shows under it and stays current.
  const int food = rowWithKey(p->tree, b.food);
  makeCurrent(p->tree, food);
  test::pressKey(p->tree->tv, Qt::Key_Right);
  ASSERT_EQ(p->tree->m->rows().size(), want.size() + 1);
  // The indentation of a nested row is part of its text, hence the trimming.
  EXPECT_EQ(p->tree->m->cells(food + 1)[0].trimmed().toStdString(), "Кафе");
  EXPECT_EQ(p->tree->currentIndex(), food);
  // The open state survives a refresh; the scope picker narrows the report.
  p->refresh();
  EXPECT_EQ(p->tree->m->rows().size(), want.size() + 1);
  // With cash alone in scope the card is outside it, so the transfer of 30 counts as income
  // instead of cancelling out. The wallet is out of scope too, so nothing is reported as skipped.
  p->scope->choose("a" + std::to_string(b.cash));
  EXPECT_EQ(p->tileVals[1]->text().toStdString(), "-50,00 RUB");
  EXPECT_EQ(p->tileVals[0]->text().toStdString(), "30,00 RUB");  // the transfer from the card
  EXPECT_TRUE(p->skipped->isHidden());
}

TEST_F(reportPages, DynamicsBalancesAndRatesFillChartAndTable) {
  reportsPage* p = reports();
  p->kind->setCurrentIndex(1);
  EXPECT_FALSE(p->ch->isHidden());
  EXPECT_FALSE(p->seriesBx->isHidden());
  EXPECT_TRUE(p->tree->tv->isHidden());
  EXPECT_EQ(p->ch->labels, (std::vector<QString>{"янв 2025", "фев 2025", "мар 2025"}));
  EXPECT_TRUE(p->ch->bar);
  ASSERT_EQ(p->data->m->columns().size(), 3u);
  EXPECT_EQ(p->data->m->columns()[1].title.toStdString(), "Еда");
  // February shows the café's 50 under "Еда", since a category includes those below it. The food
  // bought in EUR is left out for want of a rate.
  EXPECT_EQ(p->data->m->cells(1), (QStringList{"фев 2025", "50,00", "0,00"}));
  // fmtMoney() takes amounts in ten-thousandths: 1234.5 × 10000 = 12345000.
  EXPECT_EQ(p->ch->format(1234.5).toStdString(), fmtMoney(12345000, 2).toStdString() + " RUB");
  EXPECT_EQ(p->series->m->rows().size(), 2u);
  // A sum past the range reaches the chart as NaN.
  EXPECT_EQ(p->ch->format(std::nan("")).toStdString(), std::string(raru::kTooLarge) + " RUB");

  p->kind->setCurrentIndex(2);
  EXPECT_TRUE(p->seriesBx->isHidden());
  EXPECT_FALSE(p->ch->bar);
  ASSERT_EQ(p->ch->series.size(), 1u);
  // January ends at 1000 + 750 - 200 = 1550. February loses the 50 spent in cash, and its transfer
  // changes nothing in total. The March balance fix adds 10.
  EXPECT_EQ(p->ch->series[0].values, (std::vector<double>{1550, 1500, 1510}));
  // The card holds 1550 - 30 = 1520 and cash stands at -10, together 1510. The negative cell is
  // also marked by colour.
  EXPECT_EQ(p->data->m->cells(2),
            (QStringList{"мар 2025", fmtMoney(15100000, 2), fmtMoney(15200000, 2), "-10,00"}));
  EXPECT_EQ(p->data->m->rows()[2].colors.value(3), currentPalette().neg);

  p->kind->setCurrentIndex(3);
  EXPECT_EQ(p->pair->itemText(0).toStdString(), "USD → RUB");
  EXPECT_EQ(p->ch->series.at(0).values, (std::vector<double>{90, 95}));
  EXPECT_EQ(p->data->m->cells(0), (QStringList{"01.01.2025", "90"}));
  // The March rate was entered from USD to RUB, the other way round from the first two. It forms a
  // pair of its own, with one point of 1 / 100 = 0.01, and is not merged into the first.
  p->pair->setCurrentIndex(1);
  EXPECT_EQ(p->ch->labels, (std::vector<QString>{"01.03.2025"}));
  EXPECT_EQ(p->ch->format(0.01).toStdString(), "0,01");
  // Nothing in the range: the chart says so.
  p->busy = true;
  setPicker(p->from, raru::FromCivil(2031, 1, 1));
  setPicker(p->to, raru::FromCivil(2031, 2, 1));
  p->busy = false;
  p->refresh();
  EXPECT_TRUE(p->ch->labels.empty());
  EXPECT_TRUE(p->ch->geometry().empty);
}

TEST_F(reportPages, ASeriesIsSavedAndDeleted) {
  reportsPage* p = reports();
  p->kind->setCurrentIndex(1);
  QString error;
  whenModal([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Добавить серию");
    // A new series counts expenses above the zero line.
    EXPECT_TRUE(buttonNamed<QCheckBox>(d, "Расход")->isChecked());
    EXPECT_TRUE(buttonNamed<QCheckBox>(d, "Расходы над нулевой линией")->isChecked());
    EXPECT_FALSE(buttonNamed<QCheckBox>(d, "Приход")->isChecked());
    // The dialog has to refuse this and stay open, because the handler goes on to fill in the same
    // window.
    QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);  // without a name
    QApplication::processEvents();
    // The search is case-sensitive, so the field's own label "Название:" does not match and the
    // message is what gets picked up.
    for (QLabel* l : d->findChildren<QLabel*>()) {
      if (l->isVisible() && l->text().contains(QString::fromUtf8("название"))) error = l->text();
    }
    rowOf<QLineEdit>(d, "Название:")->setText("Кафе и еда");
    auto* cat = dynamic_cast<treeSelect*>(rowOf(d, "Категория:"));
    ASSERT_NE(cat, nullptr);
    cat->choose(std::to_string(b.food));
    QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
  });
  QTest::mouseClick(buttonNamed(p, "Добавить…"), Qt::LeftButton);
  EXPECT_EQ(error.toStdString(), "не указано название серии");
  const raru::Series* s = seriesNamed("Кафе и еда");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Expense && s->Absolute && !s->Income);
  EXPECT_EQ(s->Categories, (std::vector<raru::Id>{b.food}));
  ASSERT_EQ(p->series->m->rows().size(), 3u);
  ASSERT_EQ(p->ch->series.size(), 3u);
  // "Расходы над нулевой линией" makes the expenses positive: 200 in January, 50 for the café in
  // February, nothing in March.
  EXPECT_EQ(p->ch->series[2].values, (std::vector<double>{200, 50, 0}));

  // No keeps it, Yes deletes it.
  const raru::Id id = s->ID;
  // The second round has to find the row again, which proves that "Нет" left the series in place.
  for (const char* answer : {"Нет", "Да"}) {
    makeCurrent(p->series, rowWithKey(p->series, id));
    QString asked;
    whenModal([&](QDialog* d) {
      asked = qobject_cast<QMessageBox*>(d)->text();
      QTest::mouseClick(buttonNamed(d, answer), Qt::LeftButton);
    });
    QTest::mouseClick(buttonNamed(p, "Удалить"), Qt::LeftButton);
    EXPECT_EQ(asked.toStdString(), "Удалить серию данных «Кафе и еда»?");
  }
  EXPECT_EQ(seriesNamed("Кафе и еда"), nullptr);
  EXPECT_EQ(p->series->m->rows().size(), 2u);
}

TEST_F(reportPages, EditingASeriesKeepsItsAccountsUnlessAFolderIsChosen) {
  reportsPage* p = reports();
  raru::Series two = *seriesNamed("Доходы");
  two.Accounts = {b.card, b.cash};
  ASSERT_TRUE(app->s->SaveSeries(two));
  // The series was saved straight to the store, behind the page's back, so the window has to read
  // the book again before the row is edited.
  app->reloadAll(false);
  p->kind->setCurrentIndex(1);
  auto edit = [&](const char* name, bool chooseFolder) {
    // Found by ID, since the first edit changes the name that the second one starts from.
    makeCurrent(p->series, rowWithKey(p->series, two.ID));
    whenModal([&](QDialog* d) {
      EXPECT_EQ(d->windowTitle().toStdString(), "Изменить серию");
      EXPECT_TRUE(buttonNamed<QCheckBox>(d, "Приход")->isChecked());
      auto* folder = dynamic_cast<treeSelect*>(rowOf(d, "По счетам:"));
      ASSERT_NE(folder, nullptr);
      EXPECT_EQ(folder->value(), "");  // always starts empty
      if (chooseFolder) folder->choose("f" + std::to_string(b.folder));
      rowOf<QLineEdit>(d, "Название:")->setText(name);
      QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
    });
    QTest::mouseClick(buttonNamed(p, "Изменить…"), Qt::LeftButton);
  };
  // An empty picker leaves the two accounts as they were; it does not mean all accounts.
  edit("Доходы 2", false);
  ASSERT_NE(seriesNamed("Доходы 2"), nullptr);
  EXPECT_EQ(seriesNamed("Доходы 2")->Accounts, (std::vector<raru::Id>{b.card, b.cash}));
  edit("Доходы 3", true);
  ASSERT_NE(seriesNamed("Доходы 3"), nullptr);
  // The chosen folder is turned into the accounts it holds. That is the card alone, so cash drops
  // out of the list.
  EXPECT_EQ(seriesNamed("Доходы 3")->Accounts, (std::vector<raru::Id>{b.card}));
}

TEST(reportsStart, TheFirstOfTheMonthTenYearsBack) {
  EXPECT_EQ(dateRu(reportsStart(raru::FromCivil(2025, 6, 15))).toStdString(), "01.06.2015");
  // 2014 has no 29 February; going to the first of the month avoids the missing day.
  EXPECT_EQ(dateRu(reportsStart(raru::FromCivil(2024, 2, 29))).toStdString(), "01.02.2014");
}

TEST_F(reportPages, BudgetMarksAndALimitSetAndRemoved) {
  budgetPage* p = budget();
  const int food = rowWithKey(p->t, b.budgetFood);
  ASSERT_EQ(food, 1);
  const trow& over = p->t->m->rows()[1];
  // Spending of 200 + 50 against a limit of 200 leaves -50, which is marked in words and by
  // colour. The leading spaces show that the item sits inside the group in row 0.
  EXPECT_EQ(p->t->m->cells(1).mid(0, 5),
            (QStringList{"      Еда", "200,00", "250,00", "-50,00", kOverBudget}));
  EXPECT_EQ(over.colors.value(3), currentPalette().neg);
  // The group is judged by its own figures, so it can be within budget while its member is over.
  EXPECT_EQ(p->t->m->cells(0)[4].toStdString(), kWithinBudget);

  // Enters a limit through the dialog and returns the text the field held before, which shows that
  // the stored limit is offered for editing.
  auto setLimit = [&](const char* sum, int type) {
    makeCurrent(p->t, rowWithKey(p->t, b.budgetFood));
    QString title, was;
    whenModal([&](QDialog* d) {
      title = d->windowTitle();
      auto* edit = rowOf<QLineEdit>(d, "Сумма (пусто — убрать):");
      ASSERT_NE(edit, nullptr);
      was = edit->text();
      edit->setText(sum);
      rowOf<QComboBox>(d, "Вид:")->setCurrentIndex(type);
      QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
    });
    QTest::mouseClick(buttonNamed(p, "Лимит…"), Qt::LeftButton);
    EXPECT_EQ(title.toStdString(), "Лимит: Еда, 2025");
    return was;
  };
  EXPECT_EQ(setLimit("300", 0).toStdString(), "200");
  // Fetched anew after the change, since the table has been refilled and the earlier reference
  // belongs to the old rows.
  const trow* now = &p->t->m->rows()[size_t(rowWithKey(p->t, b.budgetFood))];
  EXPECT_EQ(p->t->m->cells(rowWithKey(p->t, b.budgetFood)).mid(1, 4),
            (QStringList{"300,00", "250,00", "50,00", kWithinBudget}));
  EXPECT_TRUE(now->colors.empty());
  // Stored for the year and the currency shown when it was entered.
  int stored = 0;
  // Counting the entries shows that the new limit replaced the old one of 200 and was not added
  // beside it.
  for (const raru::BudgetLimit& l : app->d->Limits) {
    if (l.Item != b.budgetFood) continue;
    ++stored;
    EXPECT_EQ(l.Year, 2025);
    EXPECT_EQ(l.Currency, b.rub);
    EXPECT_EQ(l.Type, "Y");
  }
  EXPECT_EQ(stored, 1);

  // Blanks alone count as an empty sum and remove the limit, whatever type is selected.
  EXPECT_EQ(setLimit("  ", 1).toStdString(), "300");
  // The 250 spent still shows, but without a limit there is neither a remainder nor a mark.
  EXPECT_EQ(p->t->m->cells(rowWithKey(p->t, b.budgetFood)).mid(1, 4),
            (QStringList{"", "250,00", "", ""}));
  for (const raru::BudgetLimit& l : app->d->Limits) EXPECT_NE(l.Item, b.budgetFood);

  // A limit entered for another year stays in that year.
  p->year->setValue(2024);
  // Row 0 is the group, whose limit of 100 was entered for 2025, so the cell is empty for 2024.
  EXPECT_EQ(p->t->m->cells(0)[1], "");
}

TEST_F(reportPages, BudgetItemDialogMakesAGroupMember) {
  budgetPage* p = budget();
  std::pair<raru::Id, bool> got;
  whenModal([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Добавить статью бюджета");
    rowOf<QLineEdit>(d, "Название:")->setText("Связь");
    auto* series = rowOf<QComboBox>(d, "Серия данных:");
    EXPECT_EQ(series->itemText(0).toStdString(), "— группа статей —");
    // Entry 0 stands for a group without a series, so the book's two series follow at 1 and 2.
    series->setCurrentIndex(2);  // "Доходы"
    QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
  });
  // Called directly with no existing item, hence a new one, and with the group's ID as the preset
  // parent. It returns the new ID and whether anything was saved.
  got = budgetItemDialog(*app, app->mw, nullptr, std::to_string(b.budgetGroup));
  ASSERT_TRUE(got.second);
  ASSERT_GT(got.first, b.budgetFood);
  // The page already shows the new item, although the test itself has not refreshed it.
  const int row = rowWithKey(p->t, got.first);
  ASSERT_GE(row, 0);
  EXPECT_EQ(p->t->m->cell(row, 0).toStdString(), "      Связь");
  EXPECT_EQ(p->t->m->cell(row, 2).toStdString(), "750,00");

  // Deleting a group with members is refused by the book and shown.
  makeCurrent(p->t, rowWithKey(p->t, b.budgetGroup));
  QString refused;
  whenModal([&](QDialog* d) {
    // The refusal appears while "Да" is still being handled, so its handler has to be in place
    // before that click.
    whenModal([&](QDialog* e) {
      refused = qobject_cast<QMessageBox*>(e)->text();
      e->accept();
    });
    QTest::mouseClick(buttonNamed(d, "Да"), Qt::LeftButton);
  });
  QTest::mouseClick(buttonNamed(p, "Удалить"), Qt::LeftButton);
  EXPECT_EQ(refused.toStdString(), "у статьи есть вложенные статьи");
  // The refused deletion leaves the group in the table as well as in the book.
  EXPECT_GE(rowWithKey(p->t, b.budgetGroup), 0);
}

}  // namespace
}  // namespace gui
