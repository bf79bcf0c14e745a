// An operation as the user entered it: mostly text, validated by resolve()
// (ops.h). Its JSON form is also the body the cloud module sends, with the
// keys in the order of the fields below.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "raru/data.h"
#include "raru/error.h"
#include "raru/json.h"
#include "raru/recurrence.h"

namespace raru {

struct TxInput {
  std::string Kind;                            // "kind": "income", "expense", "transfer", "balance"
  std::string DateTime;                        // "dateTime": date, or date and time
  std::string BudgetDate;                      // "budgetDate": empty for the day of DateTime
  std::string BudgetEnd;                       // "budgetEnd": empty for the day after BudgetDate
  bool Executed = false;                       // "executed"
  bool Locked = false;                         // "locked"
  Id IncAcc = 0;                               // "incAcc": receiving account, 0 for none
  Id ExpAcc = 0;                               // "expAcc": giving account, 0 for none
  std::string IncAmt;                          // "incAmt": amount expression
  std::string ExpAmt;                          // "expAmt": amount expression
  std::string Balance;                         // "balance": fixed balance of a balance fix
  std::string Quantity;                        // "quantity": empty for one unit
  std::string Comment;                         // "comment"
  std::array<std::string, 4> Extra;            // "extra": the four extra texts
  std::vector<Id> Categories;                  // "categories": null when empty
  std::optional<raru::Recurrence> Recurrence;  // "recurrence": object or null

  bool operator==(const TxInput&) const = default;
};

// The JSON object, keys in field order; an empty category list and an absent
// recurrence are written as null.
Json ToJson(const TxInput& v);

// Reading back: a missing key or null keeps the default; a value of the wrong
// type fails with "<key>: <what>"; "extra" holds at most four texts. The
// recurrence is read by the lenient rules of RecurrenceFromJson.
Result<TxInput> TxInputFromJson(const Json& j);

}  // namespace raru
