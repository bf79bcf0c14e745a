// The connection caps of skyfold-server, the real executable: an event
// connection's share of its address's cap is given back when it closes, and
// a connection over the cap on the TLS port, which can be answered only
// after its handshake, holds nothing past the head deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QHostAddress>
#include <QSslSocket>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "cloud/client.h"
#include "cloud/events.h"
#include "hostile/service_watch.h"
#include "net/http_client.h"
#include "net/websocket.h"
#include "server/server_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int openFiles(pid_t pid) {
  std::error_code ec;
  auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
  return ec ? -1 : static_cast<int>(std::distance(it, fs::directory_iterator()));
}

// The status of a book list asked on a connection of its own from 127.0.0.1.
int bookListStatus(int port, const std::string& token) {
  int fd = watch::connectFrom(port, 1);
  if (fd < 0) return -1;
  std::string req = "GET /api/books HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                    "\r\nConnection: close\r\n\r\n";
  watch::sendFor(fd, req, 2s);
  auto [answer, closed] = watch::readUntilClosed(fd, 5s);
  ::close(fd);
  return watch::statusOf(answer);
}

// For each connection, how long after `from` the peer closed it; -1 for one
// still open after `limit`.
std::vector<double> closedAfter(const std::vector<int>& fds, Clock::time_point from,
                                std::chrono::milliseconds limit) {
  std::vector<double> out(fds.size(), -1);
  size_t open = fds.size();
  while (open > 0 && Clock::now() < from + limit) {
    std::vector<pollfd> p;
    for (size_t i = 0; i < fds.size(); i++) {
      if (out[i] < 0) p.push_back(pollfd{fds[i], POLLIN, 0});
    }
    if (::poll(p.data(), p.size(), 20) <= 0) continue;
    for (const auto& q : p) {
      if (!(q.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      if (::recv(q.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
      for (size_t i = 0; i < fds.size(); i++) {
        if (fds[i] == q.fd) out[i] = std::chrono::duration<double>(Clock::now() - from).count();
      }
      open--;
    }
  }
  return out;
}

// Each round fills the cap with event connections, finds it full, closes
// them and finds it free again: a share kept by a closed one would fill the
// cap for good within a round or two.
TEST(ConnCap, EventConnectionsGiveTheirShareBack) {
  constexpr int kCap = 4, kRounds = 3;
  auto dir = testutil::TempDir("capws");
  ASSERT_EQ(testutil::AddUser(dir / "data", "ann@example.com", "ann-secret"), 0);
  testutil::ServerProcess server(dir / "data",
                                 {"--max-connections-per-address", std::to_string(kCap)});
  ASSERT_TRUE(server.Start());
  std::string token, base = server.Base();
  int64_t book = 0;
  {
    // Its own HTTP client, gone (with its connections) at the end of the scope.
    auto c = cloud::New(base, "", cloud::NewClientID());
    ASSERT_TRUE(c.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret"));
    auto b = c.CreateBook(raru::Context::Timeout(10s), "События");
    ASSERT_TRUE(b) << b.error().Text();
    token = c.Token;
    book = b->ID;
  }
  auto waitFree = [&] {
    auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
      if (bookListStatus(server.Port(), token) == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(waitFree());
    // The probe's own connection is let go before the cap is filled.
    std::this_thread::sleep_for(200ms);
    std::vector<std::unique_ptr<net::WebSocket>> held;
    for (int i = 0; i < kCap; i++) {
      net::WsOptions wo;
      wo.Url = cloud::wsAddress(base, i % 2 == 0 ? book : 0);
      wo.Headers.emplace_back("Authorization", "Bearer " + token);
      net::WsConnectFailure why;
      auto ws = net::WebSocket::Connect(raru::Context::Timeout(10s), wo, &why);
      ASSERT_TRUE(ws) << i << ": " << ws.error().Text() << " (HTTP " << why.HttpStatus << ")";
      auto hello = (*ws)->Receive(raru::Context::Timeout(10s));
      ASSERT_TRUE(hello) << hello.error().Text();
      held.push_back(std::move(*ws));
    }
    EXPECT_EQ(bookListStatus(server.Port(), token), 503) << "the event connections fill the cap";
    for (size_t i = 0; i < held.size(); i++) {
      // Both ways of ending: a closing handshake, and a dropped connection.
      if (i % 2 == 0) held[i]->Close(raru::Context::Timeout(5s), 1000);
      held[i].reset();
    }
  }
  EXPECT_TRUE(waitFree());
}

// Over the cap, a TLS client that does its handshake is told 503 and the
// connection ends; silent ones go by the head deadline, those past the
// number that may wait for a handshake at once at the start; afterwards the
// service holds no more files than before.
TEST(ConnCap, OverTheCapOnTlsNothingIsHeld) {
  constexpr int kCap = 2, kHeadSeconds = 3, kSilent = 100, kMayWait = 64;
  auto dir = testutil::TempDir("captls");
  ASSERT_TRUE(testutil::MakeCertificate(dir, "server"));
  ASSERT_EQ(testutil::AddUser(dir / "data", "ann@example.com", "ann-secret"), 0);
  testutil::ServerProcess server(
      dir / "data", {"--tls-cert", (dir / "server.pem").string(), "--tls-key",
                     (dir / "server.key").string(), "--max-connections-per-address",
                     std::to_string(kCap), "--head-timeout", std::to_string(kHeadSeconds)});
  ASSERT_TRUE(server.Start());
  const int port = server.Port();
  std::this_thread::sleep_for(200ms);
  const int filesBefore = openFiles(server.Pid());
  ASSERT_GT(filesBefore, 0);

  // Two connections from 127.0.0.2 that never start their handshake take
  // that address's share until the head deadline.
  std::vector<int> holders;
  for (int i = 0; i < kCap; i++) holders.push_back(watch::connectFrom(port, 2));
  for (int fd : holders) ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(100ms);

  {
    QSslSocket s;
    ASSERT_TRUE(s.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    s.setPeerVerifyMode(QSslSocket::VerifyNone);
    s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    ASSERT_TRUE(s.waitForEncrypted(5000)) << s.errorString().toStdString();
    QByteArray answer;
    auto until = Clock::now() + 4s;
    while (s.state() == QAbstractSocket::ConnectedState && Clock::now() < until) {
      if (s.waitForReadyRead(100)) answer += s.readAll();
    }
    answer += s.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 503 ")) << answer.left(200).toStdString();
    EXPECT_TRUE(answer.contains("Retry-After: ")) << answer.left(200).toStdString();
    EXPECT_NE(s.state(), QAbstractSocket::ConnectedState) << "the refused connection stays open";
  }

  std::vector<int> silent;
  const auto t0 = Clock::now();
  for (int i = 0; i < kSilent; i++) silent.push_back(watch::connectFrom(port, 2));
  for (int fd : silent) ASSERT_GE(fd, 0);
  // A burst of connections may wait for the listening queue a while.
  const double connected = std::chrono::duration<double>(Clock::now() - t0).count();
  auto closed = closedAfter(silent, t0, std::chrono::seconds(kHeadSeconds + 5));
  int atOnce = 0, open = 0;
  for (double t : closed) {
    if (t < 0) open++;
    if (t >= 0 && t < connected + 1) atOnce++;
  }
  EXPECT_EQ(open, 0) << "connections over the cap left open past the head deadline";
  EXPECT_GE(atOnce, kSilent - kMayWait) << "connections past those that may wait";
  for (int fd : silent) ::close(fd);
  auto held = closedAfter(holders, t0, std::chrono::seconds(kHeadSeconds + 3));
  for (double t : held)
    EXPECT_GE(t, 0) << "a silent connection within the cap outlived the deadline";
  for (int fd : holders) ::close(fd);

  // Nothing of them stays with the service, and it serves the next client.
  auto until = Clock::now() + 5s;
  while (openFiles(server.Pid()) > filesBefore && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LE(openFiles(server.Pid()), filesBefore);
  net::HttpOptions o;
  std::ifstream pem(dir / "server.pem");
  o.ExtraCaCertificatesPem.push_back(
      std::string((std::istreambuf_iterator<char>(pem)), std::istreambuf_iterator<char>()));
  auto c = cloud::New(server.Base(), "", cloud::NewClientID(),
                      std::make_shared<net::HttpClient>(std::move(o)));
  auto who = c.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret");
  EXPECT_TRUE(who) << who.error().Text();
  server.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
