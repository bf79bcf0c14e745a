// A few threads for work that must not run on the event loop (password
// hashing), with a bounded queue: beyond it new work is refused at once
// rather than left to wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skyfold {

class WorkPool {
 public:
  WorkPool(int threads, size_t maxQueued);
  // Stops the threads after the task each is running; queued tasks are dropped.
  ~WorkPool();

  // Queues `task`; false when the queue is full.
  bool Submit(std::function<void()> task);

 private:
  void run(std::stop_token st);

  const size_t maxQueued_;
  std::mutex mu_;  // guards queue_
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
};

}  // namespace skyfold
