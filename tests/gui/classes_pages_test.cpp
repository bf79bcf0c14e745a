// The classifiers page and the category pages on a real book: a classifier
// added gets its tab, renamed retitles it and deleted takes it away; the
// classifier form's refusals; a category added under a closed branch is
// shown with the branch opened, edited and deleted from its page; roots are
// never edited, the comment line follows the current category, and the
// branches the page opens itself while rebuilding are not remembered as
// the user's.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include "form_fill.h"
#include "gui/pages/category_page.h"
#include "gui/pages/classifiers_page.h"
#include "gui/widgets/table.h"
#include "ops_fixture.h"

namespace gui {
namespace {

// Adds ways to reach a page and find things in it. Pages are rebuilt lazily, so the helpers go
// through the tabs as a user would, and a page is current by the time a test reads it.
class classesPagesTest : public test::opsFixture {
 protected:
  // Finds the classifier's tab, makes it visible and lets pending events run before handing out
  // the page. Returns null if the classifier has no tab or its page is of another type, so callers
  // assert on the result.
  categoryPage* pageOf(raru::Id cl) {
    for (size_t i = 0; i < app->list.size(); ++i) {
      if (app->list[i].cl == cl) {
        app->tabs->setCurrent(static_cast<int>(i));
        QApplication::processEvents();
        return dynamic_cast<categoryPage*>(app->list[i].p);
      }
    }
    return nullptr;
  }
  classifiersPage* listPage() {
    // Tab 4 is the fixed classifiers page; classifier tabs come after the fixed ones and cannot
    // shift it.
    app->tabs->setCurrent(4);
    QApplication::processEvents();
    return dynamic_cast<classifiersPage*>(app->list.at(4).p);
  }
  // Makes the classifier's row current, since editing and deleting act on the current row. Rows
  // without a key are passed over, and a classifier that is not listed fails the test without
  // ending it.
  void selectRow(classifiersPage* p, raru::Id cl) {
    const auto& rows = p->t->m->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].key && std::get<int64_t>(*rows[i].key) == cl) {
        p->t->tv->setCurrentIndex(p->t->m->index(static_cast<int>(i), 0));
        return;
      }
    }
    ADD_FAILURE() << "classifier " << cl << " is not listed";
  }
  bool hasTab(raru::Id cl) const {
    for (const tab& t : app->list) {
      if (t.cl == cl) return true;
    }
    return false;
  }
  // Searches the tree depth first, testing each item before its children, and returns an invalid
  // index if the id is nowhere. A rebuild can invalidate model indexes, so tests ask again each
  // time instead of keeping one.
  QModelIndex indexOf(categoryPage* p, raru::Id id, const QModelIndex& under = {}) {
    for (int r = 0; r < p->model->rowCount(under); ++r) {
      const QModelIndex i = p->model->index(r, 0, under);
      if (i.data(Qt::UserRole + 1).toLongLong() == id) return i;
      if (QModelIndex in = indexOf(p, id, i); in.isValid()) return in;
    }
    return {};
  }
};

TEST_F(classesPagesTest, AClassifierAddedThroughThePageShowsItsRowAndItsTab) {
  startOps();
  app->tabs->setCurrent(4);
  QApplication::processEvents();
  auto* p = dynamic_cast<classifiersPage*>(app->list.at(4).p);
  ASSERT_NE(p, nullptr);
  const size_t tabs = app->list.size();
  // The callback opens the dialog, and the helper fills in the labelled fields and accepts it.
  // Passing nullptr to edit means a new classifier, while a current one would be renamed.
  const test::formOutcome o = test::fillAndAccept(
      {{"В единственном числе:", "Проект"}, {"Во множественном числе:", "Проекты"}}, [&] {
        p->edit(nullptr);
        return true;
      });
  EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
  EXPECT_FALSE(o.stayedOpen);
  ASSERT_EQ(app->list.size(), tabs + 1);
  EXPECT_EQ(app->tabs->titles.back(), "Проекты");
  // Brings the visible page up to date before its rows are read.
  app->refreshCurrent();
  const auto& rows = p->t->m->rows();
  ASSERT_FALSE(rows.empty());
  // The new classifier is the last row. The final two cells come from options this test leaves as
  // the form offers them.
  EXPECT_EQ(p->t->m->cells(int(rows.size()) - 1),
            (QStringList{"Проект", "Проекты", "Не разделяются", "Да"}));

  // The same names again are refused in the dialog.
  const test::formOutcome again = test::fillAndAccept(
      {{"В единственном числе:", "Проект"}, {"Во множественном числе:", "Проекты"}}, [&] {
        p->edit(nullptr);
        return true;
      });
  EXPECT_TRUE(again.stayedOpen);
  EXPECT_EQ(again.error, "классификатор с таким названием уже существует");
  EXPECT_EQ(app->list.size(), tabs + 1);
}

