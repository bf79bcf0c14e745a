#include "gui/data_retire.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace gui {

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 300ms;

class retirer {
 public:
  void push(raru::DataPtr d) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(d));
    }
    cv_.notify_one();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (cv_.wait(lock, stop, [this] { return !queue_.empty(); })) {
      // Freeing contends with the GUI thread's own allocations: wait until
      // the refresh that let go has painted.
      cv_.wait_for(lock, stop, kSettle, [] { return false; });
      std::vector<raru::DataPtr> batch;
      batch.swap(queue_);
      lock.unlock();
      batch.clear();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<raru::DataPtr> queue_;  // guarded by mu_
  // Last, so that it stops and is joined before the queue goes.
  std::jthread worker_{[this](std::stop_token stop) { run(stop); }};
};

retirer& the() {
  static retirer r;
  return r;
}

}  // namespace

void retire(raru::DataPtr d) {
  // Not the last holder: dropping it costs nothing.
  if (!d || d.use_count() > 1) return;
  the().push(std::move(d));
}

}  // namespace gui
