// Placeholder bodies until this file's operations are built; each fails plainly.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "raru/store.h"

namespace raru {

Result<int> Store::ImportRates(const CurrencyInput& base, const std::vector<FetchedRate>& rates) { return Fail("не реализовано"); }

}  // namespace raru
