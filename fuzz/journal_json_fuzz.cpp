// The reader of a replica's "journal.json": a Journal it reads survives
// writing and reading again.
#include <cstdlib>

#include "cloud/replica.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto book = fuzz::scratchDir() / "book.qmt";
  fuzz::writeFile(fuzz::scratchDir() / "journal.json", data, size);
  auto j = cloud::loadJournal(book);
  if (j) {
    auto again = cloud::JournalFromJson(cloud::ToJson(*j));
    if (!again || *again != *j) std::abort();
  }
  return 0;
}
