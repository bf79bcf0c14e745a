// The account and folder dialogs on a real book: what they save, and that
// every refusal of the book stays in the dialog's error line with the book
// unchanged.
#include "gui/dialogs/account_dialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "form_fill.h"
#include "form_refusal.h"
#include "gui/widgets/tree_picker.h"
#include "modal.h"
#include "ops_fixture.h"

namespace gui {
namespace {

// Checks the dialogs from two sides: the book as the program holds it in app->d, and the same
// account as the command line tool reports it.
class accountDialogTest : public test::opsFixture {
 protected:
  // What `quillmerton balances --json` prints for the account named `name`.
  QJsonObject cliAccount(const QString& name) {
    // An account name is unique only together with its currency, so the first match is the right
    // one only while the name is used once in the book.
    for (const QJsonValue& v : cliJson("balances").value("accounts").toArray()) {
      if (v.toObject().value("name").toString() == name) return v.toObject();
    }
    // An empty object reads as 0 and "" in the comparisons, so an account that is not found fails
    // them.
    return {};
  }
};

TEST_F(accountDialogTest, AnAccountAddedInAFolderKeepsItsStartingBalanceAndTheToolAgrees) {
  startOps();
  raru::Id made = 0;
  // The form's outcome carries only success and the error text, so the new account's id is taken
  // out through `made`.
  const test::formOutcome o =
      test::fillAndAccept({{"Название счёта:", "Вклад"}, {"Начальный остаток:", "1 500,25"}}, [&] {
        auto r = app->accountDialog(app->owner(), nullptr, id(bank));
        made = r.first;
        return r.second;
      });
  ASSERT_TRUE(o.ok) << o.error.toStdString();
  ASSERT_NE(made, 0);
  const raru::Account* acc = nullptr;
  for (const raru::Account& x : app->d->Accounts) {
    if (x.ID == made) acc = &x;
  }
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->Name, "Вклад");
  // Amounts are whole ten-thousandths: 1 500,25 times 10000 is 15002500. The tool's JSON gives the
  // same unit.
  EXPECT_EQ(acc->Start, 15002500);
  EXPECT_EQ(acc->Currency, rub);
  std::vector<raru::Id> in;
  for (const raru::Layout& l : app->d->Layouts) {
    if (l.Account == made) in.push_back(l.Folder);
  }
  // Comparing the whole list also proves that the account was put in no second folder.
  EXPECT_EQ(in, std::vector<raru::Id>{bank});
  const QJsonObject cli = cliAccount("Вклад");
  EXPECT_EQ(cli.value("balance").toInteger(), 15002500);
  EXPECT_EQ(cli.value("currency").toString(), "RUB");
}

TEST_F(accountDialogTest, EditingKeepsTheFurtherFoldersAndReplacesOnlyTheFirst) {
  startOps();
  // The Store is changed behind the program's back, so reloadAll must come before the account is
  // looked up and handed to the dialog.
  ASSERT_TRUE(app->s->UpdateAccount(card, {"Карта", rub, "", "", false, {bank, root}}));
  app->reloadAll(false);
  const raru::Account* acc = nullptr;
  for (const raru::Account& x : app->d->Accounts) {
    if (x.ID == card) acc = &x;
  }
  ASSERT_NE(acc, nullptr);
  // The handler is set before the dialog opens, because accountDialog returns only once the dialog
  // is closed.
  test::whenModal([&](QDialog* d) {
    auto* t = dynamic_cast<treeSelect*>(test::rowOf(d, "Папка:"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value(), id(bank));
    // The picker holds only the first folder. Emptying it drops bank and leaves the further one,
    // so {bank, root} becomes {root}.
    t->choose("");
    QTest::mouseClick(test::buttonNamed(d, "OK"), Qt::LeftButton);
  });
  auto [made, ok] = app->accountDialog(app->owner(), acc, "");
  EXPECT_TRUE(ok);
  // Only an added account gives an id; a saved edit returns 0 with ok true.
  EXPECT_EQ(made, 0);
  std::vector<raru::Id> in;
  for (const raru::Layout& l : app->d->Layouts) {
    if (l.Account == card) in.push_back(l.Folder);
  }
  EXPECT_EQ(in, std::vector<raru::Id>{root});
}

TEST_F(accountDialogTest, EveryRefusalStaysInTheErrorLineAndTheBookIsUnchanged) {
  startOps();
  // `texts` pairs a field's label with what is typed into it, and `folder` picks which of the two
  // dialogs is opened.
  struct refusal {
    const char* what;
    bool folder;
    std::vector<std::pair<QString, QString>> texts;
    QString error;
  };
  // A name of spaces alone counts as none. The duplicate case types only the name, so it relies on
  // the currency the dialog starts with being the wallet's.
  const std::vector<refusal> cases = {
      {"blank account name", false, {{"Название счёта:", "   "}}, "не указано название счёта"},
      {"same name and currency",
       false,
       {{"Название счёта:", "Кошелёк"}},
       "счёт с таким названием и валютой уже существует"},
      {"starting balance that is no amount",
       false,
       {{"Название счёта:", "Новый"}, {"Начальный остаток:", "abc"}},
       "невозможно вычислить выражение \"abc\""},
      {"blank folder name", true, {{"Название:", " "}}, "не указано название"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    test::expectRefused(
        *app, c.texts,
        [&] {
          return c.folder ? folderDialog(*app, app->owner(), nullptr, "").second
                          : app->accountDialog(app->owner(), nullptr, "").second;
        },
        c.error);
  }
}

TEST_F(accountDialogTest, AFolderAddedUnderAParentAndItsParentPickerLeavesOutItsOwnSubtree) {
  startOps();
  const test::formOutcome o = test::fillAndAccept({{"Название:", "Вклады"}}, [&] {
    return folderDialog(*app, app->owner(), nullptr, id(bank)).second;
  });
  ASSERT_TRUE(o.ok) << o.error.toStdString();
  const raru::Folder* made = nullptr;
  const raru::Folder* rootF = nullptr;
  for (const raru::Folder& f : app->d->Folders) {
    if (f.Name == "Вклады") made = &f;
    if (f.ID == root) rootF = &f;
  }
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Parent, std::optional<raru::Id>(bank));
  ASSERT_NE(rootF, nullptr);
  // The nodes are copied out while the dialog is open, since its picker is not there to ask
  // afterwards.
  nodeList offered;
  test::whenModal([&](QDialog* d) {
    auto* t = dynamic_cast<treeSelect*>(test::rowOf(d, "Родительская папка:"));
    ASSERT_NE(t, nullptr);
    offered = t->nodes();
    d->reject();
  });
  EXPECT_FALSE(folderDialog(*app, app->owner(), rootF, "").second);
  // Three levels are checked: root itself, bank inside it and the new folder inside bank. Any of
  // them as root's parent would close a loop.
  EXPECT_FALSE(findNode(offered, id(root)));
  EXPECT_FALSE(findNode(offered, id(bank)));
  EXPECT_FALSE(findNode(offered, id(made->ID)));
}

}  // namespace
}  // namespace gui
