// The screen texts of dates and amounts. The date cases run in zones with
// daylight saving, where a conversion through the local clock would move a
// time inside the spring gap or pick the wrong hour in the autumn overlap.
#include "gui/widgets/values.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstdlib>
#include <ctime>
#include <string>

#include "gui/widgets/date_field.h"
#include "raru/dates.h"

namespace gui {
namespace {

const QString nb = QString(QChar(0x00A0));

TEST(fmtMoney, GroupsOfThreeDecimalCommaAndNoMinusOnZero) {
  struct {
    raru::Money m;
    int decimals;
    QString want;
  } const cases[] = {
      {12345678910, 2, "1" + nb + "234" + nb + "567,89"},
      {-10000000, 0, "-1" + nb + "000"},
      {9990000, 0, "999"},
      {10000000, 0, "1" + nb + "000"},
      {1000000000000, 2, "100" + nb + "000" + nb + "000,00"},
      {-40, 2, "0,00"},
      {-50, 2, "-0,01"},
      {-4999, 0, "0"},
      {5000, 0, "1"},
      {0, 4, "0,0000"},
      {123456789, 3, "12" + nb + "345,679"},
      {1234567, 9, "123,4567"},
      {INT64_MIN + 1, 4, "-922" + nb + "337" + nb + "203" + nb + "685" + nb + "477,5807"},
      {raru::kMoneyOverflow, 2, QString::fromUtf8("значение слишком велико")},
      {INT64_MAX, 0, "922" + nb + "337" + nb + "203" + nb + "685" + nb + "478"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + " with " + std::to_string(c.decimals));
    EXPECT_EQ(fmtMoney(c.m, c.decimals), c.want);
  }
}

TEST(plain, AllFourDecimalsWithoutTrailingZerosOrGroups) {
  struct {
    raru::Money m;
    const char* want;
  } const cases[] = {
      {15000000, "1500"},
      {125000, "12.5"},
      {-2500, "-0.25"},
      {12345, "1.2345"},
      {0, "0"},
      {-10000000, "-1000"},
      {100, "0.01"},
      {10, "0.001"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {123456789012, "12345678.9012"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m);
    EXPECT_EQ(plain(c.m), QString::fromLatin1(c.want));
  }
}

// Each test runs the case table once per zone, with TZ switched for real.
class inZones : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTZ_ = old != nullptr;
    if (old) oldTZ_ = old;
  }
  void TearDown() override {
    if (hadTZ_) {
      setenv("TZ", oldTZ_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  static constexpr const char* zones[] = {"Europe/Berlin", "America/New_York", "UTC"};

 private:
  bool hadTZ_ = false;
  std::string oldTZ_;
};

struct civil {
  int y, m, d, h, mi;
};

// 02:30 does not exist on the spring days and exists twice on the autumn
// days, in one zone or the other; the rest are ordinary, pre-1970 and the
// edges of the picker's range.
constexpr civil kTimes[] = {
    {2024, 3, 31, 2, 30},   {2024, 3, 10, 2, 30},   {2024, 10, 27, 2, 30}, {2024, 11, 3, 1, 30},
    {2024, 3, 5, 0, 0},     {1969, 12, 31, 23, 59}, {1900, 2, 28, 12, 0},  {1601, 1, 1, 0, 0},
    {9999, 12, 31, 23, 59}, {2000, 2, 29, 6, 5},
};

TEST_F(inZones, PickerKeepsTheCalendarDateAndClockTime) {
  for (const char* zone : zones) {
    use(zone);
    for (const civil& c : kTimes) {
      const int64_t t = raru::FromCivil(c.y, c.m, c.d, c.h, c.mi);
      SCOPED_TRACE(std::string(zone) + " " + raru::FormatDateTime(t));
      const QDateTime dt = toPicker(t);
      EXPECT_EQ(dt.date(), QDate(c.y, c.m, c.d));
      EXPECT_EQ(dt.time(), QTime(c.h, c.mi));
      EXPECT_EQ(fromPicker(dt), t);
    }
    // A local date-time gives its own reading too, also in the overlap.
    const QDateTime local(QDate(2024, 10, 27), QTime(2, 30), Qt::LocalTime);
    EXPECT_EQ(fromPicker(local), raru::FromCivil(2024, 10, 27, 2, 30)) << zone;
    EXPECT_EQ(fromPicker(QDateTime()), 0) << zone;
  }
}

TEST_F(inZones, DateFieldGivesTheShownDayAtMidnight) {
  for (const char* zone : zones) {
    use(zone);
    dateField f(nullptr, true);
    for (const civil& c : kTimes) {
      const int64_t t = raru::FromCivil(c.y, c.m, c.d, c.h, c.mi);
      SCOPED_TRACE(std::string(zone) + " " + raru::FormatDateTime(t));
      setPicker(&f, t);
      EXPECT_FALSE(f.isEmpty());
      EXPECT_EQ(f.date(), QDate(c.y, c.m, c.d));
      EXPECT_EQ(pickerDay(&f), raru::FromCivil(c.y, c.m, c.d));
      EXPECT_EQ(pickerDay(&f) % raru::kDay, 0);
      EXPECT_EQ(pickerISO(&f), raru::FormatDate(t));
      EXPECT_EQ(f.text(), dateRu(t));
    }
    setPicker(&f, 0);
    EXPECT_TRUE(f.isEmpty()) << zone;
    EXPECT_EQ(pickerDay(&f), 0) << zone;
    EXPECT_EQ(pickerISO(&f), "") << zone;
  }
}

TEST(dateField, ThatCannotBeEmptyShowsTodayForZero) {
  dateField f(nullptr, false);
  setPicker(&f, raru::FromCivil(2001, 5, 6));
  setPicker(&f, 0);
  EXPECT_FALSE(f.isEmpty());
  EXPECT_EQ(pickerDay(&f), raru::DayStart(raru::NowNaive()));
}

TEST(dateField, EditingAnEmptyFieldSwitchesItOn) {
  dateField f(nullptr, true);
  setPicker(&f, 0);
  ASSERT_TRUE(f.isEmpty());
  f.setDate(QDate(2020, 1, 2));
  EXPECT_FALSE(f.isEmpty());
  EXPECT_EQ(pickerISO(&f), "2020-01-02");
}

TEST(dateRu, TwoDigitDayAndMonthFourDigitYear) {
  EXPECT_EQ(dateRu(raru::FromCivil(2024, 3, 5)), "05.03.2024");
  EXPECT_EQ(dateRu(raru::FromCivil(2024, 3, 5, 23, 59, 59)), "05.03.2024");
  EXPECT_EQ(dateRu(raru::FromCivil(1969, 12, 31, 23, 59)), "31.12.1969");
  EXPECT_EQ(dateRu(raru::FromCivil(1, 1, 1)), "01.01.0001");
  EXPECT_EQ(dateRu(0), "01.01.1970");
}

}  // namespace
}  // namespace gui
