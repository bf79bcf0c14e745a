#include "raru/convert.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "raru/dates.h"
#include "raru/store.h"
#include "store_fixture.h"
#include "test_util.h"

namespace raru {
namespace {

constexpr Money U = kMoneyScale;  // one unit
enum : Id { RUB = 1, USD = 2, EUR = 3, CHF = 4, JPY = 5 };

int64_t day(int64_t y, int m, int d) { return FromCivil(y, m, d); }

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.Currencies = {{RUB, "RUB", "Рубли", 2},
                    {USD, "USD", "Доллары", 2},
                    {EUR, "EUR", "Евро", 2},
                    {CHF, "CHF", "Франки", 2},
                    {JPY, "JPY", "Иены", 0}};
  }
  // Appends a rate keeping Data.Rates in date, then id, order.
  void rate(int64_t date, Id c1, Money v1, Id c2, Money v2) {
    d.Rates.push_back({nextId++, date, c1, c2, v1, v2});
  }
  void index() { d.index(); }

  Data d;
  Id nextId = 1;
};

TEST_F(ConvertTest, LatestRateOnOrBeforeTheDateElseTheEarliest) {
  rate(day(2024, 1, 10), USD, 1 * U, RUB, 90 * U);
  rate(day(2024, 2, 10), USD, 1 * U, RUB, 92 * U);
  index();
  const struct {
    int64_t date;
    Money want;
  } cases[] = {
      {day(2024, 1, 9), 90 * U},  {day(2024, 1, 10), 90 * U}, {day(2024, 2, 9) + 86399, 90 * U},
      {day(2024, 2, 10), 92 * U}, {day(2030, 1, 1), 92 * U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatDateTime(c.date));
    Conversion got = Convert(d, 1 * U, USD, RUB, c.date);
    EXPECT_TRUE(got.OK);
    EXPECT_EQ(got.Amount, c.want);
  }
}

TEST_F(ConvertTest, AmongRatesOfOneDayTheLastLoadedWins) {
  rate(day(2024, 1, 10), USD, 1 * U, RUB, 90 * U);
  rate(day(2024, 1, 10), USD, 1 * U, RUB, 91 * U);
  rate(day(2024, 1, 11), EUR, 1 * U, CHF, 1 * U);  // another pair in between
  index();
  EXPECT_EQ(Convert(d, 2 * U, USD, RUB, day(2024, 1, 10)).Amount, 182 * U);
  Ratio r = ratio(d, RUB, USD, day(2024, 1, 10));
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Num, 1 * U);
  EXPECT_EQ(r.Den, 91 * U);
}

TEST_F(ConvertTest, StoredDirectionDoesNotMatter) {
  rate(day(2024, 1, 1), RUB, 100 * U, USD, 1 * U);
  index();
  EXPECT_EQ(Convert(d, 250 * U, USD, RUB, day(2024, 6, 1)).Amount, 25000 * U);
  EXPECT_EQ(Convert(d, 50 * U, RUB, USD, day(2024, 6, 1)).Amount, U / 2);
}

TEST_F(ConvertTest, CrossRateRoundsTheIntermediateAndTakesTheSmallestId) {
  // 1 USD = 3 RUB and 1 EUR = 7 RUB.
  rate(day(2024, 1, 1), USD, 1 * U, RUB, 3 * U);
  rate(day(2024, 1, 1), EUR, 1 * U, RUB, 7 * U);
  // A second path through CHF with different rates must not be used: RUB
  // has the smaller id.
  rate(day(2024, 1, 1), USD, 1 * U, CHF, 1 * U);
  rate(day(2024, 1, 1), CHF, 1 * U, EUR, 1 * U);
  index();
  EXPECT_EQ(Convert(d, 7 * U, USD, EUR, day(2024, 2, 1)).Amount, 3 * U);
  // 0.0005 USD -> 0.0015 RUB -> 0.0015/7 EUR = 0.000214... -> 0.0002.
  EXPECT_EQ(Convert(d, 5, USD, EUR, day(2024, 2, 1)).Amount, 2);
}

