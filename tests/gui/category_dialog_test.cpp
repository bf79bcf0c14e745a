// The category dialog on a real book: a category added under the one the
// "+" was pressed on, and every refusal kept in the error line.
#include "gui/dialogs/category_dialog.h"

#include "form_refusal.h"
#include "ops_fixture.h"

namespace gui {
namespace {

class categoryDialogTest : public test::opsFixture {
 protected:
  // The id is read from the book at the moment of the call, so startOps has to run first; at(0)
  // throws when the book has no classifier.
  raru::Id cl() const { return app->d->Classifiers.at(0).ID; }
};

TEST_F(categoryDialogTest, ACategoryAddedUnderTheGivenParentIsSavedAndGiven) {
  startOps();
  raru::Id made = 0;
  const test::formOutcome o = test::fillAndAccept({{"Название:", "Обед"}}, [&] {
    // The dialog gives a pair, the new category's id and a status. The lambda returns the status
    // to fillAndAccept, so the id has to leave through `made`.
    auto r = app->categoryDialog(app->owner(), cl(), nullptr, id(cafe));
    made = r.first;
    return r.second;
  });
  ASSERT_TRUE(o.ok) << o.error.toStdString();
  EXPECT_EQ(o.title,
            "Добавить: " + QString::fromStdString(app->d->Classifiers.at(0).Singular).toLower());
  const raru::Category* c = app->d->CategoryByID(made);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Name, "Обед");
  EXPECT_EQ(c->Parent, std::optional<raru::Id>(cafe));
}

TEST_F(categoryDialogTest, EveryRefusalStaysInTheErrorLineAndTheBookIsUnchanged) {
  startOps();
  struct refusal {
    const char* what;
    QString name;
    raru::Id parent;
    QString error;
  };
  const std::vector<refusal> cases = {
      {"blank name", "  ", food, "вы не указали название"},
      {"backslash", "a\\b", food, "в названии нельзя использовать символ '\\'"},
      {"same name beside", "Кафе", food, "такое название уже существует в той же директории"},
      {"no parent", "Новая", 0, "родительская категория не найдена"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Parent 0 marks the case without a parent and is passed as an empty string, while food goes
    // through id(). "Кафе" is refused because a category of that name already stands under food.
    test::expectRefused(
        *app, {{"Название:", c.name}},
        [&] {
          return app->categoryDialog(app->owner(), cl(), nullptr, c.parent ? id(c.parent) : "")
              .second;
        },
        c.error);
  }
}

}  // namespace
}  // namespace gui
