// The reader of a replica's "book.json": a Meta it reads survives writing and
// reading again.
#include <cstdlib>

#include "cloud/replica.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto book = fuzz::scratchDir() / "book.qmt";
  fuzz::writeFile(fuzz::scratchDir() / "book.json", data, size);
  auto m = cloud::MetaOf(book);
  if (m && *m) {
    auto again = cloud::MetaFromJson(cloud::ToJson(**m));
    if (!again || *again != **m) std::abort();
  }
  return 0;
}
