/*
 * Tests the spreadsheet export by building small books in memory, exporting them with a fixed time
 * and reading the result back. Checks run at three depths: the plain rows from sheets(), the XML
 * that worksheetXML() makes of one sheet, and the zipped package, whose bytes go from
 * exportBytes() through readArchive() to a list of names and texts. A book that gets new records
 * after it is built has index() run again before the export. Tests share helpers and constants but
 * no state, since a test that needs a book or a folder makes its own.
 */
#include "raru/xlsx_export.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "raru/dates.h"
#include "raru/json.h"
#include "sink_checks.h"
#include "test_util.h"

namespace raru {
namespace {

using raru::testing::ExpectStopsAtTheRefusal;
using raru::testing::ReadAll;
using raru::testing::TempDir;
using raru::testing::WriteAll;

// One whole unit of money, 10000 in raw form: 20 * kUnit prints as "20.0000" and the raw value
// 12345000 as "1234.5000".
constexpr Money kUnit = kMoneyScale;
constexpr int64_t kStamp = 1718114400;  // 2024-06-11 14:00:00

// The budget date is cut to the start of the day, so a transaction made for 09:05:07 still prints
// 2024-03-05. Accounts, amounts and categories are left to the caller.
Tx makeTx(Id id, int64_t when, Kind kind) {
  Tx t;
  t.ID = id;
  t.Group = id;
  t.DateTime = when;
  t.BudgetDate = DayStart(when);
  t.Kind = kind;
  return t;
}

std::unique_ptr<Data> oneCurrencyBook() {
  auto d = std::make_unique<Data>();
  d->Currencies = {{1, "RUB", "Рубль", 2}};
  d->index();
  return d;
}

// The expected rows further down spell out these values, so a change here must be carried over to
// them.
std::unique_ptr<Data> sampleBook() {
  auto d = std::make_unique<Data>();
  d->Currencies = {{1, "RUB", "Рубль", 2}, {2, "EUR", "Евро", 2}};
  d->Rates = {{5, FromCivil(2024, 2, 1), 2, 1, 1 * kUnit, 985000}};
  // Currency 42 is not in the list above, which leaves the currency cell of the second account
  // empty.
  d->Accounts = {{1, "Карта", 12345000, 1, "основная", false}, {2, "Сейф", 0, 42, "", true}};
  // Children stand before their parents (21 before 20, 11 before 10), so the export cannot count
  // on having met a parent first. Category 12 lies two levels under root 10 and is written as the
  // path Еда\Хлеб, without the root's name.
  d->Categories = {
      {21, "Дача", "", 20},
      {11, "Еда", "", 10},
      {20, "Проекты", "", std::nullopt},
      {10, "Расходы", "", std::nullopt},
      {31, "Сирота", "", 30},
      {30, "Ничей корень", "", std::nullopt},
      {12, "Хлеб", "ржаной", 11},
  };
  // The last three values are the income, expense and transfer roots. The second classifier has a
  // transfer root, which is why its row ends in "1" and the first one's in "0".
  d->Classifiers = {{1, "Статья", "Статьи", std::nullopt, 10, std::nullopt},
                    {2, "Проект", "Проекты", 20, std::nullopt, 20}};

  int64_t at = FromCivil(2024, 3, 5, 9, 5, 7);
  Tx exp = makeTx(1, at, Kind::Expense);
  exp.Executed = true;
  exp.ExpAcc = 1;
  exp.ExpAmt = -20 * kUnit;
  exp.ExpBal = 1214500;
  // 12 and 11 both belong to the first classifier, 21 to the second and 31 to none. Taken in
  // order, 11 replaces 12, so the row ends in Еда and Дача, and 31 leaves no trace.
  exp.Categories = {12, 21, 11, 31};

  Tx tr = makeTx(2, at + 3600, Kind::Transfer);
  tr.ExpAcc = 1;
  tr.ExpAmt = -20 * kUnit;
  tr.IncAcc = 2;
  tr.IncAmt = 20 * kUnit;
  tr.Quantity = 25000;
  // The literal is split because a hex escape takes in all the hex digits that follow: in one
  // piece, \x01c would be the single character 0x1C and the letter c would be lost.
  tr.Comment =
      "a<b\x01"
      "c";
  // Extra counts from 0 and the column titles from 1, so index 3 lands under "Extra comment 4".
  tr.Extra[3] = "четыре";
  tr.BudgetEnd = FromCivil(2024, 3, 31);

  Tx fix = makeTx(3, at + 7200, Kind::Balance);
  fix.IncAcc = 2;
  fix.ExpAcc = 2;
  fix.IncBal = 7 * kUnit;
  fix.Locked = true;

  d->Txs = {exp, tr, fix};
  d->index();
  return d;
}

// EXPECT is used because the ASSERT macros need a function returning void. After a failed export
// the caller therefore goes on with whatever bytes the sink took.
std::string exportBytes(const Data& d) {
  MemorySink sink;
  auto st = WriteXLSX(d, sink, kStamp);
  EXPECT_TRUE(st) << st.error().Text();
  return sink.Bytes();
}

struct Entry {
  std::string name;
  std::string text;
};

// Reads n bytes, at most 4, as a little-endian number. Starting from the last byte, 50 4b 03 04
// becomes 0x04034b50. The cast keeps bytes from 0x80 up from being sign-extended, and b.at()
// throws past the end, so a cut-off archive fails the test.
uint32_t le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// The entries as stored, read through the central directory with minizip's
// reader (which checks every CRC); the local headers are walked by hand to
// see their order, method and date fields as a reader streaming the file
// would.
std::vector<Entry> readArchive(const std::string& bytes, const std::string& path) {
  std::vector<std::string> local;
  size_t p = 0;
  // A local header has 30 fixed bytes before the name. The walk ends at the first record with
  // another signature, which has to be the central directory.
  while (p + 30 <= bytes.size() && le(bytes, p, 4) == 0x04034b50) {
    uint32_t csize = le(bytes, p + 18, 4);
    uint32_t nlen = le(bytes, p + 26, 2), xlen = le(bytes, p + 28, 2);
    std::string name = bytes.substr(p + 30, nlen);
    SCOPED_TRACE(name);
    // Bit 3 of the flags would mean that the sizes follow the data; the walk relies on the size in
    // the header to find the next entry.
    EXPECT_EQ(le(bytes, p + 6, 2) & 8, 0u) << "sizes deferred to a data descriptor";
    EXPECT_EQ(le(bytes, p + 8, 2), 8u) << "not Deflate";
    // Zero time and date fields keep the clock out of the bytes.
    EXPECT_EQ(le(bytes, p + 10, 2), 0u) << "local header time";
    EXPECT_EQ(le(bytes, p + 12, 2), 0u) << "local header date";
    EXPECT_GT(csize, 0u);
    local.push_back(name);
    // For xl/workbook.xml, with 15 characters and no extra field, the step is 45 bytes plus the
    // packed size.
    p += 30 + nlen + xlen + csize;
  }
  EXPECT_EQ(le(bytes, p, 4), 0x02014b50u) << "central directory does not follow the entries";

  // minizip opens the archive by path, so the bytes go to disk first and stay there; a caller that
  // counts files must delete them.
  WriteAll(path, bytes);
  std::vector<Entry> out;
  unzFile z = unzOpen64(path.c_str());
  if (z == nullptr) {
    ADD_FAILURE() << "minizip cannot open the archive";
    return out;
  }
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[256] = {};
    EXPECT_EQ(unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    SCOPED_TRACE(name);
    EXPECT_EQ(info.dosDate, 0u);
    EXPECT_EQ(info.compression_method, 8u);
    // The text gets its full size in advance so that minizip can unpack straight into it. The read
    // must fill it, as minizip compares the CRC on closing only if the entry was read to its end.
    Entry e{name, std::string(info.uncompressed_size, '\0')};
    EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK);
    EXPECT_EQ(unzReadCurrentFile(z, e.text.data(), static_cast<unsigned>(e.text.size())),
              static_cast<int>(e.text.size()));
    EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << "CRC mismatch";
    out.push_back(std::move(e));
  }
  unzClose(z);
  EXPECT_EQ(local.size(), out.size());
  for (size_t i = 0; i < local.size() && i < out.size(); i++) EXPECT_EQ(local[i], out[i].name);
  return out;
}

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Pins the exact text of the four package parts and of the first sheet. Entries 0 to 6 are the
// sheets, and 7 to 10 the parts that describe them.
TEST(XlsxExport, PackagePartsAreStoredInOrderWithZeroDates) {
  TempDir dir;
  auto d = sampleBook();
  auto entries = readArchive(exportBytes(*d), dir.File("book.xlsx"));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
                "xl/worksheets/sheet4.xml", "xl/worksheets/sheet5.xml", "xl/worksheets/sheet6.xml",
                "xl/worksheets/sheet7.xml", "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                "xl/_rels/workbook.xml.rels"}));
  ASSERT_EQ(entries.size(), 11u);

  std::string types =
      kDecl +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  std::string bookRels =
      kDecl +
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::string book =
      kDecl +
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  const char* titles[] = {"Export options", "Currencies", "Rates",       "Accounts",
                          "Classifiers",    "Categories", "Transactions"};
  // The three lists grow in one loop because the number ties them together: sheet 3 in the
  // workbook points to rId3, whose target is sheet3.xml, which needs its own content type.
  for (int i = 1; i <= 7; i++) {
    std::string n = std::to_string(i);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    bookRels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" Target=\"worksheets/sheet" +
                n + ".xml\"/>";
    book += "<sheet name=\"" + std::string(titles[i - 1]) + "\" sheetId=\"" + n + "\" r:id=\"rId" +
            n + "\"/>";
  }
  EXPECT_EQ(entries[7].text, types + "</Types>");
  EXPECT_EQ(entries[8].text,
            kDecl +
                "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  EXPECT_EQ(entries[9].text, book + "</sheets></workbook>");
  EXPECT_EQ(entries[10].text, bookRels + "</Relationships>");

  // Cells hold inline strings, so the package has no shared string part; the preserve attribute
  // keeps blanks at either end of a text.
  auto cellXML = [](const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text +
           "</t></is></c>";
  };
  EXPECT_EQ(entries[0].text,
            kDecl +
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<sheetData><row r=\"1\">" +
                cellXML("A1", "Option") + cellXML("B1", "Value") + "</row><row r=\"2\">" +
                cellXML("A2", "Export module") + cellXML("B2", "Quillmerton Tern") +
                "</row><row r=\"3\">" + cellXML("A3", "Quillmerton version") +
                cellXML("B3", "tern") + "</row><row r=\"4\">" + cellXML("A4", "Export date") +
                cellXML("B4", "2024-06-11 14:00:00") + "</row></sheetData></worksheet>");
  // rfind with position 0 can match at the very start alone. The line feed check holds because no
  // text in the sample book contains one.
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.text.rfind(kDecl, 0), 0u);
    EXPECT_EQ(e.text.find('\n'), std::string::npos);
  }
}

