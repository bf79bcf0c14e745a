// The pieces every test server on 127.0.0.1 shares: a listening socket on a
// free port, and reading one request with every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <strings.h>
#include <string>

namespace testnet {

struct Listener {
  int fd = -1;
  int port = 0;
};

// A socket listening on 127.0.0.1 at a port the system picks.
inline Listener ListenLoopback(int backlog) {
  Listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l.fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
  l.port = ntohs(a.sin_port);
  return l;
}

// The value of header `name` in a request head (request line and header
// lines, CRLF separated), matched without regard to case; "" when absent.
inline std::string HeaderOf(const std::string& head, const std::string& name) {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line =
        head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  }
  return "";
}

struct RawRequest {
  std::string Head;  // request line and headers, without the blank line
  std::string Body;  // as long as Content-Length says
};

// Reads one request from `c`, for at most ten seconds and only while
// `stopped` says no; nothing when the peer goes or time runs out first.
inline std::optional<RawRequest> ReadRequest(int c, const std::function<bool()>& stopped) {
  std::string in;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t headEnd = std::string::npos, need = 0;
  while (!stopped() && std::chrono::steady_clock::now() < until) {
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string cl = HeaderOf(in.substr(0, headEnd), "Content-Length");
      need = headEnd + 4 + (cl.empty() ? 0 : std::stoul(cl));
    }
    if (headEnd != std::string::npos && in.size() >= need) {
      return RawRequest{in.substr(0, headEnd), in.substr(headEnd + 4)};
    }
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    in.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace testnet
