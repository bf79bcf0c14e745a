// A generator of large, realistic books for the benchmarks: accounts in
// nested folders, three currencies with daily rates, two classifiers with
// about two hundred categories, and every kind of operation. The book is
// written through the ledger core's own checks and inserts (resolve and
// insertTx inside one Store::Mutate), so the file is what the program itself
// would have written; the same seed gives the same book.
#pragma once

#include <cstdint>
#include <string>

#include "raru/error.h"

namespace bench {

// Creates `path` (which must not exist) with `ops` operations.
raru::Status MakeBook(const std::string& path, int64_t ops, uint32_t seed = 20261221);

}  // namespace bench
