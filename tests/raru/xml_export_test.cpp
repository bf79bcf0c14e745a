/*
 * Tests the XML export on books built in memory. exportText() runs WriteXML() with a fixed time
 * into a memory sink; tests then look for exact fragments in the text or parse it with pugixml and
 * walk the tree, checking the order of elements and the absence of empty ones as well as values.
 * sanitizeXML(), which escapes text, is tested alone. The last tests go through real files and
 * require that the target is replaced whole or left as it was, with no temporary file beside it.
 */
#include "raru/xml_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <string>

#include "raru/dates.h"
#include "sink_checks.h"
#include "test_util.h"

namespace raru {
namespace {

using raru::testing::ExpectStopsAtTheRefusal;
using raru::testing::ReadAll;
using raru::testing::TempDir;
using raru::testing::WriteAll;

// Amounts carry four decimal digits: the raw value -1005000 is printed as "-100.5000".
constexpr Money kUnit = kMoneyScale;

// Sets what the kinds have in common; the budget date is the start of the same day, and accounts
// and amounts are the caller's to fill in.
Tx makeTx(Id id, int64_t when, Kind kind) {
  Tx t;
  t.ID = id;
  t.Group = id;
  t.DateTime = when;
  t.BudgetDate = DayStart(when);
  t.Kind = kind;
  return t;
}

// A small book that touches every branch of the document: a classifier
// whose income and expense trees share a root, one with three separate
// trees, a tree outside every classifier, references to missing records.
std::unique_ptr<Data> sampleBook() {
  auto d = std::make_unique<Data>();
  d->Currencies = {{1, "RUB", "Рубль", 2}, {2, "USD", "Доллар", 2}};
  d->Rates = {{1, FromCivil(2024, 1, 10), 2, 1, 1 * kUnit, 90 * kUnit}};
  // The ids run 3, 1, 2 to show that accounts keep list order and are not sorted by id. Currency
  // 99 does not exist, so Chest is written without a currency leaf.
  d->Accounts = {{3, "Chest", 5 * kUnit, 99, "", false},
                 {1, "Карта", 12345000, 1, "A & B <C>", false},
                 {2, "Наличные", -7 * kUnit, 2, "", true}};
  // A child may stand before its parent, as 11 does before 10. The siblings 12 and 13 come out in
  // the order they have here.
  d->Categories = {
      {23, "Дом", "", 21},
      {20, "Доходы", "", std::nullopt},
      {11, "Еда", "", 10},
      {22, "Переводы", "", std::nullopt},
      {12, "Продукты", "молоко", 11},
      {13, "Пряники", "", 11},
      {21, "Расходы", "", std::nullopt},
      {10, "Статьи", "", std::nullopt},
      {30, "Чужое", "", std::nullopt},
      {31, "Чужое дитя", "", 30},
  };
  // Income and expense share root 10 in the first classifier, which gives one single-tree, and its
  // missing transfer root gives use-in-transfers "0". The second has roots 20, 21 and 22, hence
  // three trees; the quotes in its name test the escaping of attribute values.
  d->Classifiers = {{1, "Статья", "Статьи", 10, 10, std::nullopt},
                    {2, "Проекты \"А\"", "Проекты", 20, 21, 22}};

  int64_t day = FromCivil(2024, 3, 5, 14, 30, 15);
  Tx exp = makeTx(100, day, Kind::Expense);
  exp.Executed = true;
  exp.ExpAcc = 1;
  exp.ExpAmt = -1005000;
  exp.ExpBal = 1224 * kUnit;
  exp.Comment = "line1\nline2";
  // Index 2 is written with number 3, as the attribute counts from 1.
  exp.Extra[2] = "третий";
  // 31 lies under root 30, which no classifier uses, so three ids give two category elements.
  exp.Categories = {12, 23, 31};

  Tx tr = makeTx(101, day + 60, Kind::Transfer);
  tr.ExpAcc = 1;
  tr.ExpAmt = -20 * kUnit;
  tr.ExpBal = 1204 * kUnit;
  tr.IncAcc = 2;
  tr.IncAmt = 20 * kUnit;
  tr.IncBal = 13 * kUnit;
  tr.Quantity = 1 * kUnit;
  // The length is given because the text has a zero byte in it; without it the string would end
  // after the a. Of the five bytes, the zero and the form feed are dropped on export, which leaves
  // abc.
  tr.Comment = std::string("a\0b\fc", 5);

  Tx inc = makeTx(102, day + 120, Kind::Income);
  inc.IncAcc = 2;
  inc.IncAmt = 5 * kUnit;
  inc.BudgetEnd = FromCivil(2024, 3, 31);
  inc.Locked = true;

  // Both sides name account 2; the export writes it once, next to the new balance.
  Tx fix = makeTx(103, day + 180, Kind::Balance);
  fix.IncAcc = 2;
  fix.ExpAcc = 2;
  fix.IncBal = 100 * kUnit;

  Tx lost = makeTx(104, day + 240, Kind::Expense);
  lost.ExpAcc = 77;  // a deleted account
  lost.ExpAmt = -1 * kUnit;

  d->Txs = {exp, tr, inc, fix, lost};
  d->index();
  return d;
}

constexpr int64_t kStamp = 1718114400;  // 2024-06-11 14:00:00

// Reports a failed export but still returns the text written so far, so a test can go on with a
// partial document.
std::string exportText(const Data& d) {
  MemorySink sink;
  auto st = WriteXML(d, sink, kStamp);
  EXPECT_TRUE(st) << st.error().Text();
  return sink.Bytes();
}

// A missing element is reported here and comes back as a null node, on which pugixml gives empty
// text, so the test goes on without a crash.
pugi::xml_node child(pugi::xml_node n, const char* name) {
  pugi::xml_node c = n.child(name);
  EXPECT_TRUE(c) << "no <" << name << "> in <" << n.name() << ">";
  return c;
}

// Text nodes are passed over. Comparing the whole list pins the order of the elements and shows
// that there is none beyond those expected.
std::vector<std::string> childNames(pugi::xml_node n) {
  std::vector<std::string> out;
  for (pugi::xml_node c : n.children()) {
    if (c.type() == pugi::node_element) out.push_back(c.name());
  }
  return out;
}

// Counts direct children alone; categories nested deeper do not add to the number.
size_t count(pugi::xml_node n, const char* name) {
  size_t k = 0;
  for (pugi::xml_node c : n.children(name)) (void)c, k++;
  return k;
}

TEST(XmlSanitize, DropsForbiddenCharactersAndEscapesSpecials) {
  struct Case {
    std::string in, want;
  };
  // Input counts as plain text, so an ampersand is escaped even where it already starts an entity.
  // Tab and line feed stay raw, while a carriage return becomes a reference. The malformed
  // sequences cover a lone lead byte, an overlong form (two bytes, two marks), a surrogate (three)
  // and a value above U+10FFFF (four).
  const Case cases[] = {
      {"A & B <C>", "A &amp; B &lt;C&gt;"},
      {"\"q\" 'a'", "&quot;q&quot; &apos;a&apos;"},
      {"&amp;", "&amp;amp;"},
      {std::string("a\0b", 3), "ab"},
      {"x\fy\x01z\x1f", "xyz"},
      {"t\tl\nc\r.", "t\tl\nc&#13;."},
      {"a\r\nb", "a&#13;\nb"},
      {"Привет, мир 😀 \x7f \xc2\x85", "Привет, мир 😀 \x7f \xc2\x85"},
      // Invalid UTF-8 reads as U+FFFD, one per bad byte.
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xd0", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      // U+FFFE and U+FFFF are not XML characters; U+FFFD is.
      {"a\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "a\xef\xbf\xbd"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(sanitizeXML(c.in), c.want);
  }
}

TEST(XmlExport, DocumentIsWellFormedAndHoldsEveryRecord) {
  auto d = sampleBook();
  std::string text = exportText(*d);

  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  ASSERT_EQ(text.rfind(decl, 0), 0u);
  // The only other line feed is the one inside the first comment.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find("<comment>line1\nline2</comment>"), std::string::npos);

  pugi::xml_document doc;
  // Text nodes of blanks alone are kept, so a leaf holding just spaces is not mistaken for an
  // empty one in the check near the end.
  auto parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  ASSERT_TRUE(parsed) << parsed.description();
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "quill-merton");
  EXPECT_EQ(childNames(root),
            (std::vector<std::string>{"export-options", "currencies", "rates", "accounts",
                                      "classifiers", "transactions"}));

  pugi::xml_node opts = root.child("export-options");
  EXPECT_STREQ(child(opts, "module").text().get(), "Quillmerton Tern");
  EXPECT_STREQ(child(opts, "program-build").text().get(), "tern");
  EXPECT_STREQ(child(opts, "export-date").text().get(), "2024-06-11T14:00:00");

  pugi::xml_node curs = root.child("currencies");
  ASSERT_EQ(count(curs, "currency"), 2u);
  pugi::xml_node rub = curs.child("currency");
  EXPECT_EQ(childNames(rub), (std::vector<std::string>{"code", "name", "precision"}));
  EXPECT_STREQ(rub.child("name").text().get(), "Рубль");
  EXPECT_STREQ(rub.child("precision").text().get(), "2");

  pugi::xml_node rate = root.child("rates").child("rate");
  ASSERT_EQ(count(root.child("rates"), "rate"), 1u);
  // A rate names its currencies by code and not by id: id 2 turns into USD, and 90 * kUnit into
  // 90.0000.
  EXPECT_EQ(childNames(rate),
            (std::vector<std::string>{"date", "currency-1", "amount-1", "currency-2", "amount-2"}));
  EXPECT_STREQ(rate.child("date").text().get(), "2024-01-10");
  EXPECT_STREQ(rate.child("currency-1").text().get(), "USD");
  EXPECT_STREQ(rate.child("amount-2").text().get(), "90.0000");

  // Accounts in list order; a missing currency and an empty comment leave
  // their leaves out, an unlocked account still says "0".
  pugi::xml_node accs = root.child("accounts");
  ASSERT_EQ(count(accs, "account"), 3u);
  pugi::xml_node chest = accs.child("account");
  EXPECT_EQ(childNames(chest), (std::vector<std::string>{"name", "init-balance", "locked"}));
  EXPECT_STREQ(chest.child("locked").text().get(), "0");
  pugi::xml_node card = chest.next_sibling("account");
  EXPECT_STREQ(card.child("comment").text().get(), "A & B <C>");
  EXPECT_STREQ(card.child("init-balance").text().get(), "1234.5000");
  EXPECT_STREQ(card.next_sibling("account").child("init-balance").text().get(), "-7.0000");
  EXPECT_STREQ(card.next_sibling("account").child("locked").text().get(), "1");
  EXPECT_NE(text.find("<comment>A &amp; B &lt;C&gt;</comment>"), std::string::npos);

  // Shared income/expense root: one single-tree; children in list order,
  // nested to any depth.
  pugi::xml_node cls = root.child("classifiers");
  ASSERT_EQ(count(cls, "classifier"), 2u);
  pugi::xml_node c1 = cls.child("classifier");
  EXPECT_EQ(childNames(c1), (std::vector<std::string>{"singular-name", "plural-name",
                                                      "use-in-transfers", "single-tree"}));
  EXPECT_STREQ(c1.child("use-in-transfers").text().get(), "0");
  // The root category is the tree element itself: its name is a leaf there, and the category
  // elements start with its children.
  pugi::xml_node single = c1.child("single-tree");
  EXPECT_STREQ(single.child("name").text().get(), "Статьи");
  ASSERT_EQ(count(single, "category"), 1u);
  pugi::xml_node food = single.child("category");
  EXPECT_STREQ(food.child("name").text().get(), "Еда");
  EXPECT_EQ(childNames(food), (std::vector<std::string>{"name", "category", "category"}));
  EXPECT_STREQ(food.child("category").child("name").text().get(), "Продукты");
  EXPECT_STREQ(food.child("category").child("comment").text().get(), "молоко");
  EXPECT_STREQ(food.child("category").next_sibling("category").child("name").text().get(),
               "Пряники");

  // From Еда, one parent up is the single-tree and two up the classifier, whose next sibling is
  // the second one.
  pugi::xml_node c2 = food.parent().parent().next_sibling("classifier");
  EXPECT_EQ(childNames(c2),
            (std::vector<std::string>{"singular-name", "plural-name", "use-in-transfers",
                                      "income-tree", "expense-tree", "transfer-tree"}));
  EXPECT_STREQ(c2.child("use-in-transfers").text().get(), "1");
  EXPECT_STREQ(c2.child("expense-tree").child("category").child("name").text().get(), "Дом");
  // Root 20 has no children, yet its tree element is written.
  EXPECT_EQ(count(c2.child("income-tree"), "category"), 0u);

  pugi::xml_node txs = root.child("transactions");
  ASSERT_EQ(count(txs, "transaction"), 5u);
  pugi::xml_node exp = txs.child("transaction");
  // executed and locked are written even when false, while budget-period-end, quantity and comment
  // appear just when they are set.
  EXPECT_EQ(childNames(exp), (std::vector<std::string>{"date", "budget-period-start", "executed",
                                                       "locked", "expense", "comment",
                                                       "extra-comment", "category", "category"}));
  EXPECT_STREQ(exp.child("date").text().get(), "2024-03-05T14:30:15");
  EXPECT_STREQ(exp.child("budget-period-start").text().get(), "2024-03-05");
  EXPECT_STREQ(exp.child("expense").child("expense-amount").text().get(), "-100.5000");
  EXPECT_STREQ(exp.child("extra-comment").attribute("number").value(), "3");
  EXPECT_STREQ(exp.child("extra-comment").text().get(), "третий");
  // The category outside every classifier is not exported.
  EXPECT_NE(text.find("<category classifier=\"Статья\">Еда\\Продукты</category>"
                      "<category classifier=\"Проекты &quot;А&quot;\">Дом</category>"
                      "</transaction>"),
            std::string::npos);

  pugi::xml_node tr = exp.next_sibling("transaction");
  EXPECT_EQ(childNames(tr.child("transfer")), (std::vector<std::string>{"expense", "income"}));
  EXPECT_STREQ(tr.child("transfer").child("expense").child("expense-amount").text().get(),
               "-20.0000");
  EXPECT_STREQ(tr.child("transfer").child("income").child("income-amount").text().get(), "20.0000");
  EXPECT_STREQ(tr.child("transfer").child("income").child("income-account").text().get(),
               "Наличные");
  EXPECT_STREQ(tr.child("quantity").text().get(), "1.0000");
  EXPECT_STREQ(tr.child("comment").text().get(), "abc");

  pugi::xml_node inc = tr.next_sibling("transaction");
  EXPECT_EQ(childNames(inc),
            (std::vector<std::string>{"date", "budget-period-start", "budget-period-end",
                                      "executed", "locked", "income"}));
  EXPECT_STREQ(inc.child("budget-period-end").text().get(), "2024-03-31");
  // IncBal was not set, so its leaf is left out instead of showing a zero.
  EXPECT_EQ(childNames(inc.child("income")),
            (std::vector<std::string>{"income-account", "income-amount"}));

  pugi::xml_node fix = inc.next_sibling("transaction");
  EXPECT_EQ(childNames(fix.child("balance")), (std::vector<std::string>{"account", "balance"}));
  EXPECT_STREQ(fix.child("balance").child("balance").text().get(), "100.0000");

  pugi::xml_node lost = fix.next_sibling("transaction");
  // Account 77 is unknown: the account leaf is dropped, but the amount is still exported.
  EXPECT_EQ(childNames(lost.child("expense")), (std::vector<std::string>{"expense-amount"}));

  // No empty leaf anywhere: an element without content must be a container.
  const std::set<std::string> containers = {
      "currencies",  "rates",        "accounts",      "classifiers", "transactions",
      "income",      "expense",      "transfer",      "balance",     "single-tree",
      "income-tree", "expense-tree", "transfer-tree", "category"};
  // Selects elements with neither child elements nor text. The names in the set above may be
  // empty; a leaf such as comment must be left out instead.
  for (pugi::xpath_node n : doc.select_nodes("//*[not(node())]")) {
    EXPECT_TRUE(containers.count(n.node().name())) << "empty <" << n.node().name() << ">";
  }
  // No attributes but the two that are named.
  for (pugi::xpath_node n : doc.select_nodes("//*[@*]")) {
    std::string name = n.node().name();
    EXPECT_TRUE(name == "extra-comment" || name == "category") << name;
  }
}

// Containers are written as an opening and a closing tag even with nothing in them. The expected
// text begins after the export options, whose values do not depend on the book.
TEST(XmlExport, EmptyBookKeepsEveryContainer) {
  Data d;
  d.index();
  std::string text = exportText(d);
  EXPECT_NE(text.find("</export-options><currencies></currencies><rates></rates>"
                      "<accounts></accounts><classifiers></classifiers>"
                      "<transactions></transactions></quill-merton>"),
            std::string::npos)
      << text;
}

TEST(XmlExport, DateAndTimeKeepTheirDigitsInEveryYear) {
  // Years are padded to four digits but not cut: year 1 gives 0001, and 12024 keeps its five
  // digits.
  const std::pair<int64_t, const char*> cases[] = {
      {FromCivil(2024, 3, 5, 14, 30, 15), "2024-03-05T14:30:15"},
      {FromCivil(1, 1, 1), "0001-01-01T00:00:00"},
      {FromCivil(12024, 3, 5, 1, 2, 3), "12024-03-05T01:02:03"},
  };
  for (auto [when, want] : cases) {
    SCOPED_TRACE(want);
    Data d;
    d.Txs = {makeTx(1, when, Kind::Income)};
    d.index();
    std::string text = exportText(d);
    EXPECT_NE(text.find(std::string("<transaction><date>") + want + "</date>"), std::string::npos)
        << text;
  }
}

// A book file may hold categories whose parents go round in a circle; a
// tree that reaches the circle is written once round and then stops.
TEST(XmlExport, CategoriesInACircleAreWrittenOnce) {
  Data d;
  // Here 1 is under 3, 3 under 2 and 2 under 1, and 4 is its own parent. From root 1 the tree goes
  // to 2 and then 3; the next child would be 1 again, and there it stops. From root 4 the first
  // child is 4 itself, so that tree has a name and nothing more.
  d.Categories = {
      {1, "Корень", "", 3}, {2, "Второй", "", 1}, {3, "Третий", "", 2}, {4, "Сам себе", "", 4}};
  d.Classifiers = {{1, "Круг", "Круги", 1, std::nullopt, 4}};
  // index() has to cope with the circle too, as it runs before the export.
  d.index();
  MemorySink sink(1 << 20);
  auto st = WriteXML(d, sink, kStamp);
  ASSERT_TRUE(st) << st.error().Text();
  const std::string& text = sink.Bytes();
  EXPECT_NE(text.find("<classifier><singular-name>Круг</singular-name>"
                      "<plural-name>Круги</plural-name><use-in-transfers>1</use-in-transfers>"
                      "<income-tree><name>Корень</name><category><name>Второй</name>"
                      "<category><name>Третий</name></category></category></income-tree>"
                      "<transfer-tree><name>Сам себе</name></transfer-tree></classifier>"),
            std::string::npos)
      << text;
}

TEST(XmlExport, StopsAtTheFirstSinkError) {
  auto d = sampleBook();
  // Enough accounts that the failure lands well before the end even with
  // the export's own buffering.
  for (int i = 0; i < 300; i++) {
    // Ids from 1000 up do not clash with the three sample accounts.
    d->Accounts.push_back({1000 + i, "Счёт " + std::to_string(i), i * kUnit, 1, "", false});
  }
  d->index();
  std::string full = exportText(*d);
  // Measured from the first account, so the length of what goes before does not matter. The
  // assertion makes sure that the accounts section is long enough to hold the place of the
  // refusal.
  size_t at = full.find("<account>") + 5000;
  ASSERT_LT(at, full.find("</accounts>"));

  // The same book and stamp give the same bytes on each run, so full tells what must reach the
  // sink before it refuses.
  ExpectStopsAtTheRefusal(full, at, [&](Sink& sink) { return WriteXML(*d, sink, kStamp); });
}

TEST(XmlExportFile, WritesCompleteFileAndLeavesNoTemporary) {
  TempDir dir;
  auto d = sampleBook();
  std::string path = dir.File("книга.xml");
  WriteAll(path, "old");
  // ExportXMLFile() has no stamp argument, so the file is parsed and its transactions counted
  // instead of comparing bytes.
  auto st = ExportXMLFile(*d, path);
  ASSERT_TRUE(st) << st.error().Text();
  std::string text = ReadAll(path);
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(text.data(), text.size()));
  EXPECT_EQ(count(doc.document_element().child("transactions"), "transaction"), 5u);
  // The target was the one file in the folder before the export, so a count of one means that no
  // temporary file is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(XmlExportFile, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  std::string path = dir.File("out.xml");
  WriteAll(path, "old contents");
  std::string temp;
  // The callback gets the sink of the temporary file and notes its path while that file still
  // exists. The cast is valid only as long as WriteFileSafely() passes a FileSink.
  auto st = WriteFileSafely(path, [&](Sink& s) -> Status {
    temp = static_cast<FileSink&>(s).TempPath();
    EXPECT_TRUE(std::filesystem::exists(temp));
    // More than the file sink's buffer, so bytes really reach the disk.
    if (auto w = s.Write(std::string(200000, 'x')); !w) return w;
    // The failure comes after data was written, which is the case that could damage the target.
    // Its text must reach the caller unchanged.
    return Fail("сбой посреди записи");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "сбой посреди записи");
  EXPECT_EQ(ReadAll(path), "old contents");
  // An empty path does not exist either, so without this check the next one could pass without
  // having tested anything.
  EXPECT_FALSE(temp.empty());
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// The export must not create a missing folder, and the error has to start with the target path so
// that the user can see which file failed.
TEST(XmlExportFile, MissingFolderFailsWithThePath) {
  TempDir dir;
  std::string path = dir.File("нет/out.xml");
  Data d;
  d.index();
  auto st = ExportXMLFile(d, path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind(path + ": ", 0), 0u) << st.error().Text();
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "нет"));
}

}  // namespace
}  // namespace raru
