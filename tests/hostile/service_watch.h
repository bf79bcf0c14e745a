// What a test of the service under attack watches meanwhile: the service's
// memory (from /proc), and how long a well-behaved client waits for its
// book list. Plus raw connections from a chosen loopback address, so an
// attacker and the well-behaved client can be told apart by address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/client.h"

namespace watch {

using namespace std::chrono_literals;

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
inline int64_t procKiB(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// Lists books again and again on its own connection and keeps how long each
// answer took; also samples the service's resident memory. A second client
// does the same meanwhile against a control: a service nobody attacks. What
// the control waits is what the machine itself costs at that moment (the
// suite runs in parallel, on two cores in CI), so an answer counts as slow
// only when it took 100 ms more than the control's slowest answer around it.
class Probe {
 public:
  using Clock = std::chrono::steady_clock;
  Probe(cloud::Client watched, cloud::Client control, pid_t pid)
      : watched_(std::move(watched)), control_(std::move(control)), pid_(pid) {
    thread_ = std::jthread([this](std::stop_token st) { run(st, watched_, answers_, true); });
    // Any answer will do (the control has no session to give); the time is
    // what counts.
    controlThread_ =
        std::jthread([this](std::stop_token st) { run(st, control_, controlAnswers_, false); });
  }
  ~Probe() { Stop(); }
  void Stop() {
    thread_.request_stop();
    controlThread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (controlThread_.joinable()) controlThread_.join();
  }
  int64_t WorstMs() const {
    std::lock_guard l(mu_);
    return worstMs(answers_);
  }
  int64_t ControlWorstMs() const {
    std::lock_guard l(mu_);
    return worstMs(controlAnswers_);
  }
  int Answers() const {
    std::lock_guard l(mu_);
    return static_cast<int>(answers_.size());
  }
  // Answers that took more than 100 ms beyond the slowest control answer
  // that ran within a quarter second of them.
  int Slow() const {
    std::lock_guard l(mu_);
    int slow = 0;
    for (const auto& a : answers_) {
      if (a.to - a.from > 100ms + machineWait(a)) slow++;
    }
    return slow;
  }
  int Failures() const { return failures_; }
  int64_t PeakMiB() const { return std::max<int64_t>(peakKiB_, procKiB(pid_, "VmHWM")) / 1024; }

 private:
  struct Answer {
    Clock::time_point from, to;
  };
  void run(std::stop_token st, cloud::Client& c, std::vector<Answer>& into, bool watched) {
    while (!st.stop_requested()) {
      auto t0 = Clock::now();
      auto r = c.Books(raru::Context::Timeout(10s));
      auto t1 = Clock::now();
      {
        std::lock_guard l(mu_);
        into.push_back({t0, t1});
      }
      if (watched) {
        if (!r) failures_++;
        int64_t rss = procKiB(pid_, "VmRSS");
        if (rss > peakKiB_) peakKiB_ = rss;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  static int64_t worstMs(const std::vector<Answer>& v) {
    Clock::duration worst{};
    for (const auto& a : v) worst = std::max(worst, a.to - a.from);
    return std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
  }
  // guarded by mu_
  Clock::duration machineWait(const Answer& a) const {
    Clock::duration wait{};
    for (const auto& c : controlAnswers_) {
      if (c.to >= a.from - 250ms && c.from <= a.to + 250ms) wait = std::max(wait, c.to - c.from);
    }
    return wait;
  }

  cloud::Client watched_, control_;
  pid_t pid_;
  mutable std::mutex mu_;
  std::vector<Answer> answers_;         // guarded by mu_
  std::vector<Answer> controlAnswers_;  // guarded by mu_
  std::atomic<int64_t> peakKiB_{0};
  std::atomic<int> failures_{0};
  std::jthread thread_, controlThread_;
};

// A connection to 127.0.0.1:port from 127.0.0.x; -1 when it failed.
inline int connectFrom(int port, uint8_t x) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000000u | x);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends as much of `bytes` as the peer takes within `limit`; gives the count.
inline int64_t sendFor(int fd, const std::string& bytes, std::chrono::milliseconds limit) {
  int64_t off = 0;
  auto until = std::chrono::steady_clock::now() + limit;
  while (off < static_cast<int64_t>(bytes.size()) && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) break;
    ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - static_cast<size_t>(off),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w <= 0) break;
    off += w;
  }
  return off;
}

// Reads until the peer closes or `limit` passes; gives what came and
// whether the peer closed.
inline std::pair<std::string, bool> readUntilClosed(int fd, std::chrono::milliseconds limit) {
  std::string in;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {in, true};
    in.append(buf, static_cast<size_t>(n));
  }
  return {in, false};
}

inline int statusOf(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace watch
