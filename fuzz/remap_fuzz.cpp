// remap of a journal operation: any journal the reader accepts, each of its
// operations remapped with its own table of created ids. A remapped
// operation keeps its method and label, and remapping with an empty table
// changes nothing.
#include <cstdlib>

#include "cloud/replica.h"
#include "cloud/sync.h"
#include "fuzz_util.h"
#include "raru/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = raru::ParseJson(fuzz::text(data, size));
  if (!json) return 0;
  auto j = cloud::JournalFromJson(*json);
  if (!j) return 0;
  for (const cloud::Op& op : j->Ops) {
    auto r = cloud::remap(op, j->Created);
    if (r && (r->Method != op.Method || r->Label != op.Label)) std::abort();
    auto same = cloud::remap(op, {});
    if (!same || *same != op) std::abort();
  }
  return 0;
}
