// The "+" of the shared pickers on a real book: on a folder of an account
// picker it opens the account dialog with that folder preset and chooses
// the new account; on the series dialog's "По счетам:" it opens the folder
// dialog under that folder and chooses the new folder.
#include "gui/pages/picker_adds.h"

#include <QTest>

#include "form_fill.h"
#include "gui/dialogs/series_dialog.h"
#include "ops_fixture.h"
#include "picker_nodes.h"

namespace gui {
namespace {

class pickerAddsTest : public test::opsFixture {
 protected:
  // Opens `t`'s popup and presses the "+" on the row with path key `key`.
  static void pressPlus(treeSelect* t, const QString& key) {
    // F4 goes to the focused picker, and the events are processed so that the popup is laid out
    // before its rows are measured.
    t->setFocus();
    test::pressKey(t, Qt::Key_F4);
    QApplication::processEvents();
    tsPopup* p = t->popup();
    ASSERT_NE(p, nullptr);
    // A row inside a collapsed folder has no rectangle to point at, so the whole tree is opened
    // before the hover. The "+" has a position only while the pointer is over a row that offers
    // it.
    p->tree()->expandAll();
    test::hoverRow(p, key);
    ASSERT_TRUE(p->overlay()->plus()) << key.toStdString();
    QTest::mouseClick(p->tree()->viewport(), Qt::LeftButton, {}, p->overlay()->plus()->center());
    QApplication::processEvents();
  }
  // Returns the ID of the first folder or account with this name, or 0 if there is none. The kinds
  // are kept apart, so a folder never answers for an account of the same name.
  raru::Id named(const std::string& name, bool folder) const {
    if (folder) {
      for (const raru::Folder& f : app->d->Folders) {
        if (f.Name == name) return f.ID;
      }
    }
    for (const raru::Account& a : app->d->Accounts) {
      if (!folder && a.Name == name) return a.ID;
    }
    return 0;
  }
};

TEST_F(pickerAddsTest, PlusOnAFolderOfAnAccountPickerAddsAnAccountThereAndChoosesIt) {
  startOps();
  treeSelect* scope = p->scope;
  QString preset;
  // The handler is set up before pressPlus(), because the dialog opens and closes within that
  // click.
  test::whenModal([&](QDialog* d) {
    auto* folder = dynamic_cast<treeSelect*>(test::rowOf(d, "Папка:"));
    ASSERT_NE(folder, nullptr);
    preset = QString::fromStdString(folder->value());
    auto* name = test::rowOf<QLineEdit>(d, "Название счёта:");
    ASSERT_NE(name, nullptr);
    test::typeText(name, "Вклад");
    QTest::mouseClick(test::buttonNamed(d, "OK"), Qt::LeftButton);
    // If OK was refused the dialog is still open; rejecting it lets the test go on and fail in the
    // checks below.
    if (d->isVisible()) d->reject();
  });
  pressPlus(scope, "f" + QString::number(root) + "/f" + QString::number(bank));
  EXPECT_EQ(preset, QString::number(bank));
  const raru::Id made = named("Вклад", false);
  ASSERT_NE(made, 0);
  bool inBank = false;
  // The account's name alone would not show where it was put; the layout entry ties it to the
  // folder.
  for (const raru::Layout& l : app->d->Layouts) inBank |= l.Account == made && l.Folder == bank;
  EXPECT_TRUE(inBank);
  EXPECT_EQ(scope->value(), "a" + std::to_string(made));
  EXPECT_EQ(scope->text(), "Вклад");
}

TEST_F(pickerAddsTest, PlusOnTheSeriesAccountsPickerAddsASubFolderAndChoosesIt) {
  startOps();
  std::string chosen;
  QString parentPreset;
  test::whenModal([&](QDialog* d) {
    auto* accounts = dynamic_cast<treeSelect*>(test::rowOf(d, "По счетам:"));
    ASSERT_NE(accounts, nullptr);
    // Set up inside the outer handler, since the folder dialog opens on top of the series dialog.
    test::whenModal(
        [&](QDialog* inner) {
          EXPECT_EQ(inner->windowTitle(), "Добавить папку");
          auto* parent = dynamic_cast<treeSelect*>(test::rowOf(inner, "Родительская папка:"));
          ASSERT_NE(parent, nullptr);
          parentPreset = QString::fromStdString(parent->value());
          auto* name = test::rowOf<QLineEdit>(inner, "Название:");
          ASSERT_NE(name, nullptr);
          test::typeText(name, "Вклады");
          QTest::mouseClick(test::buttonNamed(inner, "OK"), Qt::LeftButton);
          if (inner->isVisible()) inner->reject();
        },
        d);
    pressPlus(accounts, "f" + QString::number(root) + "/f" + QString::number(bank));
    // The value is copied while the series dialog is still open, because the picker belongs to
    // that dialog.
    chosen = accounts->value();
    EXPECT_TRUE(d->isVisible()) << "the series dialog stays open";
    d->reject();
  });
  // Cancelling the series dialog returns false, yet the folder made from within it stays in the
  // book, as the checks below show.
  EXPECT_FALSE(seriesDialog(*app, nullptr));
  EXPECT_EQ(parentPreset, QString::number(bank));
  const raru::Id made = named("Вклады", true);
  ASSERT_NE(made, 0);
  for (const raru::Folder& f : app->d->Folders) {
    if (f.ID == made) EXPECT_EQ(f.Parent, std::optional<raru::Id>(bank));
  }
  EXPECT_EQ(chosen, "f" + std::to_string(made));
}

}  // namespace
}  // namespace gui
