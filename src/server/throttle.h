// Failed sign-ins, counted per account and per address. A few failures are
// free; after them each failure makes the account (or the address) wait
// twice as long as the last before it may try again, up to MaxDelay. A
// success clears the account's count. Not thread-safe: the caller locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace skyfold {

class SignInThrottle {
 public:
  struct Rules {
    int FreeFailures = 5;             // per account
    int FreeFailuresPerAddress = 20;  // per address, over all accounts
    std::chrono::milliseconds FirstDelay{1000};
    std::chrono::milliseconds MaxDelay{15 * 60 * 1000};
    // A count with no failure for this long starts again from nothing.
    std::chrono::milliseconds Forget{60 * 60 * 1000};
  };

  SignInThrottle() = default;
  explicit SignInThrottle(Rules r) : rules_(r) {}

  // Milliseconds until `account` and `addr` may both try again; 0 when they may now.
  int64_t Wait(const std::string& account, const std::string& addr, int64_t nowMs);
  void Failed(const std::string& account, const std::string& addr, int64_t nowMs);
  void Succeeded(const std::string& account);

 private:
  struct Entry {
    int Failures = 0;
    int64_t LastMs = 0;
    int64_t UntilMs = 0;
  };
  void count(std::map<std::string, Entry>& m, const std::string& key, int free, int64_t nowMs);
  int64_t waitIn(std::map<std::string, Entry>& m, const std::string& key, int64_t nowMs);
  void prune(std::map<std::string, Entry>& m, int64_t nowMs);

  Rules rules_;
  std::map<std::string, Entry> accounts_;
  std::map<std::string, Entry> addrs_;
};

}  // namespace skyfold
