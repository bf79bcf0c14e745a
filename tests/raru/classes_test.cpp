// Classifiers, categories, series, budget and settings through the Store of a
// real book.
#include "raru/classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "raru/book.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "store_fixture.h"
#include "test_util.h"

using namespace raru;
using raru::testing::TempDir;

namespace {

// Checks what changes to classifiers, their category trees, series, budget items, limits and
// settings do to a real book, with the store and helpers of StoreFixture. SetUp remembers the
// book's first classifier and its two roots, and the tests hang their categories there.
// Operations, and rows the Store would not make itself, are written straight to SQLite and then
// reloaded. Results are read from the loaded data and from the tables, where a deleted row keeps
// its place with a mark. The ClassInputs test needs no book and covers the JSON form of the
// inputs.
class ClassesTest : public raru::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto d = data();
    const Classifier& c = d->Classifiers.at(0);
    articles_ = c.ID;
    // The roots are optional fields, and reading them without a check relies on the first
    // classifier of a new book having both. The tests also count on them being two different
    // categories.
    incomeRoot_ = *c.IncomeRoot;
    expenseRoot_ = *c.ExpenseRoot;
  }

  // The parent is required, as a category made through the Store always hangs under another one.
  // Names must differ among the children of one parent, but may repeat elsewhere.
  Id category(const std::string& name, Id parent) {
    return must(store_->AddCategory({name, "", parent}));
  }

  // Builds the value without saving it, so a test can also pass a blank name or unknown IDs and
  // have SaveSeries refuse them. The ID is left at its default, which makes SaveSeries add a new
  // series.
  static Series series(const std::string& name, std::vector<Id> accounts = {},
                       std::vector<Id> categories = {}) {
    Series s;
    s.Name = name;
    s.Expense = true;
    s.Accounts = std::move(accounts);
    s.Categories = std::move(categories);
    return s;
  }

  // Writes an expense with category links straight into the file, as another
  // program would, and loads it.
  Id op(const std::vector<Id>& cats) {
    Db& db = *store_->db();
    // The first call makes the account and later calls share it; account_ is 0 until then. The
    // fixture object is new for each test, so the account is not carried from one test to another.
    if (!account_) {
      account_ = *db.Insert(
          "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
          "VALUES(?,0,'Касса',0,?,'',0)",
          {newGuidValue(), Value(rub_)});
    }
    auto g = db.Insert(
        "INSERT INTO TransactionGroups(Guid,Changed,HolderDateTime,Position,Recurrence) "
        "VALUES(?,0,?,0,NULL)",
        {newGuidValue(), Value(FromCivil(2025, 1, 10))});
    EXPECT_TRUE(g) << g.error().Text();
    // The income columns are not named and so get their default. The expense is stored negated, as
    // -10000, which is 1 in the ten-thousandths that amounts are counted in.
    auto t = db.Insert(
        "INSERT INTO Transactions(Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,"
        "ExpenseAccount,ExpenseAmount,ExpenseBalance,Comment,ExtraComment1,ExtraComment2,"
        "ExtraComment3,ExtraComment4) VALUES(?,0,?,0,?,1,0,?,-10000,0,'','','','','')",
        {newGuidValue(), Value(*g), Value(FromCivil(2025, 1, 10)), Value(account_)});
    EXPECT_TRUE(t) << t.error().Text();
    // One link row for each category; an empty list leaves the operation without any.
    for (Id c : cats) {
      EXPECT_TRUE(db.Exec(
          "INSERT INTO TransactionCategories(Guid,Changed,Category,[Transaction]) VALUES(?,0,?,?)",
          {newGuidValue(), Value(c), Value(*t)}));
    }
    // The stamp may not show a write this quick; load it explicitly.
    EXPECT_TRUE(store_->reload());
    return t ? *t : 0;
  }

  Id articles_ = 0, incomeRoot_ = 0, expenseRoot_ = 0, account_ = 0;
};

