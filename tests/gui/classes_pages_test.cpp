// The classifiers page and the category pages on a real book: a classifier
// added gets its tab, a category added under a closed branch is shown with
// the branch opened, roots are never edited, and the branches the page
// opens itself while rebuilding are not remembered as the user's.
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

class classesPagesTest : public test::opsFixture {
 protected:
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
  const test::formOutcome o = test::fillAndAccept(
      {{"В единственном числе:", "Проект"}, {"Во множественном числе:", "Проекты"}}, [&] {
        p->edit(nullptr);
        return true;
      });
  EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
  EXPECT_FALSE(o.stayedOpen);
  ASSERT_EQ(app->list.size(), tabs + 1);
  EXPECT_EQ(app->tabs->titles.back(), "Проекты");
  app->refreshCurrent();
  const auto& rows = p->t->m->rows();
  ASSERT_FALSE(rows.empty());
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
  EXPECT_FALSE(p->tv->isExpanded(foodAt));

  // Roots are shown but cannot be edited or deleted.
  p->tv->setCurrentIndex(indexOf(p, *cl.ExpenseRoot));
  EXPECT_FALSE(p->edit->isEnabled());
  EXPECT_FALSE(p->del->isEnabled());

  p->tv->setCurrentIndex(indexOf(p, food));
  EXPECT_TRUE(p->edit->isEnabled());
  const test::formOutcome o = test::fillAndAccept({{"Название:", "Суши"}}, [&] {
    p->add();
    return true;
  });
  ASSERT_FALSE(o.stayedOpen) << o.error.toStdString();
  app->refreshCurrent();
  raru::Id sushi = 0;
  for (const raru::Category& c : app->d->Categories) {
    if (c.Name == "Суши") sushi = c.ID;
  }
  ASSERT_NE(sushi, 0);
  EXPECT_TRUE(indexOf(p, sushi).isValid());
  EXPECT_TRUE(p->tv->isExpanded(indexOf(p, food)));
  EXPECT_EQ(p->tv->currentIndex().data(Qt::UserRole + 1).toLongLong(), food)
      << "the current category stays current";
}

}  // namespace
}  // namespace gui
