/*
 * Turns failed sign-ins into waiting times, kept in one table by account and one by address.
 * Nothing here blocks: Wait only answers, and the caller must hold the attempt back and report its
 * outcome through Failed or Succeeded. Time comes in as nowMs, so the calls must share one clock.
 */
#include "server/throttle.h"

#include <algorithm>

namespace skyfold {

namespace {
// Past this many entries the forgotten ones are dropped, so that guessing
// with ever new names cannot grow the tables without end.
constexpr size_t kPruneAt = 10000;
}  // namespace

void SignInThrottle::prune(std::map<std::string, Entry>& m, int64_t nowMs) {
  if (m.size() < kPruneAt) return;
  for (auto it = m.begin(); it != m.end();) {
    bool forgotten =
        it->second.UntilMs <= nowMs && nowMs - it->second.LastMs > rules_.Forget.count();
    it = forgotten ? m.erase(it) : std::next(it);
  }
}

int64_t SignInThrottle::waitIn(std::map<std::string, Entry>& m, const std::string& key,
                               int64_t nowMs) {
  auto it = m.find(key);
  if (it == m.end()) return 0;
  if (nowMs - it->second.LastMs > rules_.Forget.count() && it->second.UntilMs <= nowMs) {
    m.erase(it);
    return 0;
  }
  return std::max<int64_t>(0, it->second.UntilMs - nowMs);
}

int64_t SignInThrottle::Wait(const std::string& account, const std::string& addr, int64_t nowMs) {
  // Both lookups run, and either may erase a forgotten entry, so even Wait changes the tables.
  return std::max(waitIn(accounts_, account, nowMs), waitIn(addrs_, addr, nowMs));
}

void SignInThrottle::count(std::map<std::string, Entry>& m, const std::string& key, int free,
                           int64_t nowMs) {
  prune(m, nowMs);
  Entry& e = m[key];
  if (e.Failures > 0 && nowMs - e.LastMs > rules_.Forget.count()) e = Entry{};
  e.Failures++;
  e.LastMs = nowMs;
  if (e.Failures <= free) return;
  int64_t delay = rules_.FirstDelay.count();
  // With the default rules an account's failure 6 waits 1000 ms and failure 7 waits 2000; failure
  // 16 reaches 1024000 and is cut to 900000. Ending the loop at MaxDelay keeps a long run of
  // failures from overflowing delay.
  for (int i = free + 1; i < e.Failures && delay < rules_.MaxDelay.count(); i++) delay *= 2;
  e.UntilMs = nowMs + std::min<int64_t>(delay, rules_.MaxDelay.count());
}

void SignInThrottle::Failed(const std::string& account, const std::string& addr, int64_t nowMs) {
  count(accounts_, account, rules_.FreeFailures, nowMs);
  count(addrs_, addr, rules_.FreeFailuresPerAddress, nowMs);
}

// The address keeps its count, so one good sign-in does not excuse failures on other accounts.
void SignInThrottle::Succeeded(const std::string& account) { accounts_.erase(account); }

}  // namespace skyfold
