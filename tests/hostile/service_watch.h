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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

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

// Lists books again and again on its own connection and keeps the slowest
// answer; also samples the service's resident memory.
class Probe {
 public:
  Probe(cloud::Client c, pid_t pid) : client_(std::move(c)), pid_(pid) {
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = client_.Books(raru::Context::Timeout(10s));
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        if (!r) failures_++;
        answers_++;
        if (us > worstUs_) worstUs_ = us;
        if (us > 100000) slow_++;
        int64_t rss = procKiB(pid_, "VmRSS");
        if (rss > peakKiB_) peakKiB_ = rss;
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~Probe() { Stop(); }
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  int64_t WorstMs() const { return worstUs_ / 1000; }
  int Answers() const { return answers_; }
  // Answers that took more than 100 ms.
  int Slow() const { return slow_; }
  int Failures() const { return failures_; }
  int64_t PeakMiB() const { return std::max<int64_t>(peakKiB_, procKiB(pid_, "VmHWM")) / 1024; }

 private:
  cloud::Client client_;
  pid_t pid_;
  std::atomic<int64_t> worstUs_{0};
  std::atomic<int64_t> peakKiB_{0};
  std::atomic<int> answers_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> slow_{0};
  std::jthread thread_;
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