using Grid = std::vector<std::vector<std::optional<std::string>>>;

// Drops empty cells from the end of each row but keeps the row itself, even if nothing is left of
// it. openpyxl pads short rows to the width of the sheet, so rows are comparable only after this.
void trim(Grid& g) {
  for (auto& row : g) {
    while (!row.empty() && !row.back()) row.pop_back();
  }
}

// Lets an independent reader open the workbook; it needs /usr/bin/python3 with openpyxl. The
// expected grid comes from sheets() itself, so this shows that names and cells survive the XML and
// the archive, while the values are tested in EveryWorksheetHoldsItsRecords.
TEST(XlsxExport, OpenpyxlReadsEverySheetHeaderAndCell) {
  TempDir dir;
  auto d = sampleBook();
  std::string xlsx = dir.File("book.xlsx");
  WriteAll(xlsx, exportBytes(*d));
  std::string script = dir.File("read.py");
  WriteAll(script,
           "import json, sys, openpyxl\n"
           "wb = openpyxl.load_workbook(sys.argv[1])\n"
           "out = [{'name': ws.title, 'rows': [[c.value for c in row] for row in ws.iter_rows()]}\n"
           "       for ws in wb.worksheets]\n"
           "with open(sys.argv[2], 'w', encoding='utf-8') as f:\n"
           "    json.dump(out, f, ensure_ascii=False)\n");
  std::string json = dir.File("out.json");
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + xlsx + "' '" + json + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto got = ParseJson(ReadAll(json));
  ASSERT_TRUE(got) << got.error().Text();

  auto want = sheets(*d, kStamp);
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const Json& ws = (*got)[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(ws["name"].get<std::string>(), want[i].name);
    Grid have;
    for (const Json& row : ws["rows"]) {
      auto& r = have.emplace_back();
      for (const Json& v : row) {
        if (v.is_null()) {
          r.emplace_back();
        } else {
          // Also guards the get below, which throws on a JSON value that is no string.
          ASSERT_TRUE(v.is_string()) << v.dump() << ": every cell is text";
          r.emplace_back(v.get<std::string>());
        }
      }
    }
    Grid expect;
    expect.emplace_back(want[i].columns.begin(), want[i].columns.end());
    for (const auto& row : want[i].rows) {
      auto& r = expect.emplace_back();
      for (const std::string& v : row) {
        // What the reader sees is the text after dropping forbidden characters.
        if (v.empty()) {
          r.emplace_back();
        } else {
          std::string seen;
          // Goes byte by byte; the cast keeps UTF-8 bytes from 0x80 up, which may be negative as
          // char. The transfer's comment loses its 0x01 byte here and becomes a<bc.
          for (char c : v) {
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
              seen += c;
          }
          r.emplace_back(seen);
        }
      }
    }
    trim(have);
    trim(expect);
    EXPECT_EQ(have, expect);
  }
}

