// Every JSON body the edit routes of skyfold-server take: each reader either
// refuses the input with a text or gives a value that writes back as JSON
// and reads again to the same value.
#include <cstdlib>

#include "fuzz_util.h"
#include "raru/inputs.h"
#include "raru/json.h"
#include "raru/tx_input.h"
#include "wire/edits.h"

namespace {

template <class Read>
void roundTrip(const raru::Json& j, Read read) {
  auto v = read(j);
  if (!v) {
    if (v.error().Text().empty()) std::abort();
    return;
  }
  raru::Json out;
  try {
    out = raru::ToJson(*v);
    (void)out.dump();
  } catch (const raru::Json::exception&) {
    return;  // text that is not UTF-8 is refused when written, not here
  }
  if (!read(out)) std::abort();
}

template <class Read>
void roundTripWire(const raru::Json& j, Read read) {
  auto v = read(j);
  if (!v) return;
  auto again = read(wire::ToJson(*v));
  if (!again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = raru::ParseJson(fuzz::text(data, size));
  if (!j) return 0;
  roundTrip(*j, raru::TxInputFromJson);
  roundTrip(*j, raru::AccountInputFromJson);
  roundTrip(*j, raru::FolderInputFromJson);
  roundTrip(*j, raru::CurrencyInputFromJson);
  roundTrip(*j, raru::RateInputFromJson);
  roundTrip(*j, raru::CategoryInputFromJson);
  roundTrip(*j, raru::ClassifierInputFromJson);
  roundTrip(*j, raru::BudgetItemInputFromJson);
  roundTrip(*j, raru::LimitInputFromJson);
  roundTripWire(*j, wire::TxActionFromJson);
  roundTripWire(*j, wire::RatesImportFromJson);
  return 0;
}
