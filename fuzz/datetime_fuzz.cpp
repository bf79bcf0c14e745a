// ParseDateTime and ParseDate: a date that is read must print back as the
// day it was read from.
#include <cstdlib>

#include "fuzz_util.h"
#include "raru/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::text(data, size);
  (void)raru::ParseDateTime(in);
  if (auto d = raru::ParseDate(in)) {
    if (raru::FormatDate(*d) != in) std::abort();
  }
  return 0;
}
