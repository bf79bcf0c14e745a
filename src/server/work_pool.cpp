/*
 * Runs submitted tasks on a fixed set of threads that share one queue. Submit adds at the back and
 * wakes a thread; run takes from the front under mu_ and calls the task with the lock released, so
 * a slow task holds up neither Submit nor the other threads.
 */
#include "server/work_pool.h"

namespace skyfold {

WorkPool::WorkPool(int threads, size_t maxQueued) : maxQueued_(maxQueued) {
  for (int i = 0; i < threads; i++) {
    threads_.emplace_back([this](std::stop_token st) { run(st); });
  }
}

WorkPool::~WorkPool() {
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  threads_.clear();
}

bool WorkPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // Counts waiting tasks only, not those already taken by a thread.
    if (queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkPool::run(std::stop_token st) {
  for (;;) {
    // Declared inside the loop so that a finished task's captures are freed before the next wait.
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, st, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task's failure must not end the thread; the task answers for itself.
    }
  }
}

}  // namespace skyfold
