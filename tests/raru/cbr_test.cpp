// The central bank's rates: dates to ask for, reading the bank's document,
// and importing the rates into a real book.
#include "raru/cbr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbr_sample.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "store_fixture.h"
#include "test_util.h"

using namespace raru;

namespace {

int64_t day(int y, int m, int d) { return FromCivil(y, m, d); }

// Turns days into text in the same order, so a failed comparison prints readable dates.
std::vector<std::string> texts(const std::vector<int64_t>& days) {
  std::vector<std::string> out;
  for (int64_t d : days) out.push_back(FormatDate(d));
  return out;
}

// Both ends of the range count. "month" gives the first days of months, so 15 January to 10 April
// starts at 1 February; "week" gives Mondays, so 9 to 14 January has none. The hour added to both
// ends in the third case must not push out 1 December. A reversed range gives an empty list.
TEST(RateDates, MonthWeekAndDay) {
  using V = std::vector<std::string>;
  struct Case {
    int64_t from, to;
    const char* mode;
    V want;
  } cases[] = {
      {day(2024, 1, 15), day(2024, 4, 10), "month", V{"2024-02-01", "2024-03-01", "2024-04-01"}},
      {day(2024, 1, 1), day(2024, 2, 1), "month", V{"2024-01-01", "2024-02-01"}},
      {day(2023, 12, 1) + 3600, day(2024, 1, 1) + 3600, "month", V{"2023-12-01", "2024-01-01"}},
      {day(2024, 1, 3), day(2024, 1, 20), "week", V{"2024-01-08", "2024-01-15"}},
      {day(2024, 1, 8), day(2024, 1, 8), "week", V{"2024-01-08"}},
      {day(2024, 1, 9), day(2024, 1, 14), "week", V{}},
      {day(2024, 2, 28), day(2024, 3, 1), "day", V{"2024-02-28", "2024-02-29", "2024-03-01"}},
      {day(2024, 3, 2), day(2024, 3, 1), "day", V{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatDate(c.from) + " " + c.mode);
    EXPECT_EQ(texts(RateDates(c.from, c.to, c.mode)), c.want);
  }
  EXPECT_EQ(RateDates(day(2024, 1, 3), day(2024, 1, 20), "day").size(), 18u);
  // However long the range, no more than 4000 days are asked for.
  auto many = RateDates(day(1990, 1, 1), day(2030, 1, 1), "day");
  // The forty years hold over 14000 days. The cut keeps the earliest 4000, so the last one is the
  // start plus 3999 days.
  ASSERT_EQ(many.size(), 4000u);
  EXPECT_EQ(many.back(), day(1990, 1, 1) + 3999 * kDay);
}

// Day and month are padded to two digits, day first. A slash at the end of the base address must
// not be doubled.
TEST(CBRUrl, DayIsWrittenWithSlashes) {
  EXPECT_EQ(CBRUrl("https://www.cbr.ru", day(2024, 3, 5)),
            "https://www.cbr.ru/scripts/XML_daily.asp?date_req=05/03/2024");
  EXPECT_EQ(CBRUrl("http://127.0.0.1:8080/", day(2024, 12, 31)),
            "http://127.0.0.1:8080/scripts/XML_daily.asp?date_req=31/12/2024");
}

TEST(ParseCBR, BankDocumentInWindows1251) {
  const int64_t d = day(2024, 3, 5);
  auto r = parseCBR(raru::testing::CbrSample(), d);
  ASSERT_TRUE(r) << r.error().Text();
  struct Want {
    const char* code;
    // Both are in ten-thousandths: a nominal of 100 becomes 1000000 and a price of 60,8012 becomes
    // 608012. The price belongs to the whole nominal and is not divided down to one unit.
    Money units, base;
  } want[] = {{"USD", 10000, 913336},
              {"EUR", 10000, 991873},
              {"JPY", 1000000, 608012},
              {"CNY", 100000, 1265100},
              {"BYN", 10000, 282811}};
  // Must stop the test on a mismatch, since the loop indexes want by the size of the result. It
  // also shows that the four unusable entries are dropped without failing the document.
  ASSERT_EQ(r->size(), std::size(want));
  for (size_t i = 0; i < r->size(); ++i) {
    SCOPED_TRACE(want[i].code);
    EXPECT_EQ((*r)[i].Date, d);
    EXPECT_EQ((*r)[i].Code, want[i].code);
    EXPECT_EQ((*r)[i].Units, want[i].units);
    EXPECT_EQ((*r)[i].BaseAmount, want[i].base);
  }
}

TEST(ParseCBR, EncodingsAndOddShapes) {
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::string> codes;
  } cases[] = {
      // Declared UTF-8 (any spelling of the name) is read as it is.
      {"utf-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><V><Valute><CharCode>USD</CharCode>"
       "<Nominal>1</Nominal><Name>Доллар</Name><Value>90,5</Value></Valute></V>",
       {"USD"}},
      {"no declaration",
       "<X><Valute><CharCode>EUR</CharCode><Nominal>10</Nominal>"
       "<Value>1 000,25</Value></Valute></X>",
       {"EUR"}},
      // A high-bit byte right inside a code's text becomes '?' rather than
      // breaking the document.
      {"koi8",
       "<?xml version='1.0' encoding='koi8-r'?><V><Valute><CharCode>U\xF3S</CharCode>"
       "<Nominal>1</Nominal><Value>2</Value></Valute></V>",
       {"U?S"}},
      // Only direct children of the root named Valute count.
      {"nested",
       "<V><Other><Valute><CharCode>GBP</CharCode><Nominal>1</Nominal>"
       "<Value>3</Value></Valute></Other><valute><CharCode>CHF</CharCode>"
       "<Nominal>1</Nominal><Value>3</Value></valute></V>",
       {}},
      {"expression and huge nominal",
       "<V><Valute><CharCode>A</CharCode><Nominal>9223372036854775807</Nominal><Value>1</Value>"
       "</Valute><Valute><CharCode>B</CharCode><Nominal>1</Nominal><Value>abc</Value></Valute>"
       "<Valute><CharCode>C</CharCode><Nominal>x</Nominal><Value>1</Value></Valute></V>",
       {}},
  };
  // Unusable entries and an unreadable document are told apart: the last two cases succeed with an
  // empty list. The huge nominal is the largest 64-bit integer, which would overflow once scaled
  // by 10000, so its entry is dropped like those with non-numeric text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseCBR(c.doc, day(2024, 1, 1));
    ASSERT_TRUE(r) << r.error().Text();
    std::vector<std::string> codes;
    for (const auto& f : *r) codes.push_back(f.Code);
    EXPECT_EQ(codes, c.codes);
  }
  // Unclosed, cut-off and empty documents are errors, and so is a broken HTML page received in
  // place of the rates.
  EXPECT_FALSE(parseCBR("<V><Valute>", day(2024, 1, 1)));
  auto m = parseCBR("<V><Valute><CharCode>USD</CharCode></Valute", 0);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Text().starts_with("неверный XML: ")) << m.error().Text();
  EXPECT_FALSE(parseCBR("", 0));
  EXPECT_FALSE(parseCBR("<html><body>Service unavailable</body></html", 0));
}

