// Open of a damaged or foreign book file: it fails with an error or gives a
// Store whose Data the balance passes can walk.
#include "fuzz_util.h"
#include "raru/balances.h"
#include "raru/book.h"
#include "raru/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fuzz::scratchDir() / "book.qmt";
  std::filesystem::remove(path.string() + "-journal");
  fuzz::writeFile(path, data, size);
  auto s = raru::Open(path.string(), true);
  if (s) {
    const raru::DataPtr d = (*s)->Current();
    (void)raru::ComputeBalances(*d);
    (void)raru::BalancesAt(*d, 0);
    (void)(*s)->Close();
  }
  return 0;
}