TEST_F(ConvertTest, IntermediateAmountIsRoundedBeforeTheSecondStep) {
  // 1 USD = 0.5 RUB: 0.0001 USD becomes 0.00005 RUB, rounded to 0.0001 RUB,
  // which is 0.0002 EUR at 1 RUB = 2 EUR; exact arithmetic would give 0.0001.
  rate(day(2024, 1, 1), USD, 2 * U, RUB, 1 * U);
  rate(day(2024, 1, 1), RUB, 1 * U, EUR, 2 * U);
  index();
  EXPECT_EQ(Convert(d, 1, USD, EUR, day(2024, 1, 1)).Amount, 2);
}

TEST_F(ConvertTest, CrossRatesAreChosenIndependentlyAtTheSameDate) {
  rate(day(2024, 1, 1), USD, 1 * U, RUB, 90 * U);
  rate(day(2024, 3, 1), EUR, 1 * U, RUB, 100 * U);  // later than the date: earliest used
  rate(day(2024, 3, 1), USD, 1 * U, RUB, 80 * U);
  index();
  EXPECT_EQ(Convert(d, 10 * U, USD, EUR, day(2024, 2, 1)).Amount, 9 * U);
  EXPECT_EQ(Convert(d, 10 * U, USD, EUR, day(2024, 3, 1)).Amount, 8 * U);
}

TEST_F(ConvertTest, NoPathAndSameCurrency) {
  rate(day(2024, 1, 1), USD, 1 * U, RUB, 90 * U);
  rate(day(2024, 1, 1), EUR, 1 * U, CHF, 1 * U);
  index();
  Conversion none = Convert(d, 5 * U, USD, EUR, day(2024, 1, 1));
  EXPECT_FALSE(none.OK);
  EXPECT_EQ(none.Amount, 0);
  EXPECT_FALSE(ratio(d, USD, EUR, day(2024, 1, 1)).Found);

  Data empty;
  empty.index();
  Conversion same = Convert(empty, -123, 77, 77, 0);  // not even a known currency
  EXPECT_TRUE(same.OK);
  EXPECT_EQ(same.Amount, -123);
}

TEST_F(ConvertTest, HalfATenThousandthRoundsAwayFromZero) {
  rate(day(2024, 1, 1), JPY, 2 * U, RUB, 1 * U);
  index();
  EXPECT_EQ(Convert(d, 1, JPY, RUB, 0).Amount, 1);
  EXPECT_EQ(Convert(d, -1, JPY, RUB, 0).Amount, -1);
  // Four decimals are kept although the target shows none.
  EXPECT_EQ(Convert(d, 3 * U, RUB, JPY, 0).Amount, 6 * U);
  EXPECT_EQ(Convert(d, 12345, RUB, JPY, 0).Amount, 24690);
}

TEST_F(ConvertTest, ZeroOrNegativeRatesAreTreatedAsAbsent) {
  rate(day(2024, 1, 1), USD, 1 * U, RUB, 90 * U);
  rate(day(2024, 2, 1), USD, 0, RUB, 92 * U);
  rate(day(2024, 3, 1), USD, 1 * U, RUB, 0);
  rate(day(2024, 4, 1), EUR, 1 * U, RUB, 0);
  rate(day(2024, 5, 1), EUR, -1 * U, RUB, 100 * U);
  index();
  // The unusable February and March rows leave January's in force.
  EXPECT_EQ(Convert(d, 1 * U, USD, RUB, day(2024, 3, 15)).Amount, 90 * U);
  EXPECT_FALSE(Convert(d, 1 * U, EUR, RUB, day(2024, 6, 1)).OK);
  EXPECT_FALSE(ratio(d, EUR, RUB, day(2024, 6, 1)).Found);
}