TEST_F(classesPagesTest, AClassifierRenamedRetitlesItsTabAndDeletedTakesItAway) {
  startOps();
  // Added straight through the store, past the window, so the reload below is what gives it a tab.
  const raru::Id cl = must(app->s->AddClassifier({"Проект", "Проекты", false, true}));
  app->reloadAll(false);
  classifiersPage* p = listPage();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(hasTab(cl));
  selectRow(p, cl);

  // Renaming offers the names only: the trees keep their shape and names.
  QString title;
  // Must be set up before edit is called, because edit does not return until its dialog is closed.
  test::whenModal([&](QDialog* d) {
    title = d->windowTitle();
    // A null result is the expected one here: neither option may be offered when renaming.
    EXPECT_EQ(test::buttonNamed(d, "Разделять по виду операции"), nullptr);
    EXPECT_EQ(test::buttonNamed(d, "Использовать в переводах"), nullptr);
    for (auto [label, text] : {std::pair{"В единственном числе:", "Задача"},
                               std::pair{"Во множественном числе:", "Задачи"}}) {
      auto* e = test::rowOf<QLineEdit>(d, QString::fromUtf8(label));
      ASSERT_NE(e, nullptr) << label;
      e->clear();
      test::typeText(e, QString::fromUtf8(text));
    }
    QTest::mouseClick(test::buttonNamed(d, "OK"), Qt::LeftButton);
    // If the form refuses the names it stays open; rejecting it lets edit return, and the checks
    // below then report the failure instead of the test hanging.
    if (d->isVisible()) d->reject();
  });
  p->edit(p->current());
  EXPECT_EQ(title, "Изменить классификатор");
  // Looked up again by id in the data as it stands after the edit, since both names have changed.
  const raru::Classifier* now = nullptr;
  for (const raru::Classifier& c : app->d->Classifiers) {
    if (c.ID == cl) now = &c;
  }
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->Singular, "Задача");
  EXPECT_EQ(now->Plural, "Задачи");
  // The root category keeps the name made from the old plural: renaming a classifier leaves the
  // tree beneath it alone.
  EXPECT_EQ(app->d->CategoryByID(*now->IncomeRoot)->Name, "Все Проекты");
  EXPECT_TRUE(app->tabs->titles.contains("Задачи"));
  EXPECT_FALSE(app->tabs->titles.contains("Проекты"));

  // Refused, then deleted.
  selectRow(p, cl);
  const size_t tabs = app->list.size();
  {
    // The catcher answers the question with the named button. Separate scopes keep the refusing
    // and the agreeing one from overlapping.
    test::boxCatcher no("Нет");
    p->remove();
    ASSERT_EQ(no.texts.size(), 1);
    EXPECT_EQ(no.texts.at(0),
              "Вместе с классификатором будут удалены все его узлы, а в операциях очищены "
              "соответствующие поля. Удалить «Задача»?");
    EXPECT_EQ(no.titles.at(0), "Подтверждение");
  }
  // The refusal must leave the classifier in place, which also makes it available for the second
  // attempt.
  EXPECT_TRUE(hasTab(cl));
  {
    test::boxCatcher yes("Да");
    p->remove();
  }
  EXPECT_FALSE(hasTab(cl));
  EXPECT_EQ(app->list.size(), tabs - 1);
  EXPECT_FALSE(app->tabs->titles.contains("Задачи"));
  for (const raru::Classifier& c : app->d->Classifiers) EXPECT_NE(c.ID, cl);
  EXPECT_EQ(app->s->UndoLabels().undo, "Удалить классификатор");
  app->refreshCurrent();
  // After the deletion the table again has one row for each classifier in the book.
  EXPECT_EQ(p->t->m->rows().size(), app->d->Classifiers.size());
}