// As with accounts, inputs with two faults fix which rule is checked first. The cases share one
// book, so a change that wrongly went through would also upset the cases after it.
TEST_F(ClassesTest, EveryRefusalHasItsMessageAndLeavesTheFileAsItWas) {
  const Id food = category("Еда", expenseRoot_);
  const Id bread = category("Хлеб", food);
  // Completes the chain food, bread, rye, needed for the case that moves a category under its own
  // grandchild.
  const Id rye = category("Ржаной", bread);
  // Gives an ID whose row is still in the table but marked deleted, so the Store has to refuse it
  // both as a parent and as a category to delete.
  const Id gone = category("Старое", expenseRoot_);
  ASSERT_TRUE(store_->DeleteCategory(gone));
  const Id projects = must(store_->AddClassifier({"Проект", "Проекты", false, false}));
  const Id s = must(store_->SaveSeries(series("Питание")));
  // Ties the series to the budget, and the item added next gives this one a child. Without these
  // two rows the cases that delete the series and the item would succeed.
  const Id item = must(store_->SaveBudgetItem(0, {"Питание", std::nullopt, s}));
  ASSERT_TRUE(store_->SaveBudgetItem(0, {"Обеды", item, std::nullopt}));

  struct Case {
    const char* name;
    std::function<Status()> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty category name",
       [&] {
         return st(store_->AddCategory({"", "", food}));
       },
       "вы не указали название"},
      {"blank name on update",
       [&] {
         return store_->UpdateCategory(bread, {" \u00a0", "", food});
       },
       "вы не указали название"},
      {"blank name beats a missing parent",
       [&] {
         // Parent 0 is refused too, as a later case shows, so this message proves that the name is
         // looked at first.
         return st(store_->AddCategory({"\t", "", 0}));
       },
       "вы не указали название"},
      {"backslash",
       [&] {
         return st(store_->AddCategory({"Еда\\Хлеб", "", food}));
       },
       "в названии нельзя использовать символ '\\'"},
      {"backslash beats a missing parent",
       [&] {
         return st(store_->AddCategory({"\\", "", 9999}));
       },
       "в названии нельзя использовать символ '\\'"},
      {"no parent",
       [&] {
         return st(store_->AddCategory({"Новая", "", 0}));
       },
       "родительская категория не найдена"},
      {"missing parent",
       [&] {
         return st(store_->AddCategory({"Новая", "", 9999}));
       },
       "родительская категория не найдена"},
      {"deleted parent",
       [&] {
         return st(store_->AddCategory({"Новая", "", gone}));
       },
       "родительская категория не найдена"},
      {"a sibling's name",
       [&] {
         return st(store_->AddCategory({"Еда", "", expenseRoot_}));
       },
       "такое название уже существует в той же директории"},
      {"renamed onto a sibling",
       [&] {
         // The category moves and gets a new name in the same call. The clash is sought among the
         // children of the new parent, where \"Еда\" already is, and not among those of the old
         // one.
         return store_->UpdateCategory(bread, {"Еда", "", expenseRoot_});
       },
       "такое название уже существует в той же директории"},
      {"under its grandchild",
       [&] {
         // The climb from rye goes through bread to food, the category being moved.
         return store_->UpdateCategory(food, {"Еда", "", rye});
       },
       "категорию нельзя переместить внутрь неё самой"},
      {"under itself",
       [&] {
         return store_->UpdateCategory(food, {"Еда", "", food});
       },
       "категорию нельзя переместить внутрь неё самой"},
      {"deleting a missing category", [&] { return store_->DeleteCategory(9999); },
       "категория не найдена"},
      {"deleting a deleted category", [&] { return store_->DeleteCategory(gone); },
       "категория не найдена"},
      {"deleting a root", [&] { return store_->DeleteCategory(incomeRoot_); },
       "корень дерева классификатора удалить нельзя"},
      {"no singular",
       [&] {
         return st(store_->AddClassifier({" ", "Места"}));
       },
       "не указаны названия классификатора"},
      {"no plural",
       [&] {
         return st(store_->AddClassifier({"Место", ""}));
       },
       "не указаны названия классификатора"},
      {"blank names on rename",
       [&] {
         return store_->RenameClassifier(projects, {"", ""});
       },
       "не указаны названия классификатора"},
      {"plural taken",
       [&] {
         // The singular is new and the plural is taken; in the next case it is the other way
         // round. One match is enough to refuse.
         return st(store_->AddClassifier({"Другая", "Статьи"}));
       },
       "классификатор с таким названием уже существует"},
      {"singular taken",
       [&] {
         return st(store_->AddClassifier({"Статья", "Другие"}));
       },
       "классификатор с таким названием уже существует"},
      {"renamed onto another classifier",
       [&] {
         // The singular is the classifier's own and is no clash; the plural belongs to the book's
         // first classifier.
         return store_->RenameClassifier(projects, {"Проект", "Статьи"});
       },
       "классификатор с таким названием уже существует"},
      {"series without a name", [&] { return st(store_->SaveSeries(series("  "))); },
       "не указано название серии"},
      {"series in the budget", [&] { return store_->DeleteSeries(s); },
       "эта серия используется в бюджете"},
      {"item with children", [&] { return store_->DeleteBudgetItem(item); },
       "у статьи есть вложенные статьи"},
      {"limit type M",
       [&] {
         // The amount is valid here, so the type is what is refused. The types accepted in these
         // tests are \"Y\" and \"N\", in capitals, as the next case shows.
         return store_->SetLimit({item, 2025, rub_, "M", "12 000"});
       },
       "неверный тип лимита"},
      {"limit type in lower case",
       [&] {
         return store_->SetLimit({item, 2025, rub_, "y", "1"});
       },
       "неверный тип лимита"},
      {"bad amount beats bad type",
       [&] {
         // Both the amount and the type are wrong; the amount is evaluated first, so its message
         // is the one returned.
         return store_->SetLimit({item, 2025, rub_, "M", "abc"});
       },
       "невозможно вычислить выражение \"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(c.change, c.message);
  }

  // References missing from the file are SQLite's to refuse.
  for (auto change : std::vector<std::function<Status()>>{
           [&] {
             return st(store_->SaveBudgetItem(0, {"Х", 9999, std::nullopt}));
           },
           [&] {
             return store_->SetLimit({item, 2025, 9999, "Y", "1"});
           },
           [&] { return st(store_->SaveSeries(series("Х", {9999}))); }}) {
    expectRefusedBySQLite(change, "FOREIGN KEY");
  }
}

