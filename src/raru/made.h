// What a change made: every kind of record a book holds, by the name the
// cloud journal and the service use for it ("tx", "account", "folder",
// "currency", "rate", "category", "classifier", "series", "budget"). Rows are
// never removed and a new row gets an id above every row of its table, so
// the records one change made are exactly the live ones above the highest
// live ids taken before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "raru/data.h"

namespace raru {

// Calls fn(kind, ids) for each kind with the live ids of `d`.
template <class Fn>
void EachKind(const Data& d, Fn fn) {
  auto ids = [](const auto& list) {
    std::vector<int64_t> out;
    out.reserve(list.size());
    for (const auto& r : list) out.push_back(r.ID);
    return out;
  };
  fn("tx", ids(d.Txs));
  fn("account", ids(d.Accounts));
  fn("folder", ids(d.Folders));
  fn("currency", ids(d.Currencies));
  fn("rate", ids(d.Rates));
  fn("category", ids(d.Categories));
  fn("classifier", ids(d.Classifiers));
  fn("series", ids(d.Series));
  fn("budget", ids(d.BudgetItems));
}

using HighestIds = std::map<std::string, int64_t>;
using MadeIds = std::map<std::string, std::vector<int64_t>>;

// Per kind, the highest live id (0 for none).
inline HighestIds Highest(const Data& d) {
  HighestIds out;
  EachKind(d, [&](const char* kind, const std::vector<int64_t>& ids) {
    int64_t m = 0;
    for (int64_t id : ids) m = std::max(m, id);
    out[kind] = m;
  });
  return out;
}

// Per kind of `before`, the live ids above it, ascending; kinds with none
// left out.
inline MadeIds MadeSince(const Data& after, const HighestIds& before) {
  MadeIds out;
  EachKind(after, [&](const char* kind, std::vector<int64_t> ids) {
    auto b = before.find(kind);
    if (b == before.end()) return;
    int64_t above = b->second;
    std::erase_if(ids, [&](int64_t id) { return id <= above; });
    if (ids.empty()) return;
    std::sort(ids.begin(), ids.end());
    out[kind] = std::move(ids);
  });
  return out;
}

}  // namespace raru
