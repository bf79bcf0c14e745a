#include "gui/data_retire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace gui {
namespace {

TEST(retire, TheLastHolderIsFreedSoonAndAHeldOneStaysWithItsHolder) {
  auto last = std::make_shared<const raru::Data>();
  std::weak_ptr<const raru::Data> lastSeen = last;
  auto shared = std::make_shared<const raru::Data>();
  const raru::DataPtr holder = shared;
  std::weak_ptr<const raru::Data> sharedSeen = shared;

  retire(std::move(last));
  retire(std::move(shared));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lastSeen.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(lastSeen.expired());
  EXPECT_FALSE(sharedSeen.expired());
  EXPECT_EQ(holder.use_count(), 1);
}

}  // namespace
}  // namespace gui