// Siblings need different names, compared with case counting, while the same name may occur under
// different parents. A category may also leave its classifier: nothing but its parent ties it to a
// tree.
TEST_F(ClassesTest, CategoriesAreNamedExactlyAndMoveBetweenTrees) {
  const Id food = must(store_->AddCategory({"Еда", "продукты", expenseRoot_}));
  const Id lower = category("еда", expenseRoot_);  // another case is another name
  const Id bread = category("Хлеб", food);
  category("Еда", food);  // the same name under another parent
  // Renaming to its own name is no clash with itself.
  ASSERT_TRUE(store_->UpdateCategory(food, {"Еда", "всё съестное", expenseRoot_}));
  // Into another classifier's tree.
  const Id places = must(store_->AddClassifier({"Место", "Места", false, false}));
  // Made without a split, this classifier has one root for all its uses, so the income root serves
  // for an expense category too.
  const Id placesRoot = *data()->Classifiers.back().IncomeRoot;
  ASSERT_TRUE(store_->UpdateCategory(bread, {"Хлеб", "", placesRoot}));

  auto d = data();
  EXPECT_EQ(d->CategoryByID(food)->Comment, "всё съестное");
  EXPECT_EQ(d->CategoryByID(lower)->Parent, OptId(expenseRoot_));
  EXPECT_EQ(d->CategoryByID(bread)->Parent, OptId(placesRoot));
  // The owner is found from where the category hangs now, so after the move it is the new
  // classifier and not the one it was created under.
  auto owner = d->ClassifierOf(bread);
  ASSERT_NE(owner.classifier, nullptr);
  EXPECT_EQ(owner.classifier->ID, places);
}

// Deleting a category reaches down its whole subtree and also removes the links from operations
// and the filters of series. The operations and the series themselves stay, with their other
// categories.
TEST_F(ClassesTest, DeletingACategoryTakesItsSubtreeLinksAndFilters) {
  const Id food = category("Еда", expenseRoot_);
  const Id bread = category("Хлеб", food);
  const Id rye = category("Ржаной", bread);
  const Id fun = category("Досуг", expenseRoot_);
  // Links a category two levels below the deleted one and another outside the subtree, so the
  // operation should lose the first and keep the second.
  const Id t1 = op({rye, fun});
  const Id t2 = op({food});
  const Id s = must(store_->SaveSeries(series("Еда", {}, {bread, fun})));
  const int64_t links = num("SELECT COUNT(*) FROM TransactionCategories");

  const int64_t t0 = now();
  ASSERT_TRUE(store_->DeleteCategory(food));
  for (Id c : {food, bread, rye}) expectSoftDeleted("Categories", c, t0);
  // Three links were made, and the two to rye and food are marked deleted. The total stays at
  // three, which shows that rows are marked and not removed.
  EXPECT_EQ(num("SELECT COUNT(*) FROM TransactionCategories"), links);
  EXPECT_EQ(num("SELECT COUNT(*) FROM TransactionCategories WHERE Deleted=1"), 2);
  // Counts deleted links whose stamp is older than the deletion; none may be, since the marking
  // has to renew the stamp as well.
  EXPECT_EQ(
      num("SELECT COUNT(*) FROM TransactionCategories WHERE Deleted=1 AND Changed<?", {Value(t0)}),
      0);
  // Of the two filters, on bread and on fun, the one on fun is left.
  EXPECT_EQ(num("SELECT COUNT(*) FROM DataSeriesCategoryFilters WHERE Deleted=0"), 1);

  auto d = data();
  EXPECT_EQ(d->CategoryByID(food), nullptr);
  EXPECT_EQ(d->CategoryByID(rye), nullptr);
  ASSERT_EQ(d->Txs.size(), 2u);  // the operations stay
  EXPECT_EQ(d->TxByID(t1)->Categories, std::vector<Id>{fun});
  EXPECT_TRUE(d->TxByID(t2)->Categories.empty());
  EXPECT_EQ(d->Series.at(0).ID, s);
  EXPECT_EQ(d->Series.at(0).Categories, std::vector<Id>{fun});
}

