// Lists and books shared across threads the way the desktop shares them: a
// page's refresh reads the Data it was handed while the Store patches the
// next one, and the last holder lets go of it on yet another thread. Run
// under ThreadSanitizer (./test --tsan), these show any hand-over the share
// counts fail to order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "raru/inputs.h"
#include "store_fixture.h"

namespace raru::testing {
namespace {

// A queue between threads; Take() gives nothing once it is closed and empty.
template <class T>
class Channel {
 public:
  void Put(T v) {
    {
      std::lock_guard l(mu_);
      items_.push_back(std::move(v));
    }
    cv_.notify_one();
  }
  void Close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  std::optional<T> Take() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

using Ints = ChunkedList<int64_t>;

uint64_t sumOf(const Ints& l) {
  uint64_t s = 0, i = 0;
  for (int64_t x : l) s += static_cast<uint64_t>(x) * (++i);
  return s;
}

// One thread edits its list and hands out copies; readers check each copy
// against the sum taken when it was handed out, write into it (which must
// copy the shared chunk, not change the writer's) and pass it on; another
// thread drops them. The writer's next edit then often finds itself the
// only holder of a chunk again and writes it in place.
TEST(SharedList, CopiesHandedToOtherThreadsStayWhatTheyWere) {
  std::vector<int64_t> start(6 * Ints::kMax);
  for (size_t i = 0; i < start.size(); i++) start[i] = static_cast<int64_t>(i);
  Ints mine(std::move(start));

  struct Copy {
    Ints list;
    uint64_t sum;
  };
  Channel<Copy> toReaders;
  Channel<Ints> toDropper;
  std::atomic<int> changed{0}, writesLost{0};
  auto reader = [&] {
    while (auto c = toReaders.Take()) {
      if (sumOf(c->list) != c->sum) changed++;
      const size_t at = c->list.size() / 2;
      const int64_t was = std::as_const(c->list)[at];
      c->list[at] = was + 1;
      if (std::as_const(c->list)[at] != was + 1) writesLost++;
      toDropper.Put(std::move(c->list));
    }
  };
  std::thread r1(reader), r2(reader);
  std::thread dropper([&] {
    while (auto l = toDropper.Take()) {
    }
  });

  constexpr int kSteps = 400;
  for (int step = 0; step < kSteps; step++) {
    const size_t at = (static_cast<size_t>(step) * 977) % mine.size();
    mine[at] += 3;
    if (step % 7 == 0) mine.insert(mine.begin() + static_cast<ptrdiff_t>(at), step);
    if (step % 11 == 0) mine.erase(mine.begin() + static_cast<ptrdiff_t>(at));
    toReaders.Put(Copy{mine, sumOf(mine)});
  }
  toReaders.Close();
  r1.join();
  r2.join();
  toDropper.Close();
  dropper.join();
  EXPECT_EQ(changed.load(), 0) << "a copy changed while another thread read it";
  EXPECT_EQ(writesLost.load(), 0);
  for (size_t c = 0; c < mine.chunks(); c++) EXPECT_FALSE(mine.sharesChunk(c));
}

class SharedData : public StoreFixture {};

uint64_t fingerprint(const Data& d) {
  uint64_t s = d.Accounts.size() * 1000003;
  for (const Tx& t : d.Txs) {
    s = s * 31 + static_cast<uint64_t>(t.ID);
    s = s * 31 + static_cast<uint64_t>(t.DateTime);
    s = s * 31 + static_cast<uint64_t>(t.ExpAmt.value_or(0));
    s = s * 31 + static_cast<uint64_t>(t.ExpBal.value_or(0));
    if (d.TxIndex(t.ID) == std::nullopt) s += 1;
  }
  return s;
}

// The Store edits on one thread as the desktop's window does; each Data it
// publishes goes to a reader thread (a page's refresh) and from there to a
// thread that lets go of it (the retirer). A Data nobody else holds is
// patched where it lies, so the Store's next edit may write the very Data
// a page finished reading a moment before on another thread.
TEST_F(SharedData, EditsLeaveEveryDataOtherThreadsHoldAsItWas) {
  const Id cash = walletWithOperations(8);  // 2048 operations: a few chunks
  ASSERT_FALSE(HasFailure());

  struct Held {
    DataPtr d;
    uint64_t print;
  };
  Channel<Held> toPages;
  Channel<DataPtr> toRetirer;
  std::atomic<int> changed{0};
  auto page = [&] {
    while (auto h = toPages.Take()) {
      if (fingerprint(*h->d) != h->print) changed++;
      toRetirer.Put(std::move(h->d));
    }
  };
  std::thread p1(page), p2(page);
  // Counted without ordering anything, so that waiting on it hides nothing
  // from ThreadSanitizer.
  std::atomic<int> dropped{0};
  std::thread retirer([&] {
    while (auto d = toRetirer.Take()) {
      d.reset();
      dropped.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::vector<Id> added;
  const Data* last = nullptr;
  int inPlace = 0;
  for (int step = 0; step < 60; step++) {
    // Every other edit comes once the pages have let go of the last Data,
    // which the Store then patches where it lies; the others copy it while
    // a page may still be reading it.
    if (step % 2 == 0) {
      while (dropped.load(std::memory_order_relaxed) < step) std::this_thread::yield();
    }
    const std::string when = "2025-03-0" + std::to_string(1 + step % 8) + " 11:00";
    switch (step % 4) {
      case 0:
        added.push_back(must(store_->AddTx(executed("expense", when.c_str(), 0, cash, "2"))));
        break;
      case 1:
        ASSERT_TRUE(store_->UpdateTx(added.back(), executed("expense", when.c_str(), 0, cash, "7")));
        break;
      case 2:
        ASSERT_TRUE(store_->Undo());
        break;
      case 3:
        ASSERT_TRUE(store_->Redo());
        break;
    }
    DataPtr d = data();
    if (d.get() == last) inPlace++;
    last = d.get();
    const uint64_t print = fingerprint(*d);
    toPages.Put(Held{std::move(d), print});
  }
  toPages.Close();
  p1.join();
  p2.join();
  toRetirer.Close();
  retirer.join();
  EXPECT_EQ(changed.load(), 0) << "a Data changed while a page read it";
  EXPECT_GE(inPlace, 30) << "the edits after the pages let go copied the Data";
  EXPECT_EQ(data()->Txs.size(), 2048u + 15);
}

}  // namespace
}  // namespace raru::testing
