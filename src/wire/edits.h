// The bodies of the per-book edits that are not one ledger input. Every
// other edit carries one ledger input (raru/inputs.h, raru/tx_input.h) as
// its JSON body, and a creating edit is answered {"id": n}.
#pragma once

#include <string>
#include <vector>

#include "raru/cbr.h"
#include "raru/data.h"
#include "raru/error.h"
#include "raru/inputs.h"
#include "raru/json.h"

namespace wire {

// POST /transactions/action: {"action": "delete" | "lock" | "unlock" |
// "execute" | "unexecute" | "duplicate" | "duplicate-keep", "ids": [n, ...]}.
struct TxAction {
  std::string Action;
  std::vector<raru::Id> IDs;
};
raru::Json ToJson(const TxAction& a);
// Fails for a field of the wrong type or an id outside int64; the action
// itself is judged by the route.
[[nodiscard]] raru::Result<TxAction> TxActionFromJson(const raru::Json& j);

// POST /rates/import: {"base": currency input or null, "rates": [{"Date",
// "Code", "Units", "BaseAmount"}, ...]}.
struct RatesImport {
  raru::CurrencyInput Base;  // empty code and name: none
  std::vector<raru::FetchedRate> Rates;
};
raru::Json ToJson(const RatesImport& r);
[[nodiscard]] raru::Result<RatesImport> RatesImportFromJson(const raru::Json& j);

// The answer of a creating edit: {"id": n}.
raru::Json CreatedJson(raru::Id id);

}  // namespace wire