// Split decides whether income and expense get separate trees. Transfer adds a third root when the
// trees are split, and otherwise points to the shared one. The root names are made from the
// plural.
TEST_F(ClassesTest, NewClassifiersGetTheirRoots) {
  struct Case {
    bool split, transfer;
    std::vector<std::string> roots;  // income, expense, transfer ("" for none)
  };
  const std::vector<Case> cases = {
      {true, true, {"Все Проекты прихода", "Все Проекты расхода", "Все Проекты перевода"}},
      {true, false, {"Все Проекты прихода", "Все Проекты расхода", ""}},
      {false, true, {"Все Проекты", "Все Проекты", "Все Проекты"}},
      {false, false, {"Все Проекты", "Все Проекты", ""}},
  };
  // Compared at the end with the count of live pages, so four rounds of adding and deleting may
  // not leave a page behind. This relies on a new book having no deleted pages.
  const int64_t pages = num("SELECT COUNT(*) FROM InterfacePages");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.split) + std::to_string(c.transfer));
    const int64_t cats = num("SELECT COUNT(*) FROM Categories");
    const Id id = must(store_->AddClassifier({"Проект", "Проекты", c.split, c.transfer}));
    auto d = data();
    const Classifier& k = d->Classifiers.back();
    ASSERT_EQ(k.ID, id);
    EXPECT_EQ(k.Singular, "Проект");
    EXPECT_EQ(k.Plural, "Проекты");
    const std::vector<OptId> roots = {k.IncomeRoot, k.ExpenseRoot, k.TransferRoot};
    for (size_t i = 0; i < 3; i++) {
      if (c.roots[i].empty()) {
        // The index is printed to tell which of the three roots was wrong: 0 income, 1 expense, 2
        // transfer.
        EXPECT_FALSE(roots[i]) << i;
        continue;
      }
      ASSERT_TRUE(roots[i]) << i;
      const Category* root = d->CategoryByID(*roots[i]);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->Name, c.roots[i]);
      EXPECT_FALSE(root->Parent);
    }
    EXPECT_EQ(k.IncomeRoot == k.ExpenseRoot, !c.split);
    // Split with transfer makes 2 + 1 = 3 categories and split alone 2. Without a split there is
    // one, with or without transfer, because the fields then refer to the same category.
    EXPECT_EQ(num("SELECT COUNT(*) FROM Categories") - cats,
              (c.split ? 2 : 1) + (c.split && c.transfer ? 1 : 0));
    ASSERT_TRUE(store_->DeleteClassifier(id));  // frees the names for the next case
  }
  EXPECT_EQ(num("SELECT COUNT(*) FROM InterfacePages WHERE Deleted=0"), pages);
}

TEST_F(ClassesTest, RenamingKeepsTheTreesAsTheyAre) {
  ASSERT_TRUE(store_->RenameClassifier(articles_, {"Статья", "Статьи", true, true}));  // itself
  // The flags contradict the classifier as it stands: it is split and has no transfer root. A
  // rename takes just the two names, so the roots must come out unchanged and no transfer root may
  // appear.
  ASSERT_TRUE(store_->RenameClassifier(articles_, {"Пункт", "Пункты", false, true}));
  auto d = data();
  const Classifier& k = d->Classifiers.at(0);
  EXPECT_EQ(k.Singular, "Пункт");
  EXPECT_EQ(k.Plural, "Пункты");
  EXPECT_EQ(k.IncomeRoot, OptId(incomeRoot_));
  EXPECT_EQ(k.ExpenseRoot, OptId(expenseRoot_));
  EXPECT_FALSE(k.TransferRoot);
  // The root's name was made from the old plural and is not renamed along with the classifier.
  EXPECT_EQ(d->CategoryByID(incomeRoot_)->Name, "Все статьи прихода");
}

// Removes one classifier while a second one is in use by the same operation, then removes the
// second. Categories, links and pages of the first must go without touching those of the other.
TEST_F(ClassesTest, DeletingAClassifierTakesItsTreesAndPages) {
  const Id food = category("Еда", expenseRoot_);
  const Id salary = category("Зарплата", incomeRoot_);
  const Id shared = must(store_->AddClassifier({"Проект", "Проекты", false, true}));
  const Id sharedRoot = *data()->Classifiers.back().IncomeRoot;
  const Id house = category("Дом", sharedRoot);
  // Linked to a category of each classifier, so one link should go with the first deletion and the
  // other with the second.
  const Id t = op({food, house});
  const Id s = must(store_->SaveSeries(series("Еда", {}, {food})));
  // Pages that belong to no classifier; their number must be the same after the deletion.
  const int64_t otherPages =
      num("SELECT COUNT(*) FROM InterfacePages WHERE Deleted=0 AND Classifier IS NULL");
  ASSERT_EQ(num("SELECT COUNT(*) FROM InterfacePages WHERE Classifier=?", {Value(articles_)}), 1);

  const int64_t t0 = now();
  ASSERT_TRUE(store_->DeleteClassifier(articles_));
  for (Id c : {incomeRoot_, expenseRoot_, food, salary}) expectSoftDeleted("Categories", c, t0);
  expectSoftDeleted("Classifiers", articles_, t0);
  EXPECT_EQ(num("SELECT COUNT(*) FROM InterfacePages WHERE Classifier=? AND Deleted=1 AND "
                "Changed>=?",
                {Value(articles_), Value(t0)}),
            1);
  EXPECT_EQ(num("SELECT COUNT(*) FROM InterfacePages WHERE Deleted=0 AND Classifier IS NULL"),
            otherPages);
  auto d = data();
  ASSERT_EQ(d->Classifiers.size(), 1u);
  EXPECT_EQ(d->TxByID(t)->Categories, std::vector<Id>{house});
  // Series filters on the deleted categories stay.
  EXPECT_EQ(d->Series.at(0).ID, s);
  // Unlike DeleteCategory, which removes such filters, deleting the classifier leaves the series
  // pointing at a category that is no longer in the book. Code that reads the filters has to
  // expect that.
  EXPECT_EQ(d->Series.at(0).Categories, std::vector<Id>{food});

  // The last classifier may go too; its shared root is handled once.
  ASSERT_TRUE(store_->DeleteClassifier(shared));
  d = data();
  EXPECT_TRUE(d->Classifiers.empty());
  EXPECT_TRUE(d->Categories.empty());
  EXPECT_TRUE(d->TxByID(t)->Categories.empty());
}

