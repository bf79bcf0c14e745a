// User input for accounts, folders, currencies, rates, categories,
// classifiers and the budget: mostly text as typed, validated by the ledger
// core (accounts.h, classes.h). The JSON forms are also the bodies the cloud
// module sends, keys in the order written here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raru/data.h"
#include "raru/error.h"
#include "raru/json.h"

namespace raru {

struct AccountInput {
  std::string Name;         // "name"
  Id Currency = 0;          // "currency"
  std::string Start;        // "start": amount expression; empty for 0
  std::string Comment;      // "comment"
  bool Locked = false;      // "locked"
  std::vector<Id> Folders;  // "folders": the folders the account sits in
};

struct FolderInput {
  std::string Name;     // "name"
  std::string Comment;  // "comment"
  OptId Parent;         // "parent": none for the top level
};

struct CurrencyInput {
  std::string Code;       // "code", such as "RUB"
  std::string Name;       // "name"
  int64_t Precision = 0;  // "precision", 0 to 4
};

// Value1 units of Currency1 are worth Value2 units of Currency2 from Date on.
struct RateInput {
  std::string Date;    // "date": YYYY-MM-DD
  Id Currency1 = 0;    // "currency1"
  Id Currency2 = 0;    // "currency2"
  std::string Value1;  // "value1": amount expression
  std::string Value2;  // "value2": amount expression
};

struct CategoryInput {
  std::string Name;     // "name"
  std::string Comment;  // "comment"
  Id Parent = 0;        // "parent": always a category; roots are not edited
};

struct ClassifierInput {
  std::string Singular;   // "singular", such as "Статья"
  std::string Plural;     // "plural", such as "Статьи"
  bool Split = false;     // "split": separate income and expense trees
  bool Transfer = false;  // "transfer": the classifier applies to transfers
};

struct BudgetItemInput {
  std::string Name;  // "name"
  OptId Parent;      // "parent"
  OptId Series;      // "series"
};

struct LimitInput {
  Id Item = 0;        // "item"
  int64_t Year = 0;   // "year"
  Id Currency = 0;    // "currency"
  std::string Type;   // "type": "Y" for the whole year, "N" for a monthly average
  std::string Value;  // "value": amount expression; blank removes the limit
};

// JSON forms. Absent optional identifiers are null; lists are always lists.
Json ToJson(const AccountInput& v);
Json ToJson(const FolderInput& v);
Json ToJson(const CurrencyInput& v);
Json ToJson(const RateInput& v);
Json ToJson(const CategoryInput& v);
Json ToJson(const ClassifierInput& v);
Json ToJson(const BudgetItemInput& v);
Json ToJson(const LimitInput& v);

// Reading back: a missing key or null keeps the default (a null list is an
// empty one); a value of the wrong type fails with "<key>: <what>".
Result<AccountInput> AccountInputFromJson(const Json& j);
Result<FolderInput> FolderInputFromJson(const Json& j);
Result<CurrencyInput> CurrencyInputFromJson(const Json& j);
Result<RateInput> RateInputFromJson(const Json& j);
Result<CategoryInput> CategoryInputFromJson(const Json& j);
Result<ClassifierInput> ClassifierInputFromJson(const Json& j);
Result<BudgetItemInput> BudgetItemInputFromJson(const Json& j);
Result<LimitInput> LimitInputFromJson(const Json& j);

}  // namespace raru