TEST(XlsxSheets, EveryWorksheetHoldsItsRecords) {
  auto d = sampleBook();
  auto s = sheets(*d, kStamp);
  ASSERT_EQ(s.size(), 7u);
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(s[1].rows, (Rows{{"RUB", "Рубль", "2"}, {"EUR", "Евро", "2"}}));
  EXPECT_EQ(s[2].rows, (Rows{{"2024-02-01", "EUR", "1.0000", "RUB", "98.5000"}}));
  // A currency that is gone leaves its cell empty.
  EXPECT_EQ(s[3].rows, (Rows{{"Карта", "RUB", "1234.5000", "основная", "0"},
                             {"Сейф", "", "0.0000", "", "1"}}));
  EXPECT_EQ(s[4].rows, (Rows{{"Статья", "Статьи", "", "Расходы", "", "0"},
                             {"Проект", "Проекты", "Проекты", "", "Проекты", "1"}}));
  // Roots and categories outside every classifier have no row.
  EXPECT_EQ(s[5].rows, (Rows{{"Проект", "Проекты", "Дача", ""},
                             {"Статья", "Расходы", "Еда", ""},
                             {"Статья", "Расходы", "Еда\\Хлеб", "ржаной"}}));

  // 18 fixed columns come first, then one for each classifier, here two, so the categories start
  // at index 18.
  const sheet& tx = s[6];
  ASSERT_EQ(tx.columns.size(), 20u);
  EXPECT_EQ(tx.columns[17], "Extra comment 4");
  EXPECT_EQ(tx.columns[18], "Category of Статья");
  EXPECT_EQ(tx.columns[19], "Category of Проект");
  // The later category of one classifier wins: «Еда» after «Еда\Хлеб».
  EXPECT_EQ(tx.rows[0], (std::vector<std::string>{"2024-03-05 09:05:07",
                                                  "2024-03-05",
                                                  "",
                                                  "1",
                                                  "0",
                                                  "0",
                                                  "",
                                                  "",
                                                  "",
                                                  "Карта",
                                                  "-20.0000",
                                                  "121.4500",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "Еда",
                                                  "Дача"}));
  // The control byte is still in the row; it goes when worksheetXML() writes the cell. Balances
  // that were not set are empty here, while the Accounts sheet shows an opening balance of zero as
  // 0.0000.
  EXPECT_EQ(tx.rows[1], (std::vector<std::string>{"2024-03-05 10:05:07",
                                                  "2024-03-05",
                                                  "2024-03-31",
                                                  "0",
                                                  "0",
                                                  "0",
                                                  "Сейф",
                                                  "20.0000",
                                                  "",
                                                  "Карта",
                                                  "-20.0000",
                                                  "",
                                                  "2.5000",
                                                  "a<b\x01"
                                                  "c",
                                                  "",
                                                  "",
                                                  "",
                                                  "четыре",
                                                  "",
                                                  ""}));
  EXPECT_EQ(tx.rows[2][5], "1");
  EXPECT_EQ(tx.rows[2][6], "Сейф");
  EXPECT_EQ(tx.rows[2][8], "7.0000");
  EXPECT_EQ(tx.rows[2][4], "1");
}