// SaveSeries does not compare filters: it marks the old rows deleted and inserts the list it is
// given. The ID of the series itself is kept, so budget items that refer to it stay valid.
TEST_F(ClassesTest, SeriesFiltersAreReplacedWhole) {
  const Id food = category("Еда", expenseRoot_);
  const Id fun = category("Досуг", expenseRoot_);
  ASSERT_TRUE(store_->db()->Exec(
      "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
      "VALUES(?,0,'Касса',0,?,'',0),(?,0,'Карта',0,?,'',0)",
      {newGuidValue(), Value(rub_), newGuidValue(), Value(rub_)}));
  ASSERT_TRUE(store_->reload());
  // Inserted as \"Касса\", \"Карта\" but loaded by name, where \"Карта\" comes first. That is why
  // the account inserted first is at index 1.
  const Id cash = data()->Accounts.at(1).ID, card = data()->Accounts.at(0).ID;

  Series s;
  s.Name = "Расходы";
  // Neighbouring flags get different values from here on, so two columns swapped in writing or
  // reading would mostly show up in the comparison.
  s.ColorHue = 210;
  s.Income = false;
  s.Expense = true;
  s.TransfersReceived = true;
  s.TransfersSent = false;
  s.Absolute = true;
  s.HideBars = false;
  s.HideLine = true;
  s.Accounts = {card, cash};
  s.Categories = {fun, food};
  s.ID = must(store_->SaveSeries(s));
  ASSERT_NE(s.ID, 0);
  // Compares the JSON texts, which covers the flags and the lists at once. The order inside the
  // lists counts, so the IDs above have to be given in the order in which they are loaded.
  auto same = [](const Series& a, const Series& b) { return ToJson(a).dump() == ToJson(b).dump(); };
  EXPECT_TRUE(same(data()->Series.at(0), s)) << ToJson(data()->Series.at(0)).dump();

  // Saving it unchanged still writes new filter rows.
  EXPECT_EQ(must(store_->SaveSeries(s)), s.ID);
  EXPECT_EQ(num("SELECT COUNT(*) FROM DataSeriesAccountFilters WHERE Deleted=1"), 2);
  EXPECT_EQ(num("SELECT COUNT(*) FROM DataSeriesAccountFilters WHERE Deleted=0"), 2);
  EXPECT_EQ(num("SELECT COUNT(*) FROM DataSeriesCategoryFilters WHERE Deleted=1"), 2);
  EXPECT_TRUE(same(data()->Series.at(0), s));

  // No accounts means no account filter; the flags are rewritten too.
  s.Accounts.clear();
  s.Name = "Все расходы";
  s.HideLine = false;
  s.Income = true;
  EXPECT_EQ(must(store_->SaveSeries(s)), s.ID);
  EXPECT_EQ(num("SELECT COUNT(*) FROM DataSeriesAccountFilters WHERE Deleted=0"), 0);
  EXPECT_TRUE(same(data()->Series.at(0), s)) << ToJson(data()->Series.at(0)).dump();

  const int64_t t0 = now();
  ASSERT_TRUE(store_->DeleteSeries(s.ID));
  expectSoftDeleted("DataSeries", s.ID, t0);
  // The filters go with their series, so none are left live.
  EXPECT_EQ(num("SELECT COUNT(*) FROM DataSeriesCategoryFilters WHERE Deleted=0"), 0);
  EXPECT_TRUE(data()->Series.empty());
}

