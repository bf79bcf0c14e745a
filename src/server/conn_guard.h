// Guards one connection ahead of Qt's HTTP parser, which would otherwise
// buffer any request whole and wait for it for ever. It sees every chunk
// first (peeking, not reading) and refuses before the bytes pile up:
//   - the whole request head must arrive within HeadDeadline of its first
//     byte (of the accept, for a new connection) and be at most
//     MaxHeaderBytes;
//   - each head is judged whole (Judge) before any of its body is let
//     through, and the body may not pause longer than Idle;
//   - between requests the connection may stay quiet for Idle;
//   - only a genuine WebSocket handshake on /api/ws leaves these checks.
// A refusal is answered with a JSON error and the connection closed; Qt's
// parser never sees the refused request.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "server/http_head.h"

class QTcpSocket;

namespace skyfold {

struct FrontLimits {
  int64_t MaxHeaderBytes = 64 * 1024;
  // Bodies: before sign-in (and of the sign-in itself), of other signed-in
  // requests, and of the routes that take a whole book.
  int64_t MaxSmallBody = 16 * 1024;
  int64_t MaxJsonBody = (1ll << 20) + 4096;
  int64_t MaxBookBody = (256ll << 20) + 4096;
  // Whole books being received at once, over all connections.
  int MaxBookUploads = 4;
  std::chrono::milliseconds HeadDeadline{10000};
  std::chrono::milliseconds Idle{60000};
  // Open connections, overall and from one address; beyond them 503.
  int MaxConnections = 512;
  int MaxConnectionsPerAddress = 64;
  // Connections over a cap that get their 503 only after their TLS
  // handshake (HTTP needs it first): at most this many wait for it at once,
  // each at most HeadDeadline; beyond them one is closed at once, unanswered.
  int MaxTlsRefusals = 64;
  // How often event connections are checked for an expired session (an
  // ended session is noticed at once).
  std::chrono::milliseconds SessionCheck{10000};
};

// The open connections, overall and by address. Lives on the event-loop
// thread.
class ConnTable {
 public:
  explicit ConnTable(const FrontLimits& l) : limits_(l) {}
  // Counts a new connection from `addr`; false (and nothing counted) when a
  // cap is reached.
  bool Admit(const std::string& addr);
  void Release(const std::string& addr);
  int Open() const { return total_; }
  // Counts a connection over a cap that waits for its TLS handshake; false
  // (and nothing counted) when MaxTlsRefusals wait already.
  bool StartTlsRefusal();
  void EndTlsRefusal() { tlsRefusals_--; }

 private:
  const FrontLimits& limits_;
  int total_ = 0;
  int tlsRefusals_ = 0;
  std::map<std::string, int> byAddr_;
};

// What the front makes of one complete head.
struct Verdict {
  std::optional<HeadRefusal> Refusal;
  int RetryAfter = 0;     // seconds, for a 503 or 429 refusal
  int64_t Limit = 0;      // the largest body allowed
  bool BookSlot = false;  // the body takes one of the MaxBookUploads slots
};

class ConnGuard : public QObject {
 public:
  using Judge = std::function<Verdict(const Head&)>;
  // `admitted` is the connection table's answer for this connection; when
  // false the guard answers 503 as soon as the connection is usable (at
  // once, or once TLS is up when `awaitEncryption`) and closes it.
  // `releaseSlot` gives back a book slot a Verdict took.
  ConnGuard(QTcpSocket* s, const FrontLimits& limits, ConnTable& table, std::string addr,
            bool admitted, bool awaitEncryption, Judge judge, std::function<void()> releaseSlot);
  ~ConnGuard() override;

  const std::string& Address() const { return addr_; }
  // A reply is being prepared off the event loop: a further request on the
  // connection before it is written is a client's error (see Pipelined).
  // The idle limit does not run meanwhile: the wait is the service's.
  void BeginDeferred();
  void EndDeferred();
  bool Deferred() const { return deferred_ > 0; }

  // The guard of socket `s`, if it has one.
  static ConnGuard* Of(QTcpSocket* s);

  // Writes a whole refusal to the socket itself.
  static void WriteRefusal(QTcpSocket* s, const HeadRefusal& r, int retryAfter);

 private:
  enum class State { Head, Body, Pass, Dead };

  void onReadyRead();
  void feed(std::string_view data);
  bool startBody(std::string_view head);
  void refuse(const HeadRefusal& r, int retryAfter = 0);
  void armHead();
  void armIdle();
  void endBody();
  void endRefusal();

  QTcpSocket* s_;
  const FrontLimits& limits_;
  ConnTable& table_;
  std::string addr_;
  bool counted_ = false;
  bool refusing_ = false;  // counted by StartTlsRefusal
  Judge judge_;
  std::function<void()> releaseSlot_;
  QTimer timer_;
  State state_ = State::Head;
  std::string head_;
  int64_t left_ = 0;
  bool slot_ = false;
  int deferred_ = 0;
  int64_t drained_ = 0;  // bytes dropped after a refusal
};

}  // namespace skyfold
