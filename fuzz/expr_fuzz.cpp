// The amount expression reader: evalExpr, and ParseMoney's rounding and range
// check on top of it, which must agree with each other.
#include <cstdlib>

#include "fuzz_util.h"
#include "raru/money.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::text(data, size);
  auto q = raru::evalExpr(in);
  auto m = raru::ParseMoney(in);
  // ParseMoney is ratToMoney(evalExpr(text)): it cannot succeed where the
  // expression fails, and it gives exactly the rounded value.
  if (!q && m) std::abort();
  if (q && m && raru::ratToMoney(*q) != std::optional<raru::Money>(*m)) std::abort();
  return 0;
}