// A Data whose index() was not run finds the same rates by a pass over
// Data.Rates.
TEST_F(ConvertTest, WithoutTheIndexTheSameRatesAreChosen) {
  rate(day(2024, 1, 10), USD, 1 * U, RUB, 90 * U);
  rate(day(2024, 1, 10), RUB, 1 * U, USD, 1);  // same day, other direction, loaded last
  rate(day(2024, 2, 10), USD, 0, RUB, 1 * U);  // unusable
  rate(day(2024, 3, 10), EUR, 1 * U, RUB, 100 * U);
  Data plain;
  plain.Currencies = d.Currencies;
  plain.Rates = d.Rates;
  index();
  const int64_t dates[] = {day(2024, 1, 1), day(2024, 1, 10), day(2024, 2, 20), day(2024, 4, 1)};
  const Id pairs[][2] = {{USD, RUB}, {RUB, USD}, {USD, EUR}, {EUR, USD}, {CHF, RUB}};
  Converter slow(plain, EUR), fast(d, EUR);
  for (int64_t t : dates) {
    for (const auto& p : pairs) {
      SCOPED_TRACE(::testing::Message() << FormatDate(t) << " " << p[0] << "->" << p[1]);
      Conversion want = Convert(d, 3 * U, p[0], p[1], t);
      Conversion got = Convert(plain, 3 * U, p[0], p[1], t);
      EXPECT_EQ(got.OK, want.OK);
      EXPECT_EQ(got.Amount, want.Amount);
      EXPECT_EQ(slow(3 * U, p[0], t).Amount, fast(3 * U, p[0], t).Amount);
    }
  }
  EXPECT_EQ(Convert(plain, 3 * U, USD, RUB, day(2024, 1, 1)).Amount, 270 * U);
  EXPECT_EQ(Convert(plain, 3 * U, USD, RUB, day(2024, 1, 10)).Amount, 30000 * U);
  EXPECT_FALSE(Convert(plain, 3 * U, CHF, RUB, day(2024, 1, 1)).OK);
}

// The report converter must give exactly what Convert gives, including the
// 128-bit shortcut of the rational arithmetic and saturation at the limits.
TEST_F(ConvertTest, ConverterAgreesWithConvert) {
  rate(day(2024, 1, 1), USD, 3 * U, RUB, 7 * U);
  rate(day(2024, 1, 1), EUR, 1 * U, RUB, 99 * U);
  rate(day(2024, 1, 15), CHF, 9999, EUR, 10001);
  rate(day(2024, 2, 1), USD, 7, RUB, 922337203685477);
  index();
  const Money amounts[] = {0,
                           1,
                           -1,
                           5,
                           -5,
                           123456789,
                           -987654321,
                           std::numeric_limits<Money>::max(),
                           std::numeric_limits<Money>::min(),
                           std::numeric_limits<Money>::min() + 1};
  const Id currencies[] = {RUB, USD, EUR, CHF, JPY, 99};
  const int64_t dates[] = {day(2023, 1, 1), day(2024, 1, 20), day(2024, 3, 1)};
  for (Id target : currencies) {
    Converter conv(d, target);
    for (Id from : currencies) {
      for (int64_t t : dates) {
        for (Money a : amounts) {
          SCOPED_TRACE(::testing::Message()
                       << from << "->" << target << " " << a << " " << FormatDate(t));
          Conversion want = Convert(d, a, from, target, t);
          Conversion got = conv(a, from, t);
          EXPECT_EQ(got.OK, want.OK);
          EXPECT_EQ(got.Amount, want.Amount);
        }
      }
    }
  }
  // The shortcut against the rational reference directly; where the
  // reference saturates, or the amount is already a sum past the range, the
  // conversion says the figure left the range.
  Ratio r = ratio(d, USD, RUB, day(2024, 3, 1));
  auto reference = [](Money a, int64_t num, int64_t den) {
    Money m = mulDiv(a, num, den);
    bool past = a == kMoneyOverflow || m == std::numeric_limits<Money>::max() ||
                m == std::numeric_limits<Money>::min();
    return past ? kMoneyOverflow : m;
  };
  for (Money a : amounts) {
    SCOPED_TRACE(a);
    EXPECT_EQ(Convert(d, a, USD, RUB, day(2024, 3, 1)).Amount, reference(a, r.Num, r.Den));
    EXPECT_EQ(Convert(d, a, RUB, USD, day(2024, 3, 1)).Amount, reference(a, r.Den, r.Num));
  }
}

