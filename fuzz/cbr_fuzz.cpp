// parseCBR on any bank answer: every rate it gives is positive.
#include <cstdlib>

#include "fuzz_util.h"
#include "raru/cbr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto rates = raru::parseCBR(fuzz::text(data, size), 1709596800);
  if (rates) {
    for (const auto& r : *rates) {
      if (r.Date != 1709596800 || r.Units <= 0 || r.BaseAmount <= 0) std::abort();
    }
  }
  return 0;
}
