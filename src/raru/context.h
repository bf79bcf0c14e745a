// Context: what a caller hands to every blocking network call so that the
// call can be given up: a stop token (cancellation) and an optional deadline.
// A Context is a small value; copies share the stop state and may be used on
// any thread at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "raru/error.h"

namespace raru {

using Clock = std::chrono::steady_clock;

// The texts of the two ways a Context ends a call.
inline constexpr const char* kCanceledText = "операция отменена";
inline constexpr const char* kDeadlineText = "истекло время ожидания";

class Context {
 public:
  // Never cancelled, no deadline.
  Context() = default;
  explicit Context(std::stop_token stop, std::optional<Clock::time_point> deadline = std::nullopt)
      : stop_(std::move(stop)), deadline_(deadline) {}

  // A context that ends `d` from now, with no way to cancel it.
  static Context Timeout(Clock::duration d) { return Context(std::stop_token{}, Clock::now() + d); }

  // This context with its deadline moved earlier to `t` (a later `t` than the
  // current deadline changes nothing). The stop token is shared.
  Context WithDeadline(Clock::time_point t) const {
    Context c = *this;
    if (!c.deadline_ || t < *c.deadline_) c.deadline_ = t;
    return c;
  }
  Context WithTimeout(Clock::duration d) const { return WithDeadline(Clock::now() + d); }

  const std::stop_token& Stop() const { return stop_; }
  const std::optional<Clock::time_point>& Deadline() const { return deadline_; }

  bool Canceled() const { return stop_.stop_requested(); }
  bool Expired() const { return deadline_ && Clock::now() >= *deadline_; }

  // Success while the context is live; otherwise the error a call ended by
  // it reports: kind Canceled "операция отменена" (cancellation wins when
  // both hold) or kind Deadline "истекло время ожидания".
  Status Err() const {
    if (Canceled()) return Fail(kCanceledText, ErrorKind::Canceled);
    if (Expired()) return Fail(kDeadlineText, ErrorKind::Deadline);
    return {};
  }

  // Blocks the calling thread for `d`, or less when the context ends first.
  // Gives Err() as it stands on waking: success only when the whole pause
  // passed with the context still live.
  Status Sleep(Clock::duration d) const {
    Clock::time_point until = Clock::now() + d;
    if (deadline_ && *deadline_ < until) until = *deadline_;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop_, until, [] { return false; });
    return Err();
  }

 private:
  std::stop_token stop_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace raru
