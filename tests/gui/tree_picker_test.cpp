// The tree picker driven as a user drives it: keys on the field, Cyrillic
// typed into the search box, clicks on rows and on the "+", on real widgets.
#include "gui/widgets/tree_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>

#include "gui/palette.h"
#include "gui/widgets/tree_popup.h"
#include "modal.h"
#include "picker_nodes.h"
#include "program_settings.h"
#include "qt_print.h"

namespace gui {
namespace {

using test::branch;
using test::hoverRow;
using test::leaf;
using test::pressKey;
using test::typeText;

// Two folders (one with a sub-folder) and an account outside them.
nodeList accounts() {
  return {branch("Счета", {leaf("12", "Наличные", "RUB")}),
          branch("Прочее", {branch("Вложенная", {leaf("10", "Счёт в банке", "RUB")}),
                            leaf("11", "счет карты", "USD")}),
          leaf("13", "Сбережения", "RUB")};
}

// The rows the tree shows (opened branches only), two blanks per level.
QString shown(QTreeView* tree, const QModelIndex& parent = {}, int depth = 0) {
  QString out;
  QAbstractItemModel* m = tree->model();
  for (int r = 0; r < m->rowCount(parent); ++r) {
    QModelIndex ix = m->index(r, 0, parent);
    out += QString(depth * 2, u' ') + ix.data().toString() + u'\n';
    if (tree->isExpanded(ix)) out += shown(tree, ix, depth + 1);
  }
  return out;
}

class treePicker : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetBranches();
    host = std::make_unique<QDialog>();
    auto* box = new QVBoxLayout(host.get());
    field = newTreeSelect(host.get(), "Счёт", "(все счета)", "accounts");
    box->addWidget(field);
    ok = new QPushButton("OK", host.get());
    ok->setDefault(true);
    box->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, [this] { ++okClicks; });
    field->setNodes(accounts());
    field->onChange = [this](const std::string& k) { changes.push_back(k); };
    host->show();
    host->activateWindow();
    QApplication::processEvents();
  }
  void TearDown() override {
    host.reset();
    QApplication::processEvents();
  }

  tsPopup* openByKey(Qt::Key key = Qt::Key_F4) {
    field->setFocus();
    pressKey(field, key);
    QApplication::processEvents();
    return field->popup();
  }
  void closePopup() {
    if (tsPopup* p = field->popup()) pressKey(p->search(), Qt::Key_Escape);
    QApplication::processEvents();
  }
  QModelIndex rowOf(const QString& key) {
    tsPopup* p = field->popup();
    return p->model()->indexOf(p->model()->byKey(key));
  }
  void clickRow(const QString& key) {
    QTreeView* tree = field->popup()->tree();
    QModelIndex ix = rowOf(key);
    tree->scrollTo(ix);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(ix).center());
    QApplication::processEvents();
  }

  std::unique_ptr<QDialog> host;
  treeSelect* field = nullptr;
  QPushButton* ok = nullptr;
  int okClicks = 0;
  std::vector<std::string> changes;
};

TEST_F(treePicker, FieldShowsTheChosenLabelTheEmptyTextOrADash) {
  EXPECT_EQ(field->text(), "(все счета)");
  EXPECT_FALSE(field->chosen());

  field->setValue("10");
  EXPECT_EQ(field->value(), "10");
  EXPECT_EQ(field->text(), "Счёт в банке");
  EXPECT_TRUE(field->chosen());
  EXPECT_EQ(field->toolTip(), "Прочее \\ Вложенная \\ Счёт в банке");

  // The account is gone from the book: the value goes with it, silently.
  nodeList without = accounts();
  without[1].kids.erase(without[1].kids.begin());
  field->setNodes(without);
  EXPECT_EQ(field->value(), "");
  EXPECT_FALSE(field->chosen());
  EXPECT_EQ(field->text(), "(все счета)");
  EXPECT_EQ(field->toolTip(), "");
  field->setValue("404");
  EXPECT_EQ(field->value(), "");
  EXPECT_TRUE(changes.empty());

  treeSelect* bare = newTreeSelect(host.get(), "Папка", "", "");
  EXPECT_EQ(bare->text(), "—");
  EXPECT_EQ(bare->height(), px(bare, ctlHeight()));
}

TEST_F(treePicker, OpeningKeysOpenThePopupAndNotTheDefaultButton) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Down, Qt::Key_F4}) {
    SCOPED_TRACE(key);
    tsPopup* p = openByKey(key);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(p->windowTitle(), "Счёт");
    EXPECT_EQ(QApplication::focusWidget(), p->search());
    closePopup();
    EXPECT_FALSE(field->isOpen());
  }
  EXPECT_EQ(okClicks, 0);
  EXPECT_TRUE(changes.empty());
}