// Follows one budget item through creation, update and deletion, and one limit through the four
// outcomes of SetLimit: nothing to do, insert, update and remove.
TEST_F(ClassesTest, BudgetItemsAndLimits) {
  const Id s = must(store_->SaveSeries(series("Еда")));
  const Id group = must(store_->SaveBudgetItem(0, {"Расходы", std::nullopt, std::nullopt}));
  const Id item = must(store_->SaveBudgetItem(0, {"Еда", group, s}));
  // ID 0 adds an item, while another ID updates that item and is returned again. The missing
  // series in the input clears the link that the item had.
  EXPECT_EQ(must(store_->SaveBudgetItem(item, {"Питание", group, std::nullopt})), item);
  {
    auto d = data();
    ASSERT_EQ(d->BudgetItems.size(), 2u);
    EXPECT_FALSE(d->BudgetItems[0].Parent);
    EXPECT_FALSE(d->BudgetItems[0].Series);
    EXPECT_EQ(d->BudgetItems[1].Name, "Питание");
    EXPECT_EQ(d->BudgetItems[1].Parent, OptId(group));
    EXPECT_FALSE(d->BudgetItems[1].Series);
  }
  // Now free of the budget, the series may go.
  ASSERT_TRUE(store_->DeleteSeries(s));

  // Gives the live limit of the item for 2025 in roubles, or nothing. The loop does not stop at
  // the first match, so with several rows the last one is returned.
  auto limit = [&]() -> std::optional<BudgetLimit> {
    auto d = data();
    std::optional<BudgetLimit> found;
    for (const BudgetLimit& l : d->Limits)
      if (l.Item == item && l.Year == 2025 && l.Currency == rub_) found = l;
    return found;
  };
  // An empty value without a limit changes nothing.
  ASSERT_TRUE(store_->SetLimit({item, 2025, rub_, "N", " "}));
  EXPECT_EQ(num("SELECT COUNT(*) FROM BudgetLimits"), 0);

  ASSERT_TRUE(store_->SetLimit({item, 2025, rub_, "N", "12 000"}));
  auto first = limit();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, "N");
  // \"12 000\" is read as twelve thousand, which in ten-thousandths is 120000000.
  EXPECT_EQ(first->Average, OptMoney(120000000));
  EXPECT_TRUE(
      std::all_of(first->Month.begin(), first->Month.end(), [](const OptMoney& m) { return !m; }));

  // A per-month value written elsewhere survives an update of the limit.
  ASSERT_TRUE(store_->db()->Exec("UPDATE BudgetLimits SET MonthLimit3=50000 WHERE Id=?",
                                 {Value(first->ID)}));
  ASSERT_TRUE(store_->reload());
  ASSERT_TRUE(store_->SetLimit({item, 2025, rub_, "Y", "100000"}));
  auto second = limit();
  ASSERT_TRUE(second);
  // The same ID shows that the row was updated. An insert beside a deleted row would give a new ID
  // and also a count of 2 below.
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(second->Type, "Y");
  EXPECT_EQ(second->Average, OptMoney(1000000000));
  EXPECT_EQ(second->Month[2], OptMoney(50000));
  EXPECT_EQ(num("SELECT COUNT(*) FROM BudgetLimits"), 1);

  // A blank value removes it.
  const int64_t t0 = now();
  // The empty type is not refused here, although it is no valid type: with a blank value there is
  // nothing to store and the type does not matter. The no-break space counts as blank.
  ASSERT_TRUE(store_->SetLimit({item, 2025, rub_, "", "\u00a0"}));
  EXPECT_FALSE(limit());
  expectSoftDeleted("BudgetLimits", first->ID, t0);

  // Deleting the item takes its limits of every year.
  ASSERT_TRUE(store_->SetLimit({item, 2024, rub_, "Y", "1"}));
  ASSERT_TRUE(store_->SetLimit({item, 2026, rub_, "N", "2"}));
  ASSERT_TRUE(store_->SetLimit({group, 2026, rub_, "N", "3"}));
  ASSERT_EQ(data()->Limits.size(), 3u);
  ASSERT_TRUE(store_->DeleteBudgetItem(item));
  auto d = data();
  ASSERT_EQ(d->Limits.size(), 1u);
  EXPECT_EQ(d->Limits[0].Item, group);
  ASSERT_EQ(d->BudgetItems.size(), 1u);
  // The limit for 2025, removed by the blank value, and those for 2024 and 2026, which went with
  // the item. The group's limit is still live.
  EXPECT_EQ(num("SELECT COUNT(*) FROM BudgetLimits WHERE Deleted=1"), 3);
}

TEST_F(ClassesTest, LimitsMatchTheLastRowOfTheirItemYearAndCurrency) {
  const Id item = must(store_->SaveBudgetItem(0, {"Еда", std::nullopt, std::nullopt}));
  // Books written elsewhere may hold two live rows for one limit.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(store_->db()->Exec(
        "INSERT INTO BudgetLimits(Guid,Changed,LimitType,LimitYear,BudgetItem,Currency,"
        "AverageLimitValue) VALUES(?,0,'Y',2025,?,?,10000)",
        {newGuidValue(), Value(item), Value(rub_)}));
  }
  ASSERT_TRUE(store_->reload());
  const Id last = data()->Limits.back().ID;
  ASSERT_TRUE(store_->SetLimit({item, 2025, rub_, "N", "5"}));
  // The row loaded last gets the new value, 5 stored as 50000, and the other keeps its 10000.
  // Since loading also lets the last row win, the change is the one that is seen.
  EXPECT_EQ(num("SELECT AverageLimitValue FROM BudgetLimits WHERE Id=?", {Value(last)}), 50000);
  EXPECT_EQ(num("SELECT COUNT(*) FROM BudgetLimits WHERE AverageLimitValue=10000"), 1);
}