TEST_F(classesPagesTest, TheClassifierFormsRefusalsStayInItsErrorLineWithTheBookUnchanged) {
  startOps();
  // The refused renames need a second classifier, whose names can be made to collide with those of
  // the first.
  must(app->s->AddClassifier({"Проект", "Проекты", false, false}));
  app->reloadAll(false);
  classifiersPage* p = listPage();
  ASSERT_NE(p, nullptr);
  // A copy, because the reloads in the loop may replace the data it was taken from.
  const raru::Classifier first = app->d->Classifiers.at(0);
  const raru::Id second = app->d->Classifiers.at(1).ID;
  struct refusal {
    const char* what;
    bool rename;  // the second classifier, else a new one
    QString singular, plural;
    QString error;
  };
  const QString taken = QString::fromStdString(first.Singular);
  const QString takenMany = QString::fromStdString(first.Plural);
  const std::vector<refusal> cases = {
      {"blank singular", false, "  ", "Места", "не указаны названия классификатора"},
      {"blank plural", false, "Место", "", "не указаны названия классификатора"},
      {"blank plural on rename", true, "Проект", " ", "не указаны названия классификатора"},
      {"singular taken", false, taken, "Места", "классификатор с таким названием уже существует"},
      {"plural taken on rename", true, "Место", takenMany,
       "классификатор с таким названием уже существует"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // The data, undo label and tab count are noted before each attempt; a refused form must leave
    // all three as they were.
    const raru::DataPtr d0 = app->d;
    const std::string undo0 = app->s->UndoLabels().undo;
    const size_t tabs = app->list.size();
    if (c.rename) selectRow(p, second);
    const test::formOutcome o = test::fillAndAccept(
        {{"В единственном числе:", c.singular}, {"Во множественном числе:", c.plural}}, [&] {
          p->edit(c.rename ? p->current() : nullptr);
          return true;
        });
    EXPECT_TRUE(o.stayedOpen);
    EXPECT_EQ(o.error, c.error);
    // A change that had slipped into the book would be picked up by this reload and make the data
    // differ.
    app->reloadAll(false);
    EXPECT_EQ(app->d, d0);
    EXPECT_EQ(app->s->UndoLabels().undo, undo0);
    EXPECT_EQ(app->list.size(), tabs);
  }
}

TEST_F(classesPagesTest, ACategoryAddedUnderAClosedBranchIsShownWithTheBranchOpened) {
  startOps();
  const raru::Classifier cl = app->d->Classifiers.at(0);
  categoryPage* p = pageOf(cl.ID);
  ASSERT_NE(p, nullptr);
  // The rebuild opens the roots without recording them.
  EXPECT_TRUE(p->tv->isExpanded(indexOf(p, *cl.ExpenseRoot)));
  EXPECT_TRUE(p->expanded.empty());
  const QModelIndex foodAt = indexOf(p, food);
  ASSERT_TRUE(foodAt.isValid());
  // The branch has to be closed at this point, or finding it open after the addition would prove
  // nothing.
  EXPECT_FALSE(p->tv->isExpanded(foodAt));

  // Roots are shown but cannot be edited or deleted.
  p->tv->setCurrentIndex(indexOf(p, *cl.ExpenseRoot));
  EXPECT_FALSE(p->edit->isEnabled());
  EXPECT_FALSE(p->del->isEnabled());

  // The current category becomes the parent of the one added, so this choice puts «Суши» under
  // food.
  p->tv->setCurrentIndex(indexOf(p, food));
  EXPECT_TRUE(p->edit->isEnabled());
  const test::formOutcome o = test::fillAndAccept({{"Название:", "Суши"}}, [&] {
    p->add();
    return true;
  });
  ASSERT_FALSE(o.stayedOpen) << o.error.toStdString();
  app->refreshCurrent();
  raru::Id sushi = 0;
  // The form does not hand back the new id, so it is found by name; 0 means that the category was
  // not created.
  for (const raru::Category& c : app->d->Categories) {
    if (c.Name == "Суши") sushi = c.ID;
  }
  ASSERT_NE(sushi, 0);
  EXPECT_TRUE(indexOf(p, sushi).isValid());
  // The index is fetched again, since the rebuild may have replaced the items of the tree.
  EXPECT_TRUE(p->tv->isExpanded(indexOf(p, food)));
  EXPECT_EQ(p->tv->currentIndex().data(Qt::UserRole + 1).toLongLong(), food)
      << "the current category stays current";
}

TEST_F(classesPagesTest, ACategoryEditedAndDeletedFromItsPageAndTheCommentLineFollowsIt) {
  startOps();
  const raru::Classifier cl = app->d->Classifiers.at(0);
  categoryPage* p = pageOf(cl.ID);
  ASSERT_NE(p, nullptr);
  p->tv->setCurrentIndex(indexOf(p, cafe));
  // isHidden tells whether the label itself was hidden, whereas isVisible would also depend on its
  // parent widgets being shown.
  EXPECT_TRUE(p->comment->isHidden()) << "no comment, no line";

  // Renamed and given a comment: it stays current and its line shows.
  test::whenModal([&](QDialog* d) {
    // The title is built from the classifier's singular name in lower case, so it differs from one
    // classifier to another.
    EXPECT_EQ(d->windowTitle(), "Изменить: " + QString::fromStdString(cl.Singular).toLower());
    auto* name = test::rowOf<QLineEdit>(d, "Название:");
    auto* note = test::rowOf<QPlainTextEdit>(d, "Примечания:");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(note, nullptr);
    name->clear();
    test::typeText(name, "Кофейни");
    test::typeText(note, "по пути на работу");
    QTest::mouseClick(test::buttonNamed(d, "OK"), Qt::LeftButton);
    if (d->isVisible()) d->reject();
  });
  p->editCurrent();
  app->refreshCurrent();
  ASSERT_EQ(app->d->CategoryByID(cafe)->Name, "Кофейни");
  // Editing the name and comment must not move the category: it is still under food.
  EXPECT_EQ(app->d->CategoryByID(cafe)->Parent, std::optional<raru::Id>(food));
  EXPECT_EQ(p->tv->currentIndex().data().toString(), "Кофейни");
  EXPECT_FALSE(p->comment->isHidden());
  EXPECT_EQ(p->comment->text(), "по пути на работу");
  // Rent has no comment, so the line is emptied as well as hidden and cannot show another
  // category's text later. Going back to the first category brings the line up again.
  p->tv->setCurrentIndex(indexOf(p, rent));
  EXPECT_TRUE(p->comment->isHidden());
  EXPECT_TRUE(p->comment->text().isEmpty());
  p->tv->setCurrentIndex(indexOf(p, cafe));
  EXPECT_FALSE(p->comment->isHidden());

  // Deleting a branch asks, then takes it with what is under it and clears
  // the operations' fields.
  p->tv->setCurrentIndex(indexOf(p, food));
  {
    // Answering no must leave the branch untouched, which is checked before the same question is
    // answered with yes.
    test::boxCatcher no("Нет");
    p->remove();
    ASSERT_EQ(no.texts.size(), 1);
    EXPECT_EQ(no.texts.at(0),
              "Удалить «Еда» со всеми вложенными? В операциях это поле будет очищено.");
  }
  EXPECT_NE(app->d->CategoryByID(food), nullptr);
  {
    test::boxCatcher yes("Да");
    p->remove();
  }
  EXPECT_EQ(app->d->CategoryByID(food), nullptr);
  // This category was never selected for deletion; it goes because it lies under food.
  EXPECT_EQ(app->d->CategoryByID(cafe), nullptr);
  app->refreshCurrent();
  EXPECT_FALSE(indexOf(p, food).isValid());
  EXPECT_FALSE(indexOf(p, cafe).isValid());
  // The neighbouring branch stays, so the deletion is confined to the chosen one.
  EXPECT_TRUE(indexOf(p, rent).isValid());
  // The operations themselves survive. Each of their category fields is checked against both
  // deleted ids, so neither the branch nor its child may still be referred to.
  for (const char* op : {"t2", "t4"}) {
    SCOPED_TRACE(op);
    for (const raru::Id c : app->d->TxByID(ids.at(op))->Categories) {
      EXPECT_NE(c, food);
      EXPECT_NE(c, cafe);
    }
  }
}

}  // namespace
}  // namespace gui
