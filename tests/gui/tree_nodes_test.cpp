// The picker trees built from small tables of records, and the search and
// key helpers that work on them.
#include "gui/widgets/tree_nodes.h"

#include <gtest/gtest.h>

#include <memory>

#include "qt_print.h"

namespace gui {
namespace {

using raru::Id;
using raru::OptId;

// One line per node, indented two blanks per level: value, label, hint and
// the flags that are set.
QString dump(const nodeList& nodes, int depth = 0) {
  QString out;
  for (const node& n : nodes) {
    out += QString(depth * 2, u' ') + QString::fromStdString(n.value) + u'|' + n.label;
    // The separator goes with the hint, so a node without one shows just value and label, as in
    // "a13|Старый".
    if (!n.hint.isEmpty()) out += u'|' + n.hint;
    if (n.pick) out += QStringLiteral(" pick");
    if (n.canAdd) out += QStringLiteral(" add");
    out += u'\n';
    out += dump(n.kids, depth + 1);
  }
  return out;
}

// Builds a small data set by chained calls, records being kept in the order of the calls. done()
// comes last, because it indexes what has been added so far. The reference it returns points into
// this object, so the book has to outlive it.
struct book {
  std::shared_ptr<raru::Data> d = std::make_shared<raru::Data>();
  book& currency(Id id, const char* code) {
    d->Currencies.push_back({id, code, code, 2});
    return *this;
  }
  book& account(Id id, const char* name, Id currency) {
    raru::Account a;
    a.ID = id;
    a.Name = name;
    a.Currency = currency;
    d->Accounts.push_back(a);
    return *this;
  }
  book& folder(Id id, const char* name, OptId parent = std::nullopt) {
    raru::Folder f;
    f.ID = id;
    f.Name = name;
    f.Parent = parent;
    d->Folders.push_back(f);
    return *this;
  }
  // The placement's own id comes first, then the folder and the account: place(1, 3, 10) puts
  // account 10 into folder 3.
  book& place(Id layout, Id folder, Id account) {
    d->Layouts.push_back({layout, folder, account});
    return *this;
  }
  book& category(Id id, const char* name, OptId parent = std::nullopt) {
    raru::Category c;
    c.ID = id;
    c.Name = name;
    c.Parent = parent;
    d->Categories.push_back(c);
    return *this;
  }
  book& classifier(Id id, const char* plural, OptId inc, OptId exp, OptId tr) {
    d->Classifiers.push_back({id, plural, plural, inc, exp, tr});
    return *this;
  }
  book& series(Id id, const char* name) {
    raru::Series s;
    s.ID = id;
    s.Name = name;
    d->Series.push_back(s);
    return *this;
  }
  book& item(Id id, const char* name, OptId parent = std::nullopt, OptId series = std::nullopt) {
    d->BudgetItems.push_back({id, parent, name, series});
    return *this;
  }
  const raru::Data& done() {
    d->index();
    return *d;
  }
};

// Folders Банк > Карты and Наличные; Кошелёк sits in two folders; a
// placement names a missing account; Архив's parent is gone.
const raru::Data& accountsBook(book& b) {
  // Account 13 names currency 9, which does not exist, and has no placement; it covers both the
  // missing hint and the account outside all folders.
  return b.currency(1, "RUB")
      .currency(2, "USD")
      .account(10, "Visa", 2)
      .account(11, "Вклад", 1)
      .account(12, "Кошелёк", 1)
      .account(13, "Старый", 9)
      .folder(1, "Архив", 77)
      .folder(2, "Банк")
      .folder(3, "Карты", 2)
      .folder(4, "Наличные")
      .place(1, 3, 10)
      .place(2, 4, 12)
      .place(3, 2, 12)
      .place(4, 2, 999)
      .place(5, 2, 11)
      .done();
}

TEST(treeNodes, AccountsByFolderWithAndWithoutPickableFolders) {
  book b;
  const raru::Data& d = accountsBook(b);
  // With pickable folders, "f" and "a" keep folder and account ids apart. Sub-folders come before
  // accounts, and accounts follow their placements: 12 before 11, from placements 3 and 5. The
  // placement of account 999 is dropped, and the unplaced 13 ends up at the top level.
  EXPECT_EQ(dump(accountNodes(d, true)),
            "f1|Архив pick add\n"
            "f2|Банк pick add\n"
            "  f3|Карты pick add\n"
            "    a10|Visa|USD pick\n"
            "  a12|Кошелёк|RUB pick\n"
            "  a11|Вклад|RUB pick\n"
            "f4|Наличные pick add\n"
            "  a12|Кошелёк|RUB pick\n"
            "a13|Старый pick\n");
  // Folders lose their key along with the pick flag, so account keys need no prefix here.
  EXPECT_EQ(dump(accountNodes(d, false)),
            "|Архив add\n"
            "|Банк add\n"
            "  |Карты add\n"
            "    10|Visa|USD pick\n"
            "  12|Кошелёк|RUB pick\n"
            "  11|Вклад|RUB pick\n"
            "|Наличные add\n"
            "  12|Кошелёк|RUB pick\n"
            "13|Старый pick\n");
}

TEST(treeNodes, FolderTreeLeavesOutTheExcludedSubtree) {
  book b;
  const raru::Data& d = accountsBook(b);
  EXPECT_EQ(dump(folderNodes(d, std::nullopt, "f")),
            "f1|Архив pick add\n"
            "f2|Банк pick add\n"
            "  f3|Карты pick add\n"
            "f4|Наличные pick add\n");
  // Leaving out 2 takes its child 3 along, while leaving out 3 below keeps 2. The last argument is
  // the prefix of the keys.
  EXPECT_EQ(dump(folderNodes(d, 2, "")),
            "1|Архив pick add\n"
            "4|Наличные pick add\n");
  EXPECT_EQ(dump(folderNodes(d, 3, "")),
            "1|Архив pick add\n"
            "2|Банк pick add\n"
            "4|Наличные pick add\n");
}

TEST(treeNodes, FolderAccountsAndScopes) {
  book b;
  const raru::Data& d = accountsBook(b);
  // The folder's own accounts come first and those of sub-folders after them, the reverse of the
  // order in the tree.
  EXPECT_EQ(folderAccounts(d, 2), (std::vector<Id>{12, 11, 10}));
  EXPECT_EQ(folderAccounts(d, 3), (std::vector<Id>{10}));
  EXPECT_TRUE(folderAccounts(d, 1).empty());
  // An empty key gives no set at all, which is not the same as a set without accounts.
  EXPECT_FALSE(scopeAccounts(d, "").has_value());
  EXPECT_EQ(*scopeAccounts(d, "f2"), (std::unordered_set<Id>{10, 11, 12}));
  EXPECT_EQ(*scopeAccounts(d, "a11"), (std::unordered_set<Id>{11}));
  // A bare number is read as an account, like the "a" form.
  EXPECT_EQ(*scopeAccounts(d, "13"), (std::unordered_set<Id>{13}));
}

TEST(treeNodes, ParentCyclesFromAFileEndInsteadOfRecursingForever) {
  book b;
  // Folders 2 and 3, categories 21 and 22, and items 30 and 31 are each other's parents; folder 4
  // is its own.
  const raru::Data& d = b.currency(1, "RUB")
                            .account(10, "Касса", 1)
                            .folder(1, "Верх")
                            .folder(2, "А", 3)
                            .folder(3, "Б", 2)
                            .folder(4, "Сам", 4)
                            .place(1, 2, 10)
                            .category(20, "Корень")
                            .category(21, "Икс", 22)
                            .category(22, "Игрек", 21)
                            .item(30, "Раз", 31)
                            .item(31, "Два", 30)
                            .item(32, "Три")
                            .done();
  // The folders of a cycle have no way in from the top; their accounts are
  // listed at the top level, so none is left out.
  EXPECT_EQ(dump(folderNodes(d, std::nullopt, "")), "1|Верх pick add\n");
  EXPECT_EQ(dump(accountNodes(d, false)),
            "|Верх add\n"
            "10|Касса|RUB pick\n");
  // Starting inside the cycle, the walk goes from 2 to 3 and stops on meeting 2 again, so account
  // 10 is listed once.
  EXPECT_EQ(folderAccounts(d, 2), (std::vector<Id>{10}));
  // Category 22 is listed under 21, but 21 is not repeated under 22. The braces wrap the single
  // node into the list that dump takes.
  EXPECT_EQ(dump({*catNode(d, 21)}),
            "21|Икс pick add\n"
            "  22|Игрек pick add\n");
  // Unlike the accounts above, budget items of a cycle are not moved to the top level; they are
  // absent.
  EXPECT_EQ(dump(budgetNodes(d)), "32|Три pick add\n");
}

TEST(treeNodes, CategoriesByClassifierRoot) {
  book b;
  const raru::Data& d = b.category(1, "Доходы")
                            .category(2, "Расходы")
                            .category(3, "Еда", 2)
                            .category(4, "Хлеб", 3)
                            .category(5, "Зарплата", 1)
                            .category(6, "Проекты")
                            .category(7, "Дом", 6)
                            .category(8, "Сирота", 99)
                            .classifier(1, "Статьи", 1, 2, std::nullopt)
                            .classifier(2, "Проекты", 6, 6, 6)
                            .done();
  // Classifier 2 names category 6 for all three roots, yet it appears once. Category 8, whose
  // parent 99 is missing, hangs under no root and is left out.
  EXPECT_EQ(dump(classifierNodes(d)),
            "|Статьи\n"
            "  1|Доходы pick add\n"
            "    5|Зарплата pick add\n"
            "  2|Расходы pick add\n"
            "    3|Еда pick add\n"
            "      4|Хлеб pick add\n"
            "|Проекты\n"
            "  6|Проекты pick add\n"
            "    7|Дом pick add\n");
  // Returns what lies under the root, without the root itself.
  EXPECT_EQ(dump(treeNodes(d, 2)),
            "3|Еда pick add\n"
            "  4|Хлеб pick add\n");
  EXPECT_TRUE(treeNodes(d, std::nullopt).empty());
  // The last argument cuts off a subtree, here 4. When it names the starting category, as in the
  // next case, no node is left to return.
  EXPECT_EQ(dump({*catNode(d, 2, 4)}),
            "2|Расходы pick add\n"
            "  3|Еда pick add\n");
  EXPECT_FALSE(catNode(d, 3, 3).has_value());
  EXPECT_FALSE(catNode(d, 404).has_value());

  ASSERT_NE(classifierOf(d, 4), nullptr);
  // The way up from 4 is 3, then 2, which is the second root of classifier 1.
  EXPECT_EQ(classifierOf(d, 4)->ID, 1);
  EXPECT_EQ(classifierOf(d, 7)->ID, 2);
  EXPECT_EQ(classifierOf(d, 8), nullptr);
}

TEST(treeNodes, BudgetItemsAreLabelledByNameSeriesOrPlaceholder) {
  book b;
  const raru::Data& d = b.series(1, "Продукты")
                            .item(1, "Жильё")
                            .item(2, "", 1, 1)
                            .item(3, "", 1)
                            .item(4, "", std::nullopt, 55)
                            .item(5, "Аренда", 1)
                            .item(6, "Свет", 5)
                            .done();
  // Item 2 has no name and takes that of its series. Item 3 has no series and item 4 names a
  // missing one, 55, so both get the placeholder.
  EXPECT_EQ(dump(budgetNodes(d)),
            "1|Жильё pick add\n"
            "  2|Продукты pick add\n"
            "  3|(серия) pick add\n"
            "  5|Аренда pick add\n"
            "    6|Свет pick add\n"
            "4|(серия) pick add\n");
  // Item 6 goes with its excluded parent 5.
  EXPECT_EQ(dump(budgetNodes(d, 5)),
            "1|Жильё pick add\n"
            "  2|Продукты pick add\n"
            "  3|(серия) pick add\n"
            "4|(серия) pick add\n");
}

TEST(treeNodes, KeysAndNormalisedText) {
  struct {
    const char* key;
    // 0 stands for no usable id. Leading "f" and "a" are skipped, even both in "af7", but any
    // other character spoils the key. The last number does not fit into 64 bits and gives 0
    // instead of a wrapped value.
    Id want;
  } cases[] = {{"f12", 12}, {"a12", 12}, {"12", 12}, {"x12", 0}, {"", 0},
               {"f", 0},    {"af7", 7},  {"12a", 0}, {"a 1", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(parseID(c.key), c.want);
  }
  EXPECT_EQ(id(12), "12");
  EXPECT_EQ(norm(QStringLiteral("ЁЛКА Ёж счёт Visa")), QStringLiteral("елка еж счет visa"));
}

// The book ends with this function while the nodes live on in the caller, so they must carry their
// own text. Account 13 has no placement and lands at the top level.
nodeList searchTree() {
  book b;
  const raru::Data& d = b.currency(1, "RUB")
                            .account(10, "Счёт в банке", 1)
                            .account(11, "счет карты", 1)
                            .account(12, "Наличные", 1)
                            .account(13, "Сбережения", 1)
                            .folder(1, "Счета")
                            .folder(2, "Прочее")
                            .folder(3, "Вложенная", 2)
                            .place(1, 1, 12)
                            .place(2, 3, 10)
                            .place(3, 2, 11)
                            .done();
  return accountNodes(d, false);
}

TEST(treeNodes, SearchIgnoresCaseAndReadsYoAsYe) {
  const nodeList all = searchTree();
  for (const char* needle : {"счет", "счёт"}) {
    SCOPED_TRACE(needle);
    // Filled by filterNodes with the branches to open; a fresh set per needle keeps one round's
    // keys out of the next.
    QSet<QString> opened;
    // The caller passes the normalised needle, as the popup does.
    nodeList got = filterNodes(all, norm(QString::fromUtf8(needle).toUpper()), QString(), opened);
    // "Счета" matches whole (not opened, all its kids kept); the other two
    // folders stay only as the way to their matching accounts.
    EXPECT_EQ(dump(got),
              "|Счета add\n"
              "  12|Наличные|RUB pick\n"
              "|Прочее add\n"
              "  |Вложенная add\n"
              "    10|Счёт в банке|RUB pick\n"
              "  11|счет карты|RUB pick\n");
    // A grouping entry has no key of its own, so it is named by the labels leading to it, joined
    // with a slash.
    EXPECT_EQ(opened, (QSet<QString>{"Прочее", "Прочее/Вложенная"}));
  }
  QSet<QString> opened;
  EXPECT_TRUE(filterNodes(all, norm("ЮЮ"), QString(), opened).empty());
  EXPECT_TRUE(opened.isEmpty());
}

TEST(treeNodes, FindingNodesAndTheirPaths) {
  const nodeList all = searchTree();
  auto f = findNode(all, "10");
  ASSERT_TRUE(f);
  // n points into the searched list, so that list has to stay alive and unchanged while the result
  // is used.
  EXPECT_EQ(f->n->label, "Счёт в банке");
  EXPECT_EQ(f->labels, (QStringList{"Прочее", "Вложенная", "Счёт в банке"}));
  // Grouping entries have no key and cannot be found by one.
  EXPECT_FALSE(findNode(all, ""));
  EXPECT_FALSE(findNode(all, "99"));

  // Each step of the path is the node's key, or its label where the key is empty: two folders,
  // then account 10.
  EXPECT_EQ(nodeKeyPath(all, f->n), "Прочее/Вложенная/10");
  EXPECT_EQ(nodeKeyPath(all, &all[0]), "Счета");
  node stranger;
  // A node that is not part of the tree gives an empty path.
  EXPECT_EQ(nodeKeyPath(all, &stranger), "");

  // Each entry is a full path from the top, outermost first, and the node itself is not included.
  EXPECT_EQ(*ancestorKeys(all, "10"), (QStringList{"Прочее", "Прочее/Вложенная"}));
  // A top-level node has an empty list of ancestors, while an unknown key below gives no list at
  // all.
  EXPECT_EQ(*ancestorKeys(all, "13"), QStringList());
  EXPECT_FALSE(ancestorKeys(all, "99"));
}

}  // namespace
}  // namespace gui
