#include "gui/widgets/dark_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/theme.h"
#include "gui/widgets/input_style.h"
#include "gui/widgets/table.h"
#include "program_settings.h"

namespace gui {
namespace {

class darkControls : public test::programSettings {
 protected:
  void theme(const char* name) { load(name, "100"); }
  // The rows of a small list with a group row and a plain one.
  static std::vector<trow> twoRows() {
    trow g, plain;
    g.group = true;
    g.cells = {QStringLiteral("Итого"), QStringLiteral("100,00")};
    plain.cells = {QStringLiteral("Наличные"), QStringLiteral("-5,00")};
    // The colour is copied from the palette in force at the call, so the theme must be loaded
    // before the rows are made.
    plain.colors[1] = currentPalette().neg;
    return {g, plain};
  }
};

// The style's own frame of a dark menu and its separators' lines are a
// darker shade of the menu, lost against it and against a list of the same
// colour; the program's style draws them in `axis`, and leaves the light
// theme's menus as the style draws them.
TEST_F(darkControls, DarkMenusHaveAnEdgeAndSeparatorsOfTheirOwn) {
  for (const char* name : {"dark", "light"}) {
    SCOPED_TRACE(name);
    theme(name);
    inputStyle own(QStyleFactory::create("Fusion"));
    std::unique_ptr<QStyle> plain(QStyleFactory::create("Fusion"));
    QMenu m;
    m.addAction(QStringLiteral("Изменить…"));
    QAction* sep = m.addSeparator();
    m.addAction(QStringLiteral("Удалить"));
    themeControl(&m);
    auto picture = [&m](QStyle* s) {
      m.setStyle(s);
      m.resize(m.sizeHint());
      return m.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage framed = picture(&own);
    const QImage stock = picture(plain.get());
    const QColor axis = currentPalette().axis;
    if (!currentPalette().dark) {
      EXPECT_TRUE(framed == stock);
      continue;
    }
    for (QPoint at : {QPoint(0, framed.height() / 2), QPoint(framed.width() - 1, 1),
                      QPoint(framed.width() / 2, framed.height() - 1)}) {
      EXPECT_EQ(framed.pixelColor(at), axis) << at.x() << "," << at.y();
    }
    EXPECT_NE(stock.pixelColor(0, stock.height() / 2), axis);
    // Every pixel of the style's faint line is covered, and nothing else
    // of the separator's place, inside the menu's edge, changes.
    const qreal ratio = framed.devicePixelRatio();
    const QRect logical = m.actionGeometry(sep);
    ASSERT_FALSE(logical.isEmpty());
    const int edge = static_cast<int>(std::ceil(2 * ratio));
    const QRect place =
        QRect(logical.topLeft() * ratio, logical.size() * ratio).adjusted(edge, 0, -edge, 0);
    const QColor ground = stock.pixelColor(place.left(), place.bottom());
    int line = 0;
    for (int y = place.top(); y <= place.bottom(); ++y) {
      for (int x = place.left(); x <= place.right(); ++x) {
        const QColor was = stock.pixelColor(x, y);
        if (was == ground) {
          EXPECT_EQ(framed.pixelColor(x, y), was) << x << "," << y;
        } else {
          ++line;
          EXPECT_EQ(framed.pixelColor(x, y), axis) << x << "," << y;
        }
      }
    }
    EXPECT_GT(line, place.width() / 2) << "no line of the style's to cover";
  }
}

TEST_F(darkControls, TheLightThemeLeavesEveryControlAlone) {
  theme("light");
  QWidget w;
  auto* tree = new QTreeView(&w);
  auto* box = new QCheckBox(QStringLiteral("Закрытые"), &w);
  auto* menu = new QMenu(&w);
  for (QWidget* c : std::initializer_list<QWidget*>{tree, box, menu}) {
    QPalette before = c->palette();
    themeControl(c);
    // The resolve mask records which roles were set on the widget itself. An unchanged mask means
    // that theming added none, even one equal to the inherited colour.
    EXPECT_EQ(c->palette().resolveMask(), before.resolveMask());
  }
  themeItemView(tree);
  EXPECT_EQ(tree->palette().resolveMask(), 0u);
}

TEST_F(darkControls, ListsAreOnSurfaceWithInk2HeadersAndInkCheckBoxes) {
  theme("dark");
  const palette& p = currentPalette();
  QWidget w;
  new QVBoxLayout(&w);
  table* t = table::newTable(
      &w, {{QStringLiteral("Счёт"), 120}, {QStringLiteral("Сумма"), 80, true}}, false);
  auto* tree = new QTreeView(&w);
  auto* check = new QCheckBox(QStringLiteral("Закрытые"), &w);
  auto* radio = new QRadioButton(QStringLiteral("Все"), &w);
  auto* combo = new QComboBox(&w);
  combo->addItem(QStringLiteral("RUB"));
  // Called once every child exists, since it colours the controls it finds under the widget.
  themeForm(&w);
  EXPECT_EQ(t->tv->palette().color(QPalette::Base), p.surface);
  EXPECT_EQ(t->tv->palette().color(QPalette::Text), p.ink);
  EXPECT_EQ(t->tv->horizontalHeader()->palette().color(QPalette::ButtonText), p.ink2);
  EXPECT_EQ(t->tv->verticalScrollBar()->palette().color(QPalette::Button), p.axis);
  EXPECT_EQ(tree->palette().color(QPalette::Base), p.surface);
  EXPECT_EQ(check->palette().color(QPalette::WindowText), p.ink);
  EXPECT_EQ(radio->palette().color(QPalette::WindowText), p.ink);
  // Inputs keep the input colours; a drop-down's list is not a table.
  EXPECT_NE(combo->view()->palette().color(QPalette::Base), p.surface);
  // Menus made later are dark, with a `raised` hot item.
  QMenu menu;
  // This menu is never shown and gets no theming call of its own. Polishing, which normally comes
  // with the first show, is what gives it its final palette.
  menu.ensurePolished();
  EXPECT_EQ(menu.palette().color(QPalette::Window), p.surface);
  EXPECT_EQ(menu.palette().color(QPalette::Highlight), p.raised);
  EXPECT_EQ(menu.palette().color(QPalette::HighlightedText), p.ink);
}

TEST_F(darkControls, CellsAreDrawnInTheirStyle) {
  for (const char* name : {"light", "dark"}) {
    SCOPED_TRACE(name);
    theme(name);
    const palette& p = currentPalette();
    QWidget w;
    w.resize(400, 200);
    new QVBoxLayout(&w);
    table* t = table::newTable(
        &w, {{QStringLiteral("Счёт"), 120}, {QStringLiteral("Сумма"), 80, true}}, false);
    themeForm(&w);
    w.show();
    t->set(twoRows());
    // Lets the layout and the new rows settle, so that visualRect() and the picture agree on where
    // the cells are.
    QApplication::processEvents();
    QImage img = t->tv->viewport()->grab().toImage();
    QRect group = t->tv->visualRect(t->m->index(0, 0));
    QRect plain = t->tv->visualRect(t->m->index(1, 0));
    // Two pixels in from the corner is background, clear of the cell's text.
    EXPECT_EQ(QColor(img.pixel(group.left() + 2, group.top() + 2)), p.group);
    QColor plainBack = img.pixel(plain.left() + 2, plain.top() + 2);
    if (p.dark) {
      EXPECT_EQ(plainBack, p.surface);
    } else {
      EXPECT_EQ(plainBack, QApplication::palette().color(QPalette::Base));
    }
    // Somewhere in the amount cell the text is drawn in `neg`.
    QRect amount = t->tv->visualRect(t->m->index(1, 1));
    // Smoothed text blends most of its pixels with the background, so one pixel of the exact
    // colour is enough and the search stops there.
    bool neg = false;
    for (int x = amount.left(); x < amount.right() && !neg; ++x) {
      for (int y = amount.top(); y < amount.bottom() && !neg; ++y) {
        neg = QColor(img.pixel(x, y)) == p.neg;
      }
    }
    EXPECT_TRUE(neg);
  }
}

}  // namespace
}  // namespace gui