TEST_F(treePicker, SearchMatchesWithoutCaseAndWithYoAsYe) {
  // "Счета" holds the needle itself, so it stays closed.
  const QString matches =
      "Счета\n"
      "Прочее\n"
      "  Вложенная\n"
      "    Счёт в банке   RUB\n"
      "  счет карты   USD\n";
  for (const char* needle : {"СЧЁ", "счё", "СЧЕТ", "сЧеТ", "  счет "}) {
    SCOPED_TRACE(needle);
    tsPopup* p = openByKey();
    ASSERT_NE(p, nullptr);
    typeText(p->search(), QString::fromUtf8(needle));
    EXPECT_EQ(p->search()->text(), QString::fromUtf8(needle));
    // The empty entry is not offered while a search is typed.
    EXPECT_EQ(shown(p->tree()), matches);
    ASSERT_NE(p->firstMatch(), nullptr);
    EXPECT_EQ(p->firstMatch()->n->value, "10");
    EXPECT_EQ(p->model()->item(p->tree()->currentIndex()), p->firstMatch());
    closePopup();
  }
  EXPECT_TRUE(changes.empty());
}

TEST_F(treePicker, EnterTakesTheFirstMatchOrGoesToTheTree) {
  tsPopup* p = openByKey();
  typeText(p->search(), "нали");
  pressKey(p->search(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(field->isOpen());
  EXPECT_EQ(field->value(), "12");
  EXPECT_EQ(changes, (std::vector<std::string>{"12"}));

  // Only a folder matches: nothing to take, so Enter moves to the tree.
  p = openByKey();
  typeText(p->search(), "влож");
  pressKey(p->search(), Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_TRUE(field->isOpen());
  EXPECT_EQ(QApplication::focusWidget(), p->tree());
  // There Enter on the folder opens or closes it and keeps the popup.
  bool was = p->tree()->isExpanded(p->tree()->currentIndex());
  pressKey(p->tree(), Qt::Key_Return);
  EXPECT_NE(p->tree()->isExpanded(p->tree()->currentIndex()), was);
  EXPECT_TRUE(field->isOpen());
  pressKey(p->tree(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(field->isOpen());
  EXPECT_EQ(field->value(), "12");

  // Without a search, Enter takes the only entry there is to take.
  field->setNodes({branch("Папка", {leaf("7", "Единственный")})});
  p = openByKey();
  pressKey(p->search(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(field->isOpen());
  EXPECT_EQ(field->value(), "7");
}

TEST_F(treePicker, ClickingRowsChoosesOpensAndChoosesNothing) {
  field->setValue("13");
  tsPopup* p = openByKey();
  EXPECT_EQ(shown(p->tree()),
            "(все счета)\n"
            "Счета\n"
            "Прочее\n"
            "Сбережения   RUB\n");
  EXPECT_EQ(p->model()->item(p->tree()->currentIndex())->n->value, "13");

  // A folder that cannot be chosen opens on a click and closes on the next.
  clickRow("Прочее");
  EXPECT_TRUE(p->tree()->isExpanded(rowOf("Прочее")));
  clickRow("Прочее");
  EXPECT_FALSE(p->tree()->isExpanded(rowOf("Прочее")));
  ASSERT_TRUE(field->isOpen());

  // The entry already chosen: the popup closes, nothing changed.
  clickRow("13");
  EXPECT_FALSE(field->isOpen());
  EXPECT_TRUE(changes.empty());

  openByKey();
  clickRow(emptyEntryKey());
  EXPECT_FALSE(field->isOpen());
  EXPECT_EQ(field->value(), "");
  EXPECT_EQ(changes, (std::vector<std::string>{""}));
}

TEST_F(treePicker, OpenedBranchesAreRememberedPerKindButNotWhileSearching) {
  tsPopup* p = openByKey();
  p->tree()->expand(rowOf("Прочее"));
  p->tree()->expand(rowOf("Прочее/Вложенная"));
  p->tree()->collapse(rowOf("Прочее/Вложенная"));
  closePopup();
  EXPECT_EQ(rememberedBranches("accounts"), (QSet<QString>{"Прочее"}));

  p = openByKey();
  EXPECT_EQ(shown(p->tree()),
            "(все счета)\n"
            "Счета\n"
            "Прочее\n"
            "  Вложенная\n"
            "  счет карты   USD\n"
            "Сбережения   RUB\n");
  // Branches opened and closed while a search is typed are not remembered.
  typeText(p->search(), "нал");
  p->tree()->expand(rowOf("Счета"));
  typeText(p->search(), "и");
  p->tree()->collapse(rowOf("Счета"));
  closePopup();
  EXPECT_EQ(rememberedBranches("accounts"), (QSet<QString>{"Прочее"}));

  // Another kind of picker has its own memory; one without a name, none.
  for (const char* memo : {"folders", ""}) {
    SCOPED_TRACE(memo);
    treeSelect* other = newTreeSelect(host.get(), "Папка", "", memo);
    other->setNodes(accounts());
    other->open();
    QApplication::processEvents();
    ASSERT_TRUE(other->isOpen());
    EXPECT_FALSE(other->popup()->tree()->isExpanded(
        other->popup()->model()->indexOf(other->popup()->model()->byKey("Прочее"))));
    pressKey(other->popup()->search(), Qt::Key_Escape);
    QApplication::processEvents();
  }
}

TEST_F(treePicker, OpensTheLoneTopFolderAndTheWayToTheValue) {
  field->setNodes({branch("Все", {branch("Банк", {leaf("1", "Карта")}), branch("Дом", {})})});
  tsPopup* p = openByKey();
  EXPECT_EQ(shown(p->tree()),
            "(все счета)\n"
            "Все\n"
            "  Банк\n"
            "  Дом\n");
  closePopup();

  field->setNodes(accounts());
  field->setValue("10");
  p = openByKey();
  EXPECT_EQ(shown(p->tree()),
            "(все счета)\n"
            "Счета\n"
            "Прочее\n"
            "  Вложенная\n"
            "    Счёт в банке   RUB\n"
            "  счет карты   USD\n"
            "Сбережения   RUB\n");
  EXPECT_EQ(p->model()->item(p->tree()->currentIndex())->n->value, "10");
  closePopup();
  // What was opened for the value stays remembered.
  EXPECT_TRUE(rememberedBranches("accounts").contains("Прочее/Вложенная"));
}

TEST_F(treePicker, PlusCreatesARecordUnderTheHoveredRowAndChoosesIt) {
  // Folders that can be chosen themselves: the press on the "+" must not
  // choose the row it sits in.
  nodeList tree = accounts();
  tree[1].value = "f2";
  tree[1].pick = true;
  field->setNodes(tree);
  std::vector<QString> addedUnder;
  field->nodesFn = [&] { return tree; };
  field->onAdd = [&](const node& parent) -> std::optional<std::string> {
    addedUnder.push_back(parent.label);
    // Stands for the account dialog: it saves the new account in the folder.
    tree[1].kids.push_back(leaf("14", "Новый счёт", "RUB"));
    return "14";
  };
  tsPopup* p = openByKey();
  QWidget* vp = p->tree()->viewport();

  // Over an account (no children possible) there is no "+".
  hoverRow(p, "13");
  EXPECT_FALSE(p->overlay()->plus());

  QRect row = hoverRow(p, "f2");
  auto plus = p->overlay()->plus();
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->width(), plus->height());
  EXPECT_EQ(plus->top(), row.top() + px(vp, 2));
  EXPECT_EQ(plus->right() + 1, vp->width() - px(vp, 14));

  QTest::mouseClick(vp, Qt::LeftButton, {}, plus->center());
  QApplication::processEvents();
  EXPECT_EQ(addedUnder, (std::vector<QString>{"Прочее"}));
  EXPECT_FALSE(field->isOpen());
  EXPECT_EQ(field->value(), "14");
  EXPECT_EQ(field->text(), "Новый счёт");
  EXPECT_EQ(changes, (std::vector<std::string>{"14"}));

  // Cancelled in the dialog: nothing is added or chosen.
  field->onAdd = [&](const node&) -> std::optional<std::string> { return std::nullopt; };
  p = openByKey();
  vp = p->tree()->viewport();
  hoverRow(p, "Счета");
  ASSERT_TRUE(p->overlay()->plus());
  QTest::mouseClick(vp, Qt::LeftButton, {}, p->overlay()->plus()->center());
  QApplication::processEvents();
  EXPECT_FALSE(field->isOpen());
  EXPECT_EQ(field->value(), "14");
  EXPECT_EQ(changes.size(), 1u);
}

// A page's refresh after the record's dialog saved may rebuild its widgets,
// this field among them; the picker must not touch itself afterwards.
TEST_F(treePicker, HandlersThatDestroyTheFieldEndThere) {
  QPointer<treeSelect> alive = field;
  field->nodesFn = [] { return accounts(); };
  field->onAdd = [this](const node&) -> std::optional<std::string> {
    delete field;
    return "12";
  };
  tsPopup* p = openByKey();
  hoverRow(p, "Счета");
  ASSERT_TRUE(p->overlay()->plus());
  QTest::mouseClick(p->tree()->viewport(), Qt::LeftButton, {}, p->overlay()->plus()->center());
  QApplication::processEvents();
  EXPECT_FALSE(alive);

  field = newTreeSelect(host.get(), "Счёт", "", "accounts");
  field->setNodes(accounts());
  alive = field;
  field->onChange = [this](const std::string& key) {
    changes.push_back(key);
    delete field;
  };
  p = openByKey();
  typeText(p->search(), "нал");
  pressKey(p->search(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(alive);
  EXPECT_EQ(changes, (std::vector<std::string>{"12"}));
}

TEST_F(treePicker, TheClickThatClosesThePopupDoesNotOpenItAgain) {
  QTest::mouseClick(field, Qt::LeftButton);
  QApplication::processEvents();
  tsPopup* first = field->popup();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), first->search());

  // A press on the field while the popup is still open leaves it be.
  QTest::mousePress(field, Qt::LeftButton);
  EXPECT_EQ(field->popup(), first);
  QTest::mouseRelease(field, Qt::LeftButton);

  // The popup keeps activation only during its first moments (the release
  // of the opening click); later, activating the dialog closes it, and the
  // press that did so, arriving next, does not reopen it.
  QTest::qWait(600);
  host->activateWindow();
  QApplication::processEvents();
  ASSERT_FALSE(field->isOpen());
  QTest::mouseClick(field, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(field->isOpen());

  // A later click opens it again.
  QTest::qWait(320);
  QTest::mouseClick(field, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(field->isOpen());
  closePopup();
  EXPECT_EQ(okClicks, 0);
}

class treePickerLook : public test::programSettings {};

TEST_F(treePickerLook, FieldAndPopupTakeThePaletteAndTheScale) {
  for (const char* theme : {"light", "dark"}) {
    for (const char* scale : {"100", "150"}) {
      SCOPED_TRACE(std::string(theme) + " " + scale);
      load(theme, scale);
      const gui::palette& pal = currentPalette();
      QDialog host;
      auto* box = new QVBoxLayout(&host);
      auto* before = new QLineEdit(&host);
      box->addWidget(before);
      treeSelect* field = newTreeSelect(&host, "Счёт", "", "");
      box->addWidget(field);
      field->setNodes(accounts());
      host.show();
      before->setFocus();
      QApplication::processEvents();

      QImage look = field->grab().toImage();
      const int w = look.width();
      EXPECT_EQ(look.height(), px(field, ctlHeight()));
      EXPECT_EQ(QColor(look.pixel(w / 2, 0)), pal.axis);
      EXPECT_EQ(QColor(look.pixel(w - 3, 3)), pal.raised);
      // The arrow's widest line, 6 units from the right edge.
      const int top = (look.height() - (dpiOf(field) * 10 / 192 + 1)) / 2;
      EXPECT_EQ(QColor(look.pixel(w - px(field, 6) - px(field, 5), top)), pal.ink2);
      field->setFocus();
      QApplication::processEvents();
      EXPECT_EQ(QColor(field->grab().toImage().pixel(w / 2, 0)), pal.accent);

      field->open();
      QApplication::processEvents();
      tsPopup* p = field->popup();
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->size(), QSize(std::max(field->width(), px(p, scaled(340))), px(p, scaled(380))));
      // Under the field, unless the screen's bottom edge moves it up.
      const QPoint under = field->mapToGlobal(QPoint(0, field->height()));
      EXPECT_EQ(p->pos(), fitInto(p->screen()->availableGeometry(), p->size(), under));
      EXPECT_EQ(p->x(), under.x());
      for (QWidget* part : {static_cast<QWidget*>(p), static_cast<QWidget*>(p->search()),
                            static_cast<QWidget*>(p->tree())}) {
        EXPECT_EQ(part->palette().color(part->backgroundRole()), pal.surface)
            << part->metaObject()->className();
      }
      EXPECT_EQ(p->search()->palette().color(QPalette::Text), pal.ink);
      p->reject();
      QApplication::processEvents();
    }
  }
}

}  // namespace
}  // namespace gui