// An XML parser turns a raw carriage return plus line feed into a line feed alone, so the carriage
// return has to be written as a character reference to survive. The line feed stays raw.
TEST(XlsxSheets, CarriageReturnIsWrittenAsAReference) {
  auto d = sampleBook();
  d->Txs[0].Comment = "строка 1\r\nстрока 2";
  std::string text = worksheetXML(sheets(*d, kStamp)[6]);
  EXPECT_NE(text.find(">строка 1&#13;\nстрока 2<"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Empty cells are left out, so the reference in each cell must carry its column. Row 1 is the
// header, hence the first transaction is in row 2.
TEST(XlsxSheets, CellsKeepTheirColumnLettersAndAreEscaped) {
  auto d = sampleBook();
  std::string text = worksheetXML(sheets(*d, kStamp)[6]);
  // The expense has nothing in M to R: the category that follows is in S.
  for (const char* col : {"M", "N", "O", "P", "Q", "R"}) {
    EXPECT_EQ(text.find(std::string("<c r=\"") + col + "2\""), std::string::npos) << col;
  }
  EXPECT_NE(text.find("<c r=\"L2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">121.4500</t>"
                      "</is></c><c r=\"S2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Еда"),
            std::string::npos);
  // Column N is index 13, the comment: the 0x01 byte is gone and the less-than sign is escaped.
  EXPECT_NE(text.find("<c r=\"N3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a&lt;bc</t>"),
            std::string::npos);

  // Ten classifiers: the last column is AB.
  auto many = oneCurrencyBook();
  // 18 fixed columns and 10 classifiers give 28, so the last index is 27: one full round of 26
  // letters and 1 over, which makes AB.
  for (int i = 1; i <= 10; i++) {
    many->Classifiers.push_back(
        {i, "K" + std::to_string(i), "", std::nullopt, std::nullopt, std::nullopt});
  }
  many->index();
  std::string head = worksheetXML(sheets(*many, kStamp)[6]);
  EXPECT_NE(head.find("<c r=\"AB1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Category of "
                      "K10</t></is></c></row></sheetData>"),
            std::string::npos)
      << head;
}

// Indexes count from 0. Names of one or two letters number 26 + 26 * 26 = 702, so 701 is ZZ and
// 702 starts AAA; 16383 is XFD, the last column Excel allows.
TEST(XlsxSheets, ColumnLetters) {
  const std::pair<size_t, const char*> cases[] = {
      {0, "A"},   {1, "B"},   {25, "Z"},   {26, "AA"},   {27, "AB"},
      {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (auto [c, want] : cases) EXPECT_EQ(columnLetters(c), want) << c;
}

TEST(XlsxExport, BookWithOneCurrencyHasSevenSheetsOfHeadersOnly) {
  TempDir dir;
  auto d = oneCurrencyBook();
  auto entries = readArchive(exportBytes(*d), dir.File("one.xlsx"));
  ASSERT_EQ(entries.size(), 11u);
  // The options sheet has a header and three options, Currencies a header and one record, the
  // other five a header alone.
  const size_t rowsWanted[] = {4, 2, 1, 1, 1, 1, 1};
  for (int i = 0; i < 7; i++) {
    SCOPED_TRACE(entries[i].name);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(entries[i].text.c_str()));
    auto rows = doc.select_nodes("/worksheet/sheetData/row");
    EXPECT_EQ(rows.size(), rowsWanted[i]);
    if (i == 6) {
      EXPECT_EQ(doc.select_nodes("/worksheet/sheetData/row/c").size(), 18u);
    }
  }
}

TEST(XlsxExport, StopsAtTheFirstSinkError) {
  auto d = sampleBook();
  // Bulk up the book so the archive outgrows the 4096-byte buffer several
  // times over; the comments vary so Deflate cannot squeeze them away.
  for (int i = 0; i < 400; i++) {
    Tx t = makeTx(1000 + i, FromCivil(2024, 4, 1) + i, Kind::Income);
    t.IncAcc = 1;
    t.IncAmt = (i * 7919 % 10007) * kUnit;
    t.Comment = "платёж " + std::to_string(i * 104729 % 1000003);
    d->Txs.push_back(t);
  }
  d->index();
  std::string full = exportBytes(*d);
  ASSERT_GT(full.size(), 5 * 4096u);
  // Inside the first entry, mid-archive, in the central directory, at the
  // very last byte.
  const size_t limits[] = {0, 10, 5000, full.size() / 2, full.size() - 60, full.size() - 1};
  for (size_t limit : limits) {
    // Each run exports the same book with the same stamp, so full is a valid reference for the
    // bytes that arrive before the limit.
    ExpectStopsAtTheRefusal(full, limit, [&](Sink& sink) { return WriteXLSX(*d, sink, kStamp); });
  }
}

TEST(XlsxExport, FileExportReplacesTheTargetWhole) {
  TempDir dir;
  auto d = sampleBook();
  std::string path = dir.File("книга.xlsx");
  WriteAll(path, "old");
  auto st = ExportXLSXFile(*d, path);
  ASSERT_TRUE(st) << st.error().Text();
  // ExportXLSXFile() takes no stamp, so the entries are counted instead of comparing bytes. The
  // copy that readArchive() writes lands in the same folder and has to go before the files there
  // are counted.
  auto entries = readArchive(ReadAll(path), dir.File("copy.xlsx"));
  EXPECT_EQ(entries.size(), 11u);
  std::filesystem::remove(dir.File("copy.xlsx"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
}  // namespace raru

namespace raru {
namespace {

// The rows go into the archive in pieces: a sheet of many pieces, with rows
// of every length around the piece size, comes out whole and in order, and
// the archive holds no ZIP64 field for a sheet far below 4 GiB.
TEST(XlsxExport, AStreamedSheetIsTheWholeSheetText) {
  TempDir dir;
  auto d = sampleBook();
  Tx base = d->Txs.front();
  d->Txs.clear();
  for (Id i = 1; i <= 6000; i++) {
    Tx t = base;
    t.ID = t.Group = i;
    // The filler runs from 0 to 96 * 7 = 672 letters, so row ends shift against a fixed piece
    // size. The markup characters grow when escaped, and the number shows up a lost or swapped
    // row.
    t.Comment = std::string(static_cast<size_t>(i % 97) * 7, 'x') + "<&>" + std::to_string(i);
    d->Txs.push_back(t);
  }
  d->Txs[3000].Comment = std::string(600 * 1024, 'y');  // one row longer than a piece
  d->index();
  const std::string bytes = exportBytes(*d);
  auto entries = readArchive(bytes, dir.File("many.xlsx"));
  ASSERT_EQ(entries.size(), 11u);
  const std::string want = worksheetXML(sheets(*d, kStamp)[6]);
  ASSERT_GT(want.size(), 4u * 256 * 1024);
  EXPECT_EQ(entries[6].name, "xl/worksheets/sheet7.xml");
  // Compared as a bool so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(entries[6].text == want) << "the streamed sheet differs from the whole text";
  // The first match is the local header, because the central directory repeats the name only at
  // the end. The name starts 30 bytes into that header and the length of the extra field sits at
  // offset 28, hence name - 2.
  const size_t name = bytes.find("xl/worksheets/sheet7.xml");  // its local header's
  ASSERT_NE(name, std::string::npos);
  ASSERT_GE(name, 30u);
  EXPECT_EQ(le(bytes, name - 30, 4), 0x04034b50u);
  EXPECT_EQ(le(bytes, name - 2, 2), 0u) << "an extra field (ZIP64) in the local header";
}

}  // namespace
}  // namespace raru
