/*
 * Converts the edit bodies to and from JSON. Each reader checks the shape from the outside in and
 * returns at the first error, so a caller gets a whole value or none. Absent or null members are
 * let through as empty ones, which leaves it to the caller to decide whether an empty list makes
 * sense.
 */
#include "wire/edits.h"

#include <cstdint>

namespace wire {

using raru::Fail;
using raru::Json;

Json ToJson(const TxAction& a) {
  Json ids = Json::array();
  for (raru::Id id : a.IDs) ids.push_back(id);
  Json j = Json::object();
  j["action"] = a.Action;
  j["ids"] = std::move(ids);
  return j;
}

raru::Result<TxAction> TxActionFromJson(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект");
  TxAction a;
  if (auto s = raru::ReadField(j, "action", a.Action); !s) return std::unexpected(s.error());
  const Json* v = raru::FindMember(j, "ids");
  if (v == nullptr || v->is_null()) return a;
  if (!v->is_array()) return Fail("ids: ожидается список");
  for (const auto& e : *v) {
    if (!e.is_number_integer()) return Fail("ids: ожидается список номеров");
    // A number past INT64_MAX is held as unsigned, and get<int64_t> would turn it negative without
    // complaint: 9223372036854775807 passes, 9223372036854775808 is refused.
    if (e.is_number_unsigned() && e.get<uint64_t>() > uint64_t(INT64_MAX)) {
      return Fail("ids: слишком большой номер");
    }
    a.IDs.push_back(e.get<int64_t>());
  }
  return a;
}

Json ToJson(const RatesImport& r) {
  Json j = Json::object();
  // Null is written only when code and name are both empty; a base with just one of them is still
  // sent. The reader turns null back into the default Base.
  j["base"] = r.Base.Code.empty() && r.Base.Name.empty() ? Json(nullptr) : raru::ToJson(r.Base);
  Json list = Json::array();
  for (const auto& f : r.Rates) {
    Json x = Json::object();
    x["Date"] = f.Date;
    x["Code"] = f.Code;
    x["Units"] = f.Units;
    x["BaseAmount"] = f.BaseAmount;
    list.push_back(std::move(x));
  }
  j["rates"] = std::move(list);
  return j;
}

raru::Result<RatesImport> RatesImportFromJson(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект");
  RatesImport out;
  if (const Json* b = raru::FindMember(j, "base"); b != nullptr && !b->is_null()) {
    auto base = raru::CurrencyInputFromJson(*b);
    if (!base) return raru::Wrapf("base", base.error());
    out.Base = std::move(*base);
  }
  const Json* list = raru::FindMember(j, "rates");
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return Fail("rates: ожидается список");
  // One bad entry refuses the whole import; the rates read before it are dropped with out.
  for (const auto& r : *list) {
    if (!r.is_object()) return Fail("rates: ожидается список объектов");
    raru::FetchedRate f;
    for (auto s :
         {raru::ReadField(r, "Date", f.Date), raru::ReadField(r, "Code", f.Code),
          raru::ReadField(r, "Units", f.Units), raru::ReadField(r, "BaseAmount", f.BaseAmount)}) {
      if (!s) return raru::Wrapf("rates", s.error());
    }
    out.Rates.push_back(std::move(f));
  }
  return out;
}

Json CreatedJson(raru::Id id) {
  Json j = Json::object();
  j["id"] = id;
  return j;
}

}  // namespace wire
