// The shared-chunk operations list against a plain vector, and a Data held
// across edits through the Store.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "raru/inputs.h"
#include "store_fixture.h"

namespace raru::testing {
namespace {

using Ints = ChunkedList<int>;

void expectSame(const Ints& l, const std::vector<int>& v) {
  ASSERT_EQ(l.size(), v.size());
  size_t i = 0;
  for (int x : l) ASSERT_EQ(x, v[i++]) << "at " << i - 1;
  for (size_t k = 0; k < v.size(); k += 97) ASSERT_EQ(l[k], v[k]);
  if (!v.empty()) {
    EXPECT_EQ(l.front(), v.front());
    EXPECT_EQ(l.back(), v.back());
    EXPECT_EQ(*(l.end() - 1), v.back());
    EXPECT_EQ(l.begin()[static_cast<ptrdiff_t>(v.size() / 2)], v[v.size() / 2]);
  }
}

// Random inserts, erases, writes and sorted patches; after each step every
// copy taken earlier still holds what it held, and no chunk leaves its bounds.
TEST(ChunkedList, EveryCopyKeepsWhatItHadThroughRandomEdits) {
  std::mt19937 rng(25);
  std::vector<int> model;
  for (int i = 0; i < 5000; i++) model.push_back(2 * i);
  Ints list(model);
  std::vector<std::pair<Ints, std::vector<int>>> held;
  for (int step = 0; step < 300; step++) {
    if (step % 20 == 0) held.emplace_back(list, model);
    const size_t at = model.empty() ? 0 : rng() % model.size();
    switch (rng() % 5) {
      case 0:
        list.insert(list.begin() + static_cast<ptrdiff_t>(at), -step);
        model.insert(model.begin() + static_cast<ptrdiff_t>(at), -step);
        break;
      case 1:
        if (model.empty()) break;
        {
          const size_t n = std::min<size_t>(rng() % 3000, model.size() - at);
          list.erase(list.begin() + static_cast<ptrdiff_t>(at),
                     list.begin() + static_cast<ptrdiff_t>(at + n));
          model.erase(model.begin() + static_cast<ptrdiff_t>(at),
                      model.begin() + static_cast<ptrdiff_t>(at + n));
        }
        break;
      case 2:
        if (model.empty()) break;
        list[at] = step;
        model[at] = step;
        break;
      default: {
        // A sorted patch on a sorted copy: drop some places, merge in new values.
        std::vector<int> sorted = model;
        std::sort(sorted.begin(), sorted.end());
        Ints s(sorted);
        auto keep = s;  // shares every chunk
        std::vector<size_t> gone;
        for (size_t i = 0; i < sorted.size(); i++) {
          if (rng() % 7 == 0) gone.push_back(i);
        }
        std::vector<int> added;
        for (int k = rng() % 2500; k > 0; k--) added.push_back(static_cast<int>(rng() % 20000) - 5);
        std::sort(added.begin(), added.end());
        std::vector<int> want;
        for (size_t i = 0, g = 0; i < sorted.size(); i++) {
          if (g < gone.size() && gone[g] == i) {
            g++;
            continue;
          }
          want.push_back(sorted[i]);
        }
        std::vector<int> merged;
        std::merge(want.begin(), want.end(), added.begin(), added.end(),
                   std::back_inserter(merged));
        const size_t first = s.patch(gone, std::vector<int>(added), std::less<int>());
        expectSame(s, merged);
        expectSame(keep, sorted);
        for (size_t i = 0; i < std::min(first, merged.size()); i++) ASSERT_EQ(s[i], sorted[i]);
        list = std::move(s);
        model = std::move(merged);
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectSame(list, model)) << "step " << step;
    for (auto& [l, v] : held) ASSERT_NO_FATAL_FAILURE(expectSame(l, v)) << "step " << step;
  }
  EXPECT_LE(list.chunks(), model.size() / Ints::kMin + 2);
}

TEST(ChunkedList, ACopySharesEveryChunkUntilOneSideWrites) {
  std::vector<int> v(10 * Ints::kMax);
  Ints a(v);
  Ints b = a;
  for (size_t c = 0; c < a.chunks(); c++) EXPECT_TRUE(a.sharesChunk(c));
  b[5 * Ints::kMax + 3] = 7;
  size_t shared = 0;
  for (size_t c = 0; c < b.chunks(); c++) shared += b.sharesChunk(c);
  EXPECT_EQ(shared, b.chunks() - 1);
  EXPECT_EQ(a[5 * Ints::kMax + 3], 0);
  EXPECT_EQ(std::as_const(b)[5 * Ints::kMax + 3], 7);
}

// An index kept beside the list by Where, as the Data keeps its operations'
// index: after each random edit only the records eachRelaid names are placed
// again, and every record must still be found where its Where says, in the
// edited list and in every copy held before.
TEST(ChunkedList, AWhereKeptBesideTheListFollowsItsRecordThroughEdits) {
  using Index = std::map<int, Ints::Where>;
  std::mt19937 rng(2501);
  std::set<int> used;
  auto fresh = [&] {
    for (;;) {
      const int v = static_cast<int>(rng() % 1000000) - 2000000;
      if (used.insert(v).second) return v;
    }
  };
  std::vector<int> start;
  for (int i = 0; i < 6000; i++) start.push_back(fresh());
  std::sort(start.begin(), start.end());
  Ints list(start);
  Index index;
  list.eachRelaid(0, [&](size_t, Ints::Where w, int v) { index[v] = w; });
  auto check = [](const Ints& l, const Index& ix) {
    ASSERT_EQ(ix.size(), l.size());
    for (const auto& [v, w] : ix) {
      const size_t at = l.placeOf(w);
      ASSERT_LT(at, l.size()) << "value " << v;
      ASSERT_EQ(l[at], v) << "value " << v;
    }
  };
  std::vector<std::pair<Ints, Index>> held;
  for (int step = 0; step < 300; step++) {
    if (step % 25 == 0) held.emplace_back(list, index);
    const uint64_t mark = list.mark();
    std::vector<int> removed;
    const size_t at = list.empty() ? 0 : rng() % list.size();
    switch (rng() % 5) {
      case 0: {
        const int v = fresh();
        const auto pos = std::lower_bound(list.begin(), list.end(), v);
        list.insert(pos, v);
        break;
      }
      case 1: {
        const size_t n = std::min<size_t>(rng() % 2500, list.size() - at);
        for (size_t i = at; i < at + n; i++) removed.push_back(std::as_const(list)[i]);
        list.erase(list.begin() + static_cast<ptrdiff_t>(at),
                   list.begin() + static_cast<ptrdiff_t>(at + n));
        break;
      }
      case 2:
        // A write keeps every Where, also when it copies a shared chunk.
        if (!list.empty()) list[at] = std::as_const(list)[at];
        list.emplace_back(*used.rbegin() + 1);
        used.insert(*used.rbegin() + 1);
        break;
      default: {
        std::vector<size_t> gone;
        for (size_t i = 0; i < list.size(); i++) {
          if (rng() % 9 == 0) {
            gone.push_back(i);
            removed.push_back(std::as_const(list)[i]);
          }
        }
        std::vector<int> added;
        for (int k = rng() % 2000; k > 0; k--) added.push_back(fresh());
        std::sort(added.begin(), added.end());
        list.patch(gone, std::move(added), std::less<int>());
      }
    }
    for (int v : removed) index.erase(v);
    list.eachRelaid(mark, [&](size_t, Ints::Where w, int v) { index[v] = w; });
    ASSERT_NO_FATAL_FAILURE(check(list, index)) << "step " << step;
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end())) << "step " << step;
    for (auto& [l, ix] : held) ASSERT_NO_FATAL_FAILURE(check(l, ix)) << "step " << step;
  }
}

std::vector<std::string> dumps(const TxList& txs) {
  std::vector<std::string> out;
  for (const Tx& t : txs) out.push_back(ToJson(t).dump());
  return out;
}

class HeldData : public StoreFixture {};

// The desktop's pages hold the Data they show while edits go on: the Data
// they hold must stay exactly what it was, inserts in the middle and
// deletes included, while the new one shares what the edits left alone.
TEST_F(HeldData, StaysWhatItWasThroughLaterEdits) {
  const Id cash = walletWithOperations(9);
  DataPtr held = data();
  ASSERT_EQ(held->Txs.size(), 4096u);
  const std::vector<Tx> copy(held->Txs.begin(), held->Txs.end());
  const std::vector<std::string> before = dumps(held->Txs);

  const Id mid = must(store_->AddTx(executed("expense", "2025-03-04 11:00", 0, cash, "5")));
  ASSERT_TRUE(store_->DeleteTxs({held->Txs[10].ID, held->Txs[2000].ID, held->Txs[4095].ID}));
  ASSERT_TRUE(
      store_->UpdateTx(held->Txs[3000].ID, executed("expense", "2025-03-01 09:00", 0, cash, "3")));
  ASSERT_TRUE(store_->Undo());
  ASSERT_TRUE(store_->Redo());
  std::vector<Id> many;
  for (size_t i = 1000; i < 2600; i++) {
    if (i != 2000) many.push_back(held->Txs[i].ID);  // 2000 is gone already
  }
  ASSERT_TRUE(store_->DeleteTxs(many));

  DataPtr now = data();
  ASSERT_NE(now.get(), held.get());
  EXPECT_TRUE(now->TxByID(mid));
  EXPECT_EQ(now->Txs.size(), 4096u + 1 - 3 - 1599);
  EXPECT_TRUE(dumps(held->Txs) == before) << "the held Data changed";
  ASSERT_EQ(held->Txs.size(), copy.size());
  for (size_t i = 0; i < copy.size(); i++) {
    ASSERT_EQ(ToJson(held->Txs[i]).dump(), ToJson(copy[i]).dump()) << i;
    ASSERT_EQ(held->TxIndex(copy[i].ID), i);
  }
  // An edit at the end copies only the last chunks; the rest is shared.
  must(store_->AddTx(executed("expense", "2025-03-09 10:00", 0, cash, "1")));
  DataPtr next = data();
  size_t shared = 0;
  for (size_t c = 0; c < next->Txs.chunks(); c++) shared += next->Txs.sharesChunk(c);
  EXPECT_GE(shared + 2, next->Txs.chunks());
  EXPECT_EQ(dumps(held->Txs), before);
}

}  // namespace
}  // namespace raru::testing
