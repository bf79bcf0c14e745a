// A rule that repeats an operation on the first of every month.
#pragma once

#include "raru/recurrence.h"

namespace testutil {

inline raru::Recurrence monthlyOnTheFirst() {
  raru::Recurrence rule;
  rule.Recurrent = true;
  rule.Type = raru::kMonthlyOnDay;
  rule.DayOfMonth = 1;
  rule.Interval = 1;
  return rule;
}

}  // namespace testutil