// Four switches, four visibility flags and four captions make the twelve. Each is written under
// its own key, and properties outside this set keep their values.
TEST_F(ClassesTest, SettingsWriteTheirTwelveProperties) {
  const std::string program = text("SELECT [Value] FROM Properties WHERE [Key]='ProgramName'");
  // Compared after saving: the keys are already in a new book, so their values must change in
  // place without adding rows.
  const int64_t props = num("SELECT COUNT(*) FROM Properties");
  Settings s;
  s.UseAccountFolders = false;
  s.UseBudgetDate = true;
  s.UseQuantity = true;
  s.UseTime = false;
  // The third element alone is true, and it must arrive under the key ending in 3: the array
  // counts from 0 and the keys from 1.
  s.ExtraVisible = {false, false, true, false};
  s.ExtraCaption = {"", "Место", "Чек №", " "};
  ASSERT_TRUE(store_->SaveSettings(s));

  auto d = data();
  EXPECT_EQ(d->Props.at("ExtraCommentVisible3"), "1");
  EXPECT_EQ(d->Props.at("ExtraCommentVisible1"), "0");
  EXPECT_EQ(d->Props.at("UseAccountFolders"), "0");
  EXPECT_EQ(d->Props.at("UseBudgetDate"), "1");
  EXPECT_EQ(d->Props.at("UseQuantity"), "1");
  EXPECT_EQ(d->Props.at("UseTime"), "0");
  EXPECT_EQ(d->Props.at("ExtraCommentCaption2"), "Место");
  // Captions are stored as they are given. A single space is neither trimmed nor refused, unlike
  // the blank names elsewhere.
  EXPECT_EQ(d->Props.at("ExtraCommentCaption4"), " ");
  EXPECT_EQ(d->Props.at("ProgramName"), program);
  EXPECT_EQ(d->Props.at("UseAccountPlans"), "0");
  EXPECT_EQ(num("SELECT COUNT(*) FROM Properties"), props);
  const Settings back = d->GetSettings();
  EXPECT_EQ(ToJson(back).dump(), ToJson(s).dump());
}

