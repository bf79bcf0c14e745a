// The date cut of the operation list must never drop an operation that the
// filter's own test would pass.
#include <gtest/gtest.h>

#include "raru/dates.h"
#include "raru/query.h"

using namespace raru;

TEST(Candidates, CutAgreesWithTheFilterOnEveryBound) {
  Data d;
  const int64_t day0 = FromCivil(2024, 1, 1);
  Id id = 1;
  for (int64_t day = -2; day < 6; day++) {
    // First second, second second, noon and last second of a day, so a bound that is off by one
    // second loses or gains an operation.
    for (int64_t sec : {int64_t{0}, int64_t{1}, int64_t{43200}, kDay - 1}) {
      Tx t;
      t.ID = id++;
      t.DateTime = day0 + day * kDay + sec;
      t.BudgetDate = DayStart(t.DateTime);
      d.Txs.push_back(t);
    }
  }
  d.index();
  for (int64_t from = -3; from < 7; from++) {
    // Starts one day before from, so reversed ranges are covered too.
    for (int64_t to = from - 1; to < 8; to++) {
      for (bool noFrom : {false, true}) {
        Filter f;
        f.From = noFrom ? 0 : day0 + from * kDay;
        f.To = day0 + to * kDay;
        SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
        std::vector<Id> want, got;
        for (const Tx& t : d.Txs) {
          if (f.Match(t)) want.push_back(t.ID);
        }
        for (const Tx& t : Candidates(d, f)) {
          if (f.Match(t)) got.push_back(t.ID);
        }
        EXPECT_EQ(got, want);
      }
    }
  }
  Filter budget;
  budget.ByBudget = true;
  budget.From = day0;
  // Budget dates need not follow the order of the operations' own dates, so a budget filter gets
  // every operation back, although From is set.
  EXPECT_EQ(Candidates(d, budget).size(), d.Txs.size());
}
