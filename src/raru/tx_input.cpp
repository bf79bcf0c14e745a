/*
 * Converts an operation's input to JSON and back. Both directions use the same field names, so a
 * new field has to be added to both. Reading stops at the first field that fails and returns its
 * error, so a half-filled input never reaches the caller.
 */
#include "raru/tx_input.h"

namespace raru {

namespace {

// Expands to a return from the enclosing function, so it fits only functions whose result can be
// built from that error. The `if` keeps s_ local, which allows many uses in a row.
#define TXIN_TRY(expr)                  \
  if (auto s_ = (expr); !s_) {          \
    return std::unexpected(s_.error()); \
  }

// A missing or null field leaves `out` as it was, and a shorter list fills only the first places:
// two strings set out[0] and out[1].
Status readExtra(const Json& j, std::array<std::string, 4>& out) {
  auto it = j.find("extra");
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array() || it->size() > out.size()) {
    return Fail("extra: ожидается список не более чем из 4 строк");
  }
  for (size_t i = 0; i < it->size(); i++) {
    if (!(*it)[i].is_string()) return Fail("extra: ожидается список не более чем из 4 строк");
    out[i] = (*it)[i].get<std::string>();
  }
  return {};
}

Status readCategories(const Json& j, std::vector<Id>& out) {
  auto it = j.find("categories");
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return Fail("categories: ожидается список чисел");
  std::vector<Id> ids;
  for (const Json& e : *it) {
    // An unsigned value above INT64_MAX would turn negative as an Id, so 9223372036854775808 is
    // refused. So is 1.0, which is not an integer.
    if (e.is_number_integer() && !(e.is_number_unsigned() && e.get<uint64_t>() > INT64_MAX)) {
      ids.push_back(e.get<int64_t>());
    } else {
      return Fail("categories: ожидается список чисел");
    }
  }
  out = std::move(ids);
  return {};
}

}  // namespace

Json ToJson(const TxInput& v) {
  Json j = Json::object();
  j["kind"] = v.Kind;
  j["dateTime"] = v.DateTime;
  j["budgetDate"] = v.BudgetDate;
  j["budgetEnd"] = v.BudgetEnd;
  j["executed"] = v.Executed;
  j["locked"] = v.Locked;
  j["incAcc"] = v.IncAcc;
  j["expAcc"] = v.ExpAcc;
  j["incAmt"] = v.IncAmt;
  j["expAmt"] = v.ExpAmt;
  j["balance"] = v.Balance;
  j["quantity"] = v.Quantity;
  j["comment"] = v.Comment;
  j["extra"] = Json::array({v.Extra[0], v.Extra[1], v.Extra[2], v.Extra[3]});
  // An empty list is written as null, which readCategories takes as no categories, so it reads
  // back empty.
  if (v.Categories.empty()) {
    j["categories"] = nullptr;
  } else {
    j["categories"] = v.Categories;
  }
  j["recurrence"] = v.Recurrence ? ToJson(*v.Recurrence) : Json(nullptr);
  return j;
}

Result<TxInput> TxInputFromJson(const Json& j) {
  if (!j.is_object()) return Fail("операция: ожидается объект");
  TxInput v;
  TXIN_TRY(ReadField(j, "kind", v.Kind));
  TXIN_TRY(ReadField(j, "dateTime", v.DateTime));
  TXIN_TRY(ReadField(j, "budgetDate", v.BudgetDate));
  TXIN_TRY(ReadField(j, "budgetEnd", v.BudgetEnd));
  TXIN_TRY(ReadField(j, "executed", v.Executed));
  TXIN_TRY(ReadField(j, "locked", v.Locked));
  TXIN_TRY(ReadField(j, "incAcc", v.IncAcc));
  TXIN_TRY(ReadField(j, "expAcc", v.ExpAcc));
  TXIN_TRY(ReadField(j, "incAmt", v.IncAmt));
  TXIN_TRY(ReadField(j, "expAmt", v.ExpAmt));
  TXIN_TRY(ReadField(j, "balance", v.Balance));
  TXIN_TRY(ReadField(j, "quantity", v.Quantity));
  TXIN_TRY(ReadField(j, "comment", v.Comment));
  TXIN_TRY(readExtra(j, v.Extra));
  TXIN_TRY(readCategories(j, v.Categories));
  if (auto it = j.find("recurrence"); it != j.end() && !it->is_null()) {
    // The shape is checked here because RecurrenceFromJson's result is stored directly, with no
    // error to test.
    if (!it->is_object()) return Fail("recurrence: ожидается объект");
    v.Recurrence = RecurrenceFromJson(*it);
  }
  return v;
}

}  // namespace raru
