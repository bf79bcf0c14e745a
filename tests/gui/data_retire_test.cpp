#include "gui/data_retire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace gui {
namespace {

TEST(retire, TheLastHolderIsFreedSoonAndAHeldOneStaysWithItsHolder) {
  // Written and read here, freed on the retirer's thread: under
  // ThreadSanitizer the hand-over between the two is checked as well.
  auto made = std::make_shared<raru::Data>();
  for (int i = 0; i < 64; ++i) made->Props["Key" + std::to_string(i)] = "1";
  raru::DataPtr last = std::move(made);
  EXPECT_TRUE(last->Prop("Key63"));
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