TEST(BaseCurrency, FirstExactRurOrRubElseTheDefault) {
  Data d;
  d.Currencies = {{1, "USD", "Доллары", 2},
                  {2, "rub", "рубли", 3},
                  {3, "RUR", "Рубли", 1},
                  {4, "RUB", "Ещё рубли", 2}};
  d.index();
  CurrencyInput c = BaseCurrency(d);
  EXPECT_EQ(c.Code, "RUR");
  EXPECT_EQ(c.Name, "Рубли");
  EXPECT_EQ(c.Precision, 1);

  Data none;
  none.Currencies = {{1, "USD", "Доллары", 2}, {2, "RUB ", "с пробелом", 2}};
  none.index();
  c = BaseCurrency(none);
  EXPECT_EQ(c.Code, "RUB");
  EXPECT_EQ(c.Name, "Российские рубли");
  EXPECT_EQ(c.Precision, 2);
}

// Rates as the store writes and loads them: the pair index comes from the
// loaded order, so the choice by date, by load order and by direction is
// checked on a real file, and a zero rate written by another program.
class ConvertBookTest : public raru::testing::StoreFixture {};

TEST_F(ConvertBookTest, RatesOfABookMadeByTheStore) {
  const Id usd = must(store_->AddCurrency({"USD", "Доллары", 2}));
  const Id eur = must(store_->AddCurrency({"EUR", "Евро", 2}));
  const Id yen = must(store_->AddCurrency({"JPY", "Иены", 0}));
  // Added out of date order: the loaded order is by date, then id.
  must(store_->AddRate({"2024-02-10", rub_, usd, "92", "1"}));
  must(store_->AddRate({"2024-01-10", usd, rub_, "1", "90"}));
  const Id euro = must(store_->AddRate({"2024-01-01", eur, rub_, "1", "100"}));
  must(store_->AddRate({"2024-01-01", yen, usd, "3", "1"}));
  DataPtr d = data();
  const struct {
    const char* name;
    Id from, to;
    int64_t date;
    Money amount;
    bool ok;
    Money want;
  } cases[] = {
      {"before every rate: the earliest", usd, rub_, day(2024, 1, 9), 2 * U, true, 180 * U},
      {"the day before the next rate", usd, rub_, day(2024, 2, 9) + 86399, 2 * U, true, 180 * U},
      {"stored the other way", usd, rub_, day(2024, 2, 10), 2 * U, true, 184 * U},
      {"back again", rub_, usd, day(2024, 3, 1), 46 * U, true, U / 2},
      // 1 USD -> 92 RUB -> 0.92 EUR: through the rouble, the smallest id.
      {"cross", usd, eur, day(2024, 3, 1), 1 * U, true, 9200},
      // The yen has a rate only with the dollar, the euro only with the
      // rouble: two intermediates are never tried.
      {"no path", yen, eur, day(2024, 3, 1), 3 * U, false, 0},
      {"same currency", yen, yen, 0, 5, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion got = Convert(*d, c.amount, c.from, c.to, c.date);
    EXPECT_EQ(got.OK, c.ok);
    EXPECT_EQ(got.Amount, c.want);
    Converter conv(*d, c.to);
    Conversion viaReport = conv(c.amount, c.from, c.date);
    EXPECT_EQ(viaReport.OK, got.OK);
    EXPECT_EQ(viaReport.Amount, got.Amount);
  }

  store_.reset();
  raru::testing::RawExec(path_,
                         "UPDATE CurrencyRates SET Value2=0 WHERE Id=" + std::to_string(euro));
  auto reopened = Open(path_, false);
  ASSERT_TRUE(reopened) << reopened.error().Text();
  store_ = std::move(*reopened);
  d = data();
  EXPECT_FALSE(Convert(*d, 1 * U, eur, rub_, day(2024, 3, 1)).OK);
  EXPECT_FALSE(Converter(*d, rub_)(1 * U, eur, day(2024, 3, 1)).OK);
  EXPECT_FALSE(Convert(*d, 1 * U, usd, eur, day(2024, 3, 1)).OK);
}

}  // namespace
}  // namespace raru
