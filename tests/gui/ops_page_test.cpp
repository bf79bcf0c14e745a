// The operations page on a real book: what the filter bar asks of the
// query, what the rows and the status line show, and the actions on the
// selection.
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "gui/font_hooks.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/widgets/input_style.h"
#include "ops_fixture.h"

namespace gui {
namespace {

using Names = std::vector<std::string>;

// No-break space that separates thousands in the amounts shown. Expected texts have to use it,
// because "1 000,00" written with an ordinary space would compare unequal.
const QString nb(QChar(0x00A0));

// Adds nothing to the fixture but a suite name. `p` is null until startOps() has run, so a test
// calls that before it touches the page.
class opsPageTest : public test::opsFixture {};

// Rows are expected newest first, with t9, dated today, on top. Totals count executed operations:
// with no filter the RUB expense is 200 + 500 + 70 = 770, while t6, t8 and t9 are listed but add
// nothing. The transfer t5 adds nothing either, unless the filter takes in just one of its two
// accounts: for the card it is an expense, so 500 + 300 = 800.
TEST_F(opsPageTest, TheFilterBarReachesTheQueryAndTheRowsAndStatusShowWhatItGives) {
  startOps();
  // One change to the bar and what must follow from it. `set` runs against a bar already put back
  // to its initial state, so it states just what differs from that.
  struct filterCase {
    const char* name;
    std::function<void()> set;
    Names rows;
    QString status;
  };
  const QString rub1000 = "1" + nb + "000,00";
  const std::vector<filterCase> cases = {
      {"nothing",
       [] {},
       {"t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1"},
       "Операций: 9      RUB: приход " + rub1000 +
           ", расход 770,00, изменение 230,00      USD: приход 0,00, расход 10,00, изменение "
           "-10,00"},
      {"both dates",
       [this] {
         // Both ends of the range are inclusive: t1 is dated on the first day itself. March then
         // gives 1000 in and 200 + 500 = 700 out, a change of 300.
         switchOn(p->from, QDate(2024, 3, 1));
         switchOn(p->to, QDate(2024, 3, 31));
       },
       {"t3", "t2", "t1"},
       "Операций: 3      RUB: приход " + rub1000 + ", расход 700,00, изменение 300,00"},
      {"only the last day, which is included",
       [this] { switchOn(p->to, QDate(2024, 3, 5)); },
       {"t2", "t1"},
       "Операций: 2      RUB: приход " + rub1000 + ", расход 200,00, изменение 800,00"},
      {"an account, with its side of a transfer",
       [this] { p->scope->choose("a" + std::to_string(card)); },
       {"t5", "t3", "t1"},
       "Операций: 3      RUB: приход " + rub1000 + ", расход 800,00, изменение 200,00"},
      {"a folder with a sub-folder: the transfer inside it counts nothing",
       [this] { p->scope->choose("f" + std::to_string(root)); },
       {"t9", "t8", "t7", "t6", "t5", "t3", "t2", "t1"},
       "Операций: 8      RUB: приход " + rub1000 + ", расход 770,00, изменение 230,00"},
      {"the sub-folder",
       [this] { p->scope->choose("f" + std::to_string(bank)); },
       {"t5", "t3", "t1"},
       "Операций: 3      RUB: приход " + rub1000 + ", расход 800,00, изменение 200,00"},
      {"a category with its subcategory",
       [this] { p->cats->choose(std::to_string(food)); },
       {"t4", "t2"},
       "Операций: 2      RUB: приход 0,00, расход 200,00, изменение -200,00      "
       "USD: приход 0,00, расход 10,00, изменение -10,00"},
      {"not executed", [this] { p->state->setCurrentIndex(2); }, {"t9", "t8", "t6"}, "Операций: 3"},
      {"executed",
       [this] { p->state->setCurrentIndex(1); },
       {"t7", "t5", "t4", "t3", "t2", "t1"},
       "Операций: 6      RUB: приход " + rub1000 +
           ", расход 770,00, изменение 230,00      USD: приход 0,00, расход 10,00, изменение "
           "-10,00"},
      {"recurring", [this] { p->state->setCurrentIndex(3); }, {"t8"}, "Операций: 1"},
      {"locked",
       [this] { p->state->setCurrentIndex(4); },
       {"t7"},
       "Операций: 1      RUB: приход 0,00, расход 70,00, изменение -70,00"},
      {"text, in the comment or an extra field, any case, trimmed",
       [this] {
         // The padded, mixed-case text has to find t3 through its comment and t7 through its extra
         // field, which spells the word in capitals; together they spend 500 + 70 = 570. The text
         // is applied by the Return key that follows, not by setText().
         p->search->setText(QString::fromUtf8("  АрендА "));
         QTest::keyClick(p->search, Qt::Key_Return);
       },
       {"t7", "t3"},
       "Операций: 2      RUB: приход 0,00, расход 570,00, изменение -570,00"},
  };
  for (const filterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the initial bar of a freshly opened book.
    p->busy = true;
    // The resets are made while `busy` is up, and the case's own change comes after it is lowered,
    // so that change is what has to bring the rows up to date. Without the resets a case would
    // inherit the filters of the one before it.
    p->from->set(0);
    p->to->set(0);
    p->scope->setValue("");
    p->cats->setValue("");
    p->state->setCurrentIndex(0);
    p->search->clear();
    p->busy = false;
    c.set();
    // The vectors are compared in order, so this checks the sorting as well as which operations
    // are listed.
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(p->status->text(), c.status);
  }
}

TEST_F(opsPageTest, TypingInTheSearchLineAloneDoesNotRefresh) {
  startOps();
  // Created after startOps(), so the resets made while the page was first filled are not counted.
  // From here one reset stands for one refresh of the rows.
  QSignalSpy resets(p->t->m, &QAbstractItemModel::modelReset);
  p->search->setText(QStringLiteral("t3"));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(rows().size(), 9u);
  // The keypad's Enter; the filter cases press Return, so both keys are covered.
  QTest::keyClick(p->search, Qt::Key_Enter);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(rows(), Names{"t3"});
}

TEST_F(opsPageTest, TheBudgetDateCountsOnlyWhileTheBookUsesItAndTheBoxIsTicked) {
  startOps();
  // No operation is dated in February 2024, so the list is empty by operation date. By budget date
  // t3 belongs here: it is dated 10 March but budgeted for 25 February.
  switchOn(p->from, QDate(2024, 2, 1));
  switchOn(p->to, QDate(2024, 2, 29));
  EXPECT_EQ(rows(), Names{});
  EXPECT_TRUE(p->byBudget->isHidden());
  p->byBudget->setChecked(true);  // ticked while hidden: no effect
  EXPECT_EQ(rows(), Names{});

  raru::Settings st = app->d->GetSettings();
  st.UseBudgetDate = true;
  // Saving through act() also updates the page. The box comes into view still ticked from when it
  // was hidden, so t3 is listed without another click.
  app->act([&] { return app->s->SaveSettings(st); });
  EXPECT_FALSE(p->byBudget->isHidden());
  EXPECT_EQ(rows(), Names{"t3"});  // dated in March, budgeted in February
  p->byBudget->setChecked(false);
  EXPECT_EQ(rows(), Names{});
  p->byBudget->setChecked(true);
  EXPECT_EQ(rows(), Names{"t3"});

  // The box is left ticked on purpose: with the setting off, the tick alone must not bring t3
  // back.
  st.UseBudgetDate = false;
  app->act([&] { return app->s->SaveSettings(st); });
  EXPECT_TRUE(p->byBudget->isHidden());
  EXPECT_EQ(rows(), Names{});
}

// The nine controls of the filter bar, the budget date's check box shown
// and grown with the scale as the program's style grows it, fit the
// window's default width at 100 and 150 %: the window is not forced wider,
// and the check box ends inside the page.
class opsBarTest : public test::opsFixture, public ::testing::WithParamInterface<int> {
 protected:
  // The program's scale and its fonts, as the settings give them.
  void scale(const char* percent) {
    settingsStore s(dir.filePath("scale.ini").toStdString());
    if (percent) s.put("Scale", percent);
    Scale = kDefaultScale;
    loadProgramSettings(s);
  }
  void TearDown() override {
    test::opsFixture::TearDown();
    scale(nullptr);
  }
  // Removed when the fixture is destroyed, which is after TearDown(), so scale() can still use the
  // directory there.
  QTemporaryDir dir;
};

TEST_P(opsBarTest, TheFilterBarFitsTheDefaultWindow) {
  // Set before startOps(), so that the window is built at the scale under test.
  scale(std::to_string(GetParam()).c_str());
  startOps();
  raru::Settings st = app->d->GetSettings();
  st.UseBudgetDate = true;
  app->act([&] { return app->s->SaveSettings(st); });
  // The fonts as the program sets them once the window is made.
  applyProgramFont(app->mw);
  runFontHooks();
  // setStyle() does not take ownership of a style, so this one stays owned by the test and is
  // taken off the check box again at the end.
  inputStyle own(QStyleFactory::create("Fusion"));
  p->byBudget->setStyle(&own);
  const int width = px(app->mw, scaled(1100));
  app->mw->resize(width, px(app->mw, scaled(720)));
  QApplication::processEvents();
  ASSERT_FALSE(p->byBudget->isHidden());
  // A window cannot be resized below its minimum, so a bar that needs more room would show up here
  // as a width greater than the one asked for.
  EXPECT_LE(app->mw->width(), width);
  // The check box's right edge, translated into the page's coordinates. The next check makes sure
  // it did not fit merely by being squeezed below its size hint.
  EXPECT_LE(p->byBudget->mapTo(p, QPoint(p->byBudget->width(), 0)).x(), p->width());
  EXPECT_GE(p->byBudget->width(), p->byBudget->sizeHint().width());
  p->byBudget->setStyle(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, opsBarTest, ::testing::Values(100, 150));

TEST_F(opsPageTest, APresetSetsBothFieldsWithOneRefreshAndTheDropDownReadsPeriodAgain) {
  startOps();
  QSignalSpy resets(p->t->m, &QAbstractItemModel::modelReset);
  // The preset changes two date fields yet may refresh once. The drop-down's return to its first
  // text happens within this same call, so it must not cause a second reset either.
  p->period->setCurrentIndex(presetMonth);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(p->period->currentIndex(), presetPick);
  EXPECT_EQ(p->period->currentText(), QString::fromUtf8("Период…"));
  // The expected range runs from the 1st to the month's last day, whatever its length: in February
  // 2024 that would be the 1st to the 29th. Of the book's operations t9 alone is dated today, the
  // others being from March and April 2024.
  const QDate today = QDate::currentDate();
  EXPECT_TRUE(p->from->on);
  EXPECT_TRUE(p->to->on);
  EXPECT_EQ(p->from->de->date(), QDate(today.year(), today.month(), 1));
  EXPECT_EQ(p->to->de->date(), QDate(today.year(), today.month(), today.daysInMonth()));
  EXPECT_EQ(rows(), Names{"t9"});

  p->period->setCurrentIndex(presetAll);
  EXPECT_EQ(resets.count(), 2);
  EXPECT_FALSE(p->from->on);
  EXPECT_FALSE(p->to->on);
  EXPECT_EQ(rows().size(), 9u);
}

TEST_F(opsPageTest, ExecuteRelabelsForTheSelectionChangesTheBookAndKeepsTheSelection) {
  startOps();
  // A mixed selection: t6 is not executed and t2 is. One unexecuted operation is enough for the
  // button to offer execution, and two selected rows disable editing.
  select({"t6", "t2"});
  EXPECT_EQ(p->exec->text(), QString::fromUtf8("Выполнить"));
  EXPECT_TRUE(p->exec->isEnabled());
  EXPECT_FALSE(p->edit->isEnabled());
  p->exec->click();
  EXPECT_TRUE(now("t6")->Executed);
  EXPECT_TRUE(now("t2")->Executed);
  EXPECT_EQ(selectedNames(), (Names{"t6", "t2"}));
  EXPECT_EQ(p->exec->text(), QString::fromUtf8("Отменить выполнение"));
  EXPECT_EQ(app->s->UndoLabels().undo.empty(), false);

  // Now that both are executed the button works the other way, on both: t2 ends unexecuted
  // although it began executed. This is a new change for the whole selection, not a return to the
  // earlier states.
  p->exec->click();
  EXPECT_FALSE(now("t6")->Executed);
  EXPECT_FALSE(now("t2")->Executed);
  EXPECT_EQ(selectedNames(), (Names{"t6", "t2"}));
  EXPECT_EQ(p->exec->text(), QString::fromUtf8("Выполнить"));
}

TEST_F(opsPageTest, LockUnlocksWhenEverySelectedOperationIsLocked) {
  startOps();
  select({"t7"});
  EXPECT_EQ(p->lock->text(), QString::fromUtf8("Разблокировать"));
  // Being locked does not disable the edit button for a single selected operation.
  EXPECT_TRUE(p->edit->isEnabled());
  p->lock->click();
  EXPECT_FALSE(now("t7")->Locked);
  EXPECT_EQ(selectedNames(), Names{"t7"});
  EXPECT_EQ(p->lock->text(), QString::fromUtf8("Заблокировать"));
  // Neither operation is locked by now, t7 having just been unlocked, so the same action locks
  // both.
  select({"t7", "t5"});
  p->action("lock");
  EXPECT_TRUE(now("t7")->Locked);
  EXPECT_TRUE(now("t5")->Locked);
  EXPECT_EQ(p->lock->text(), QString::fromUtf8("Разблокировать"));
  EXPECT_EQ(cell("t5", colKind).toString(), QString::fromUtf8("Перевод · блок"));
}

TEST_F(opsPageTest, DeleteAsksFirstAndNoChangesNothing) {
  startOps();
  select({"t1", "t4", "t6"});
  {
    // The catcher must exist before the click, because the question box blocks the test until its
    // timer answers. The braces end its life before the next one starts; otherwise both would
    // answer the second box.
    test::boxCatcher no("Нет");
    p->del->click();
    ASSERT_EQ(no.texts.size(), 1);
    EXPECT_EQ(no.texts[0], QString::fromUtf8("Выбранные операции (3) будут удалены. Продолжить?"));
    EXPECT_EQ(no.titles[0], QString::fromUtf8("Подтверждение"));
    EXPECT_EQ(no.icons[0], QMessageBox::Question);
    EXPECT_EQ(no.buttons, (QStringList{"Да", "Нет"}));
  }
  EXPECT_EQ(rows().size(), 9u);
  // Refusing leaves the selection as it was. The names come back in row order, newest first, not
  // in the order they were given to select().
  EXPECT_EQ(selectedNames(), (Names{"t6", "t4", "t1"}));
  {
    test::boxCatcher yes("Да");
    // The Delete key on the table must ask the same question as the button.
    QTest::keyClick(p->t->tv, Qt::Key_Delete);
    EXPECT_EQ(yes.texts.size(), 1);
  }
  EXPECT_EQ(rows(), (Names{"t9", "t8", "t7", "t5", "t3", "t2"}));
  EXPECT_EQ(app->d->TxByID(ids["t4"]), nullptr);
  EXPECT_EQ(selectedNames(), Names{});
  EXPECT_FALSE(p->del->isEnabled());
  EXPECT_FALSE(p->dup->isEnabled());
}

TEST_F(opsPageTest, DuplicateCopiesToTodayAndKeepsTheOriginalsSelected) {
  startOps();
  select({"t3", "t1"});
  p->dup->click();
  EXPECT_EQ(app->d->Txs.size(), 11u);
  EXPECT_EQ(selectedNames(), (Names{"t3", "t1"}));
  // Only days are compared, so the time of day given to a copy does not matter.
  const int64_t today = raru::DayStart(raru::NowNaive());
  int copies = 0;
  for (const raru::Tx& t : app->d->Txs) {
    // A copy keeps the comment of its original, so it is told apart by having another ID.
    if ((t.Comment == "t1" || t.Comment == "t3 Аренда за март") && t.ID != ids["t1"] &&
        t.ID != ids["t3"]) {
      ++copies;
      EXPECT_EQ(raru::DayStart(t.DateTime), today);
    }
  }
  // Without this count the loop would also pass if it had found no copy at all.
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(rows().size(), 11u);
}

TEST_F(opsPageTest, AReadOnlyBookDisablesEveryAction) {
  startOps(true);
  ASSERT_TRUE(app->s->ReadOnly());
  EXPECT_EQ(rows().size(), 9u);
  select({"t6"});
  EXPECT_EQ(selectedNames(), Names{"t6"});
  for (QPushButton* b : {p->add, p->edit, p->dup, p->exec, p->lock, p->del}) {
    SCOPED_TRACE(b->text().toStdString());
    EXPECT_FALSE(b->isEnabled());
  }
  // This would agree to any question, so an empty list of texts shows that the delete action
  // stopped before asking.
  test::boxCatcher any("Да");
  // Called directly because a disabled button ignores clicks: the action itself has to refuse on a
  // read-only book.
  p->action("exec");
  p->action("delete");
  EXPECT_FALSE(now("t6")->Executed);
  EXPECT_EQ(any.texts.size(), 0);
  EXPECT_EQ(app->d->Txs.size(), 9u);
}

TEST_F(opsPageTest, ShowOpsSwitchesToThePageFilteredToTheAccountOrFolder) {
  startOps();
  app->tabs->setCurrent(0);
  // The key is a letter and an ID: "a" for an account, "f" for a folder. The wallet's rows include
  // t5, as it is the receiving side of that transfer.
  app->showOps("a" + std::to_string(wallet));
  EXPECT_EQ(app->tabs->current(), 1);
  EXPECT_EQ(rows(), (Names{"t9", "t8", "t7", "t6", "t5", "t2"}));
  EXPECT_EQ(p->scope->text(), QString::fromUtf8("Кошелёк"));
  app->showOps("f" + std::to_string(bank));
  EXPECT_EQ(rows(), (Names{"t5", "t3", "t1"}));
  EXPECT_EQ(p->scope->value(), "f" + std::to_string(bank));
  // A key that names nothing in the book leaves the picker empty.
  app->showOps("a999999");
  // The folder's filter from the previous call must not linger: an empty picker means no
  // restriction, so all nine operations are listed.
  EXPECT_EQ(p->scope->value(), "");
  EXPECT_EQ(rows().size(), 9u);
}

TEST_F(opsPageTest, AChosenAccountThatIsGoneFromTheBookLeavesThePickerEmpty) {
  startOps();
  raru::Id spare = 0;
  // The return type is spelled out because AddAccount() gives an ID or an error, while this lambda
  // hands back a plain status and passes the ID out through `spare`.
  app->act([&]() -> raru::Status {
    auto made = app->s->AddAccount({"Запасной", rub, "", "", false, {}});
    if (made) spare = *made;
    return made ? raru::Status{} : raru::Status(std::unexpected(made.error()));
  });
  p->scope->choose("a" + std::to_string(spare));
  // The new account has no operations, so the list is empty and the status line is the bare count
  // with no currency part.
  EXPECT_EQ(rows(), Names{});
  EXPECT_EQ(p->status->text(), QString::fromUtf8("Операций: 0"));
  app->act([&] { return app->s->DeleteAccount(spare); });
  EXPECT_EQ(p->scope->value(), "");
  EXPECT_EQ(rows().size(), 9u);
}

// The totals of a book in many currencies make a line longer than the
// screen; it must not widen the window past it, and its whole text stays
// within reach in the tooltip, a currency a line.
TEST_F(opsPageTest, TotalsOfManyCurrenciesKeepTheWindowWithinTheScreen) {
  {
    auto opened = raru::Open(book, false);
    ASSERT_TRUE(opened) << opened.error().Text();
    raru::Store& s = **opened;
    // Each currency gets an account and one executed income, so that each adds a part of its own
    // to the status line.
    for (const char* code :
         {"EUR", "GBP", "CHF", "JPY", "CNY", "KZT", "BYN", "UAH", "TRY", "AMD", "GEL", "AED"}) {
      const raru::Id cur = must(s.AddCurrency({code, std::string("Валюта ") + code, 2}));
      const raru::Id acc =
          must(s.AddAccount({std::string("Счёт ") + code, cur, "", "", false, {}}));
      must(s.AddTx(raru::testing::ExecutedInput("income", "2024-02-01", acc, 0, "123456,78")));
    }
    // Closed before startOps() opens the same book for its own filling.
    ASSERT_TRUE(s.Close());
  }
  startOps();
  const int screen = app->mw->screen()->availableGeometry().width();
  if (px(app->mw, scaled(1100)) > screen) {
    GTEST_SKIP() << "the screen (" << screen << " px) is narrower than the window the program "
                 << "opens; ctest runs this on a 1920x1200 one (opsPage.TotalsOnAFullHDScreen)";
  }
  // A size change climbs the widget tree one posted layout request at a
  // time: let it reach the window.
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
  const raru::Page page = raru::Query(*app->d, p->filter(), 0, 0);
  const QString whole = opsStatusLine(*app->d, page);
  // `whole` comes from the program's own function, so one amount is checked against a literal
  // before the rest of the test relies on it.
  ASSERT_TRUE(whole.contains("AED: приход 123" + nb + "456,78")) << whole.toStdString();
  // The premise of the test: unless the line is wider than the screen, the width checks below
  // would prove nothing.
  ASSERT_GT(p->status->fontMetrics().horizontalAdvance(whole), screen);
  EXPECT_LE(app->mw->minimumSizeHint().width(), screen);
  EXPECT_LE(app->mw->frameGeometry().width(), screen);
  EXPECT_EQ(p->status->text().toStdString(), whole.toStdString());
  const QStringList lines = p->status->toolTip().split('\n');
  ASSERT_EQ(lines.size(), 15);  // the count, RUB, USD and the twelve
  EXPECT_EQ(lines, opsStatusParts(*app->d, page));
  EXPECT_EQ(lines.join(QString(6, ' ')).toStdString(), whole.toStdString());
}

TEST_F(opsPageTest, TheRowsAreMutedAndColouredAndTheQuantityColumnFollowsTheSetting) {
  startOps();
  const palette& pal = currentPalette();
  auto colour = [&](const char* n, int col) { return cell(n, col, Qt::ForegroundRole); };
  EXPECT_EQ(colour("t1", colIncome).value<QColor>(), pal.pos);
  EXPECT_EQ(colour("t2", colExpense).value<QColor>(), pal.neg);
  EXPECT_EQ(colour("t6", colNote).value<QColor>(), pal.muted);
  EXPECT_EQ(colour("t6", colExpense).value<QColor>(), pal.neg);
  // An invalid value means the model sets no colour, as for the note of the executed t2. The
  // unexecuted t6 has a muted note but keeps the expense colour on its amount.
  EXPECT_FALSE(colour("t2", colNote).isValid());
  // The comment is stored with a line break after its second word; the cell shows a space in its
  // place.
  EXPECT_EQ(cell("t2", colNote).toString(), QString::fromUtf8("t2 обед с коллегами"));
}

TEST_F(opsPageTest,
       TheColumnChooserKeepsItsChoiceUnderOpsHiddenColumnsAndOffersTheQuantityOnlyWhenUsed) {
  // Stored before startOps(), so that the page finds it when it is built. The last of the three
  // names matches no column.
  settings->put("OpsHiddenColumns", "Кол-во|Остаток после прихода|Нет такого");
  startOps();
  EXPECT_TRUE(p->t->tv->isColumnHidden(colIncBal));
  EXPECT_FALSE(p->t->tv->isColumnHidden(colExpBal));
  // The quantity column is hidden on two counts here, the user's stored choice and the book's
  // setting, and the chooser does not offer it while the setting is off.
  EXPECT_TRUE(p->t->tv->isColumnHidden(colQty));
  EXPECT_FALSE(p->cols->listed(colQty));
  EXPECT_EQ(p->cols->labels[colExpBal], QString::fromUtf8("Остаток после расхода"));
  EXPECT_EQ(p->cols->labels[colIncBal], QString::fromUtf8("Остаток после прихода"));
  p->cols->setHidden(colNote, true);
  EXPECT_TRUE(p->t->tv->isColumnHidden(colNote));
  // The list is written anew: the unknown name is gone, while the quantity column's entry survives
  // although the chooser does not list it at the moment.
  EXPECT_EQ(settings->get("OpsHiddenColumns"), "Остаток после прихода|Кол-во|Примечание");

  raru::Settings st = app->d->GetSettings();
  st.UseQuantity = true;
  app->act([&] { return app->s->SaveSettings(st); });
  EXPECT_TRUE(p->cols->listed(colQty));
  EXPECT_TRUE(p->t->tv->isColumnHidden(colQty));  // still hidden by the user's choice
  p->cols->setHidden(colQty, false);
  EXPECT_FALSE(p->t->tv->isColumnHidden(colQty));
  st.UseQuantity = false;
  app->act([&] { return app->s->SaveSettings(st); });
  // Turning the setting off hides the column again even though the user has just chosen to show
  // it.
  EXPECT_TRUE(p->t->tv->isColumnHidden(colQty));
}

TEST_F(opsPageTest, TheContextMenuHoldsTheActionsInOrderAndRunsThem) {
  startOps();
  QStringList texts;
  // Separators are written as dashes so that they hold their places in the list; the indexes 2 and
  // 3 used below count on this order.
  for (QAction* act : p->menu->actions()) texts << (act->isSeparator() ? "—" : act->text());
  EXPECT_EQ(texts, (QStringList{"Изменить…", "Дублировать", "Выполнить / отменить выполнение",
                                "Заблокировать / разблокировать", "—", "Удалить", "—", "Добавить…",
                                "—", "Столбцы…"}));
  select({"t6"});
  p->menu->actions()[2]->trigger();
  EXPECT_TRUE(now("t6")->Executed);
  // Works on the selection that is left after the first action has changed the book, so a
  // selection lost in that refresh would leave t6 unlocked.
  p->menu->actions()[3]->trigger();
  EXPECT_TRUE(now("t6")->Locked);
  EXPECT_EQ(selectedNames(), Names{"t6"});
}

}  // namespace
}  // namespace gui
