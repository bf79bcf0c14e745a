// ParseRecurrence never fails; what it reads, written and read again, stays
// the same record.
#include <cstdlib>

#include "fuzz_util.h"
#include "raru/recurrence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const raru::Recurrence r = raru::ParseRecurrence(fuzz::text(data, size));
  if (raru::ParseRecurrence(raru::String(r)) != r) std::abort();
  return 0;
}