class ImportRatesTest : public raru::testing::StoreFixture {
 protected:
  // Searches last_, so that must be loaded first. The pointer stays good while last_ holds the
  // same snapshot. Codes are compared exactly, case included.
  const Currency* find(const std::string& code) {
    for (const Currency& c : last_->Currencies)
      if (c.Code == code) return &c;
    return nullptr;
  }

  // Leaves a book with USD as its only currency.
  Id onlyUSD() {
    // Renames the book's first currency instead of adding one, which leaves the book without RUB.
    // The import then has to create the base currency itself.
    Id id = data()->Currencies.at(0).ID;
    auto s = store_->UpdateCurrency(id, {"USD", "Доллар США", 2});
    EXPECT_TRUE(s) << s.error().Text();
    return id;
  }

  const CurrencyInput rubInput_{"RUB", "Российские рубли", 2};
  // Keeps the loaded data alive for the pointers that find() hands out.
  DataPtr last_;
};

TEST_F(ImportRatesTest, AddsBaseCurrencyAndOnlyKnownCodesAsOneStep) {
  Id usd = onlyUSD();
  const int64_t d = day(2024, 3, 5);
  std::vector<FetchedRate> fetched = {{d, "USD", 10000, 913336}, {d, "EUR", 10000, 991873}};

  auto n = store_->ImportRates(rubInput_, fetched);
  ASSERT_TRUE(n) << n.error().Text();
  // Counts stored rates, not fetched ones or added currencies. EUR is not in the book, so its rate
  // is passed over and the currency is not created.
  EXPECT_EQ(*n, 1);
  last_ = data();
  ASSERT_EQ(last_->Currencies.size(), 2u);
  const Currency* rub = find("RUB");
  ASSERT_NE(rub, nullptr);
  EXPECT_EQ(rub->Name, "Российские рубли");
  EXPECT_EQ(rub->Precision, 2);
  EXPECT_EQ(find("EUR"), nullptr);
  ASSERT_EQ(last_->Rates.size(), 1u);
  const Rate& r = last_->Rates[0];
  EXPECT_EQ(r.Date, d);
  // The base currency is on the first side: 91.3336 RUB for 1 USD is stored as Value1 = 913336 and
  // Value2 = 10000.
  EXPECT_EQ(r.Currency1, rub->ID);
  EXPECT_EQ(r.Currency2, usd);
  EXPECT_EQ(r.Value1, 913336);
  EXPECT_EQ(r.Value2, 10000);
  EXPECT_EQ(store_->UndoLabels().undo, "Загрузить курсы валют");

  // The same day again adds nothing.
  auto again = store_->ImportRates(rubInput_, fetched);
  ASSERT_TRUE(again) << again.error().Text();
  // Adding nothing is a success with a count of 0, yet it still takes up an undo step.
  EXPECT_EQ(*again, 0);

  // One undo takes back the rate and the added currency together.
  ASSERT_TRUE(store_->Undo());  // the empty second import
  ASSERT_TRUE(store_->Undo());
  last_ = data();
  EXPECT_EQ(last_->Rates.size(), 0u);
  EXPECT_EQ(find("RUB"), nullptr);
  EXPECT_NE(find("USD"), nullptr);
}

