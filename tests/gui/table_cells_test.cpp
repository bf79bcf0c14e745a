#include "gui/widgets/table_cells.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "gui/widgets/table.h"

namespace gui {
namespace {

// The cell as the style alone draws it, without the focus frame: the
// picture the kept texts must reproduce.
class styleDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override {
    QStyledItemDelegate::initStyleOption(o, i);
    o->state &= ~QStyle::State_HasFocus;
  }
};

QImage shot(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

class tableCells : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(620, 260);
    new QVBoxLayout(&host);
    // Narrow columns so that long texts are elided on either side.
    t = table::newTable(&host,
                        {{QStringLiteral("Дата"), 90},
                         {QStringLiteral("Примечание"), 110},
                         {QStringLiteral("Сумма"), 70, true},
                         {QStringLiteral("Остаток"), 150, true}},
                        true);
    std::vector<trow> rows;
    const QString note = QStringLiteral("Очень длинное примечание к операции, которое не влезет");
    for (int i = 0; i < 8; ++i) {
      trow r;
      r.cells = {treeMark(i % 3, i % 2 == 0, i % 4 == 0) + QStringLiteral("%1.12.2025").arg(10 + i),
                 i % 2 ? note : QStringLiteral("кофе · повтор"),
                 QStringLiteral("-1 %1 234,56").arg(i), QStringLiteral("12 345,%1").arg(i * 7)};
      r.group = i == 3;
      r.muted = i == 5;
      if (i == 6) r.colors[2] = QColor(200, 40, 40);
      r.key = static_cast<std::int64_t>(i);
      rows.push_back(std::move(r));
    }
    t->set(std::move(rows));
    host.show();
    QApplication::processEvents();
    QItemSelection sel;
    for (int i : {1, 3, 6}) sel.select(t->m->index(i, 0), t->m->index(i, 3));
    t->tv->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    t->tv->selectionModel()->setCurrentIndex(t->m->index(6, 1), QItemSelectionModel::NoUpdate);
    t->tv->setFocus();
    QApplication::processEvents();
  }
  rowDelegate* cells() { return dynamic_cast<rowDelegate*>(t->tv->itemDelegate()); }
  QImage withStyleAlone() {
    auto* plain = new styleDelegate(t->tv);
    QAbstractItemDelegate* kept = t->tv->itemDelegate();
    t->tv->setItemDelegate(plain);
    QImage img = shot(t->tv->viewport());
    t->tv->setItemDelegate(kept);
    delete plain;
    return img;
  }
  QWidget host;
  table* t = nullptr;
};

// Left and right alignment, elision on both, the tree marks, a bold row,
// muted and coloured texts, selected and unselected rows and the current
// one: the same pixels as the style's own drawing, the first time and when
// drawn again from the kept texts, and again after the columns change width.
TEST_F(tableCells, DrawsWhatTheStyleDraws) {
  ASSERT_NE(cells(), nullptr);
  const QImage first = shot(t->tv->viewport());
  EXPECT_GT(cells()->kept(), 0);
  const QImage again = shot(t->tv->viewport());
  const QImage reference = withStyleAlone();
  EXPECT_TRUE(first == reference);
  EXPECT_TRUE(again == reference);

  t->tv->horizontalHeader()->resizeSection(1, 60);
  t->tv->horizontalHeader()->resizeSection(3, 75);
  QApplication::processEvents();
  EXPECT_TRUE(shot(t->tv->viewport()) == withStyleAlone());

  // Another selection repaints from the kept texts.
  t->tv->selectAll();
  QApplication::processEvents();
  EXPECT_TRUE(shot(t->tv->viewport()) == withStyleAlone());
}

TEST_F(tableCells, KeepsABoundedNumberAndDropsThemWithTheFont) {
  rowDelegate* d = cells();
  ASSERT_NE(d, nullptr);
  // More distinct texts than it keeps, drawn into an image.
  std::vector<trow> many;
  for (int i = 0; i < 200; ++i) {
    trow r;
    for (int c = 0; c < 4; ++c) r.cells << QStringLiteral("%1-%2").arg(i).arg(c);
    many.push_back(std::move(r));
  }
  t->set(std::move(many));
  QImage img(600, 40, QImage::Format_RGB32);
  QPainter p(&img);
  QStyleOptionViewItem o;
  o.initFrom(t->tv);
  o.widget = t->tv;
  o.showDecorationSelected = true;
  o.textElideMode = Qt::ElideRight;
  for (int w = 20; w < 20 + rowDelegate::kMaxKept / 800 + 2; ++w) {
    o.rect = QRect(0, 0, w, 20);
    for (int i = 0; i < 200; ++i) {
      for (int c = 0; c < 4; ++c) {
        d->paint(&p, o, t->m->index(i, c));
        ASSERT_LE(d->kept(), rowDelegate::kMaxKept);
      }
    }
  }
  EXPECT_GT(d->kept(), 0);
  p.end();

  QApplication::processEvents();
  shot(t->tv->viewport());
  ASSERT_GT(d->kept(), 0);
  QFont f = t->tv->font();
  f.setPointSizeF(f.pointSizeF() * 1.5);
  t->tv->setFont(f);
  EXPECT_EQ(d->kept(), 0);
}

}  // namespace
}  // namespace gui