// The steps share the four IDs above and depend on their order: the series filters on the category
// and the item uses the series. The item must be deleted before the series, since a series used in
// the budget cannot be deleted.
TEST_F(ClassesTest, EachChangeIsOneUndoStepWithItsLabel) {
  Id cat = 0, cls = 0, ser = 0, item = 0;
  struct Step {
    const char* label;
    std::function<Status()> change;
  };
  const std::vector<Step> steps = {
      {"Добавить категорию",
       [&] {
         // Stores the new ID in the captured variable, where the later steps find it when they
         // run.
         return keep(cat, store_->AddCategory({"Еда", "", expenseRoot_}));
       }},
      {"Изменить категорию",
       [&] {
         return store_->UpdateCategory(cat, {"Пища", "", expenseRoot_});
       }},
      {"Добавить классификатор",
       [&] {
         return keep(cls, store_->AddClassifier({"Проект", "Проекты", true, true}));
       }},
      {"Изменить классификатор",
       [&] {
         return store_->RenameClassifier(cls, {"Место", "Места"});
       }},
      {"Сохранить серию данных",
       [&] { return keep(ser, store_->SaveSeries(series("Еда", {}, {cat}))); }},
      {"Сохранить статью бюджета",
       [&] {
         return keep(item, store_->SaveBudgetItem(0, {"Еда", std::nullopt, ser}));
       }},
      {"Изменить лимит бюджета",
       [&] {
         return store_->SetLimit({item, 2025, rub_, "Y", "100"});
       }},
      {"Настройка базы данных", [&] { return store_->SaveSettings(Settings{}); }},
      {"Удалить статью бюджета", [&] { return store_->DeleteBudgetItem(item); }},
      {"Удалить серию данных", [&] { return store_->DeleteSeries(ser); }},
      {"Удалить классификатор", [&] { return store_->DeleteClassifier(cls); }},
      {"Удалить категорию", [&] { return store_->DeleteCategory(cat); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    Status r = s.change();
    ASSERT_TRUE(r) << r.error().Text();
    // Each change covers several rows at times, such as the roots of a classifier or the filters
    // of a series, yet must appear under the one label.
    EXPECT_EQ(store_->UndoLabels().undo, s.label);
  }
  // Undo back to the settings: the item, its limit, series and classifier return.
  for (int i = 0; i < 4; i++) ASSERT_TRUE(store_->Undo());
  EXPECT_EQ(store_->UndoLabels().undo, "Настройка базы данных");
  EXPECT_EQ(store_->UndoLabels().redo, "Удалить статью бюджета");
  auto d = data();
  EXPECT_EQ(d->Classifiers.size(), 2u);
  EXPECT_EQ(d->Series.size(), 1u);
  // The filter was removed with the series, and the undo has to bring back that row as well as the
  // series.
  EXPECT_EQ(d->Series.at(0).Categories, std::vector<Id>{cat});
  EXPECT_EQ(d->BudgetItems.size(), 1u);
  EXPECT_EQ(d->Limits.size(), 1u);
  // The name given by the update, since the undo does not go back as far as that.
  EXPECT_EQ(d->CategoryByID(cat)->Name, "Пища");
  EXPECT_EQ(d->Props.at("UseTime"), "0");
}

TEST(ClassInputs, JsonKeepsKeysInOrderAndReadsBack) {
  // The texts are compared whole, which fixes the order of the keys as well as the values. Missing
  // parents and series are written as null and not left out.
  EXPECT_EQ(ToJson(CategoryInput{"Еда", "к", 5}).dump(),
            R"({"name":"Еда","comment":"к","parent":5})");
  EXPECT_EQ(ToJson(ClassifierInput{"Проект", "Проекты", true, false}).dump(),
            R"({"singular":"Проект","plural":"Проекты","split":true,"transfer":false})");
  EXPECT_EQ(ToJson(BudgetItemInput{"Еда", std::nullopt, 3}).dump(),
            R"({"name":"Еда","parent":null,"series":3})");
  EXPECT_EQ(ToJson(LimitInput{7, 2025, 1, "N", "12 000"}).dump(),
            R"({"item":7,"year":2025,"currency":1,"type":"N","value":"12 000"})");

  auto cat = CategoryInputFromJson(ToJson(CategoryInput{"Еда", "к", 5}));
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->Name, "Еда");
  EXPECT_EQ(cat->Comment, "к");
  EXPECT_EQ(cat->Parent, 5);
  auto cls = ClassifierInputFromJson(ToJson(ClassifierInput{"Проект", "Проекты", true, true}));
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->Plural, "Проекты");
  EXPECT_TRUE(cls->Split);
  EXPECT_TRUE(cls->Transfer);
  // A null series reads as no series, while the parent beside it keeps its number.
  auto item = BudgetItemInputFromJson(Json::parse(R"({"name":"Еда","parent":4,"series":null})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Parent, OptId(4));
  EXPECT_FALSE(item->Series);
  auto lim = LimitInputFromJson(ToJson(LimitInput{7, 2025, 1, "N", "12 000"}));
  ASSERT_TRUE(lim);
  EXPECT_EQ(lim->Item, 7);
  EXPECT_EQ(lim->Year, 2025);
  EXPECT_EQ(lim->Currency, 1);
  EXPECT_EQ(lim->Type, "N");
  EXPECT_EQ(lim->Value, "12 000");

  // The other keys are absent and that is not an error; the year given as text is, because strings
  // are not converted to numbers.
  auto bad = LimitInputFromJson(Json::parse(R"({"year":"2025"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "year: ожидается целое число");
  // A valid JSON document, but not an object, so it is refused as a whole and no key is named.
  auto notObject = ClassifierInputFromJson(Json::parse("null"));
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().Text(), "ожидается объект JSON");
}

}  // namespace

TEST_F(ClassesTest, ChangingAMissingRecordIsRefused) {
  Series ghost = series("Призрак");
  // An ID other than 0 asks for an update, so the series must exist. With 0 the same call would
  // add a new one.
  ghost.ID = 999;
  expectRefused(
      [&] {
        return store_->RenameClassifier(999, {"Проект", "Проекты", false, false});
      },
      "классификатор не найден");
  expectRefused([&] { return st(store_->SaveSeries(ghost)); }, "серия не найдена");
  expectRefused(
      [&] {
        return st(store_->SaveBudgetItem(999, {"Еда", std::nullopt, std::nullopt}));
      },
      "статья бюджета не найдена");
}

// An edit must name a category of the book that is not a root: otherwise the
// update would either touch no row while reporting success, or hang a
// classifier's tree under a category of another tree.
TEST_F(ClassesTest, EditingAMissingCategoryOrARootIsRefused) {
  const Id food = category("Еда", expenseRoot_);
  const Id gone = category("Старое", expenseRoot_);
  ASSERT_TRUE(store_->DeleteCategory(gone));
  const Id projects = must(store_->AddClassifier({"Проект", "Проекты", true, true}));
  Id projectIncome = 0;
  // Found by ID, so the test does not depend on where the new classifier stands in the list.
  for (const Classifier& c : data()->Classifiers) {
    if (c.ID == projects) projectIncome = *c.IncomeRoot;
  }
  ASSERT_NE(projectIncome, 0);
  const Id build = category("Стройка", projectIncome);

  struct Case {
    const char* name;
    Id id;
    Id parent;
    const char* message;
  };
  // The refusals cover a category that is not in the book and a root, whatever parent is asked
  // for. Parent 0 in the third case would be refused by itself, so its message shows that the
  // category is looked up before the parent.
  const Case cases[] = {
      {"never made", 9999, food, "категория не найдена"},
      {"deleted", gone, food, "категория не найдена"},
      {"missing beats a bad name", 9999, 0, "категория не найдена"},
      {"root under another tree's category", projectIncome, food,
       "корень дерева классификатора изменить нельзя"},
      {"root under a category of its own tree", projectIncome, build,
       "корень дерева классификатора изменить нельзя"},
      {"root under its own child", expenseRoot_, food,
       "корень дерева классификатора изменить нельзя"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new name is valid and in use nowhere, so neither a blank name nor a clash can be the
    // reason for refusing.
    expectRefused([&] { return store_->UpdateCategory(c.id, {"Новое", "", c.parent}); }, c.message);
  }
  // The tree is as it was: the root has no parent and still holds its child.
  auto d = data();
  ASSERT_NE(d->CategoryByID(projectIncome), nullptr);
  // Read after the refused moves: a root is known by having no parent, and a parent here would
  // mean that one tree had been hung inside another.
  EXPECT_FALSE(d->CategoryByID(projectIncome)->Parent);
  EXPECT_EQ(d->CategoryByID(build)->Parent, OptId(projectIncome));
  EXPECT_EQ(d->CategoryByID(food)->Name, "Еда");
  // An ordinary category still moves into the other tree.
  ASSERT_TRUE(store_->UpdateCategory(food, {"Еда", "", build}));
  EXPECT_EQ(data()->CategoryByID(food)->Parent, OptId(build));
}