TEST_F(ImportRatesTest, RatesPresentInEitherDirectionOrRepeatedAreSkipped) {
  Id rub = data()->Currencies.at(0).ID;
  auto usd = store_->AddCurrency({"USD", "Доллар США", 2});
  auto eur = store_->AddCurrency({"EUR", "Евро", 2});
  auto jpy = store_->AddCurrency({"JPY", "Иена", 0});
  ASSERT_TRUE(usd && eur && jpy);
  const int64_t d = day(2024, 3, 5);
  // Hand-entered: USD/RUB the other way round on the day, EUR on another day.
  ASSERT_TRUE(store_->AddRate({"2024-03-05", *usd, rub, "1", "90"}));
  // A rate on the day before does not stand in the way of the EUR rate for 5 March.
  ASSERT_TRUE(store_->AddRate({"2024-03-04", rub, *eur, "99", "1"}));

  std::vector<FetchedRate> fetched = {
      {d, "USD", 10000, 913336},       {d, "EUR", 10000, 991873}, {d, "EUR", 10000, 1},
      {d, "JPY", 1000000, 608012},     {d, "RUB", 10000, 10000},  {d, "usd", 10000, 5},
      {d + kDay, "USD", 10000, 920000}};
  auto n = store_->ImportRates(rubInput_, fetched);
  ASSERT_TRUE(n) << n.error().Text();
  // Of the seven, USD on 5 March is blocked by the reversed hand-entered rate, the second EUR
  // repeats the first, RUB is the base itself, and "usd" in lower case matches no code.
  EXPECT_EQ(*n, 3);  // EUR once, JPY, and USD of the next day
  last_ = data();
  EXPECT_EQ(last_->Currencies.size(), 4u);  // the base already existed
  int eurRates = 0;
  for (const Rate& r : last_->Rates) {
    if (r.Date == d && r.Currency2 == *eur) {
      ++eurRates;
      EXPECT_EQ(r.Value1, 991873);  // the first of the repeats
    }
    if (r.Date == d && r.Currency2 == *jpy) {
      EXPECT_EQ(r.Value2, 1000000);
    }
  }
  EXPECT_EQ(eurRates, 1);
  // Two entered by hand plus three imported.
  EXPECT_EQ(last_->Rates.size(), 5u);
}

TEST_F(ImportRatesTest, DatabaseErrorStoresNothing) {
  // With RUB missing, the import has to add it besides the rate. When the rate row fails, that
  // currency must be gone as well, which shows that both are written in one transaction.
  onlyUSD();
  // Make every rate row fail to be written.
  ASSERT_TRUE(
      store_->db()->Exec("CREATE TRIGGER refuse BEFORE INSERT ON CurrencyRates BEGIN SELECT "
                         "RAISE(ABORT,'disk on fire'); END"));
  auto n = store_->ImportRates(rubInput_, {{day(2024, 3, 5), "USD", 10000, 913336}});
  ASSERT_FALSE(n);
  // The database's own words must reach the caller, not just a general failure.
  EXPECT_NE(n.error().Text().find("disk on fire"), std::string::npos) << n.error().Text();
  last_ = data();
  EXPECT_EQ(find("RUB"), nullptr);
  EXPECT_TRUE(last_->Rates.empty());
}

}  // namespace
