// skyfold-server over TLS with a certificate this test makes: the desktop
// client's HTTP and WebSocket transports talk to it when they trust the
// certificate, and refuse the connection when they do not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cloud/client.h"
#include "cloud/events.h"
#include "net/http_client.h"
#include "net/websocket.h"
#include "server/server_process.h"
#include "wire/event.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the server with a certificate made on the spot and connects to it over HTTPS and over a
// secure WebSocket. The fixture makes two certificates, gives one to the server and lets each test
// choose which one its client trusts. The certificate must exist before the server starts, since
// its path is passed on the command line. The last test uses no fixture and starts a server
// without TLS, to compare the start-up line.
std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::TempDir("tls");
    ASSERT_TRUE(testutil::MakeCertificate(dir_, "server"));
    // Made for the same address as the server's certificate but with another key, so a client that
    // trusts it can object only to the key, not to the name.
    ASSERT_TRUE(testutil::MakeCertificate(dir_, "stranger"));
    ASSERT_EQ(testutil::AddUser(dir_ / "data", "ann@example.com", "ann-secret"), 0);
    server_ = std::make_unique<testutil::ServerProcess>(
        dir_ / "data", std::vector<std::string>{"--tls-cert", (dir_ / "server.pem").string(),
                                                "--tls-key", (dir_ / "server.key").string()});
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Takes the file name without its ending; an empty name adds no certificate at all. Each client
  // gets an HttpClient of its own, so trust given to one does not reach another.
  cloud::Client client(const std::string& trusted) {
    net::HttpOptions o;
    o.RequestTimeout = 30s;
    if (!trusted.empty()) o.ExtraCaCertificatesPem.push_back(readText(dir_ / (trusted + ".pem")));
    return cloud::New(server_->Base(), "", cloud::NewClientID(),
                      std::make_shared<net::HttpClient>(std::move(o)));
  }

  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_;
};

TEST_F(Tls, HttpsAndWssWithATrustedCertificate) {
  EXPECT_TRUE(server_->Base().starts_with("https://127.0.0.1:")) << server_->Banner();
  EXPECT_EQ(server_->Banner().find("not encrypted"), std::string::npos);
  auto c = client("server");
  auto who = c.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret");
  ASSERT_TRUE(who) << who.error().Text();
  auto book = c.CreateBook(raru::Context::Timeout(10s), "Шифрованная");
  ASSERT_TRUE(book) << book.error().Text();
  auto snap = c.Snapshot(raru::Context::Timeout(10s), book->ID, 0);
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_EQ(snap->Version, book->Version);

  net::WsOptions wo;
  // The address is derived from the client's base, so an https base has to give a wss address.
  wo.Url = cloud::wsAddress(c.Base, book->ID);
  EXPECT_TRUE(wo.Url.starts_with("wss://")) << wo.Url;
  wo.Headers.emplace_back("Authorization", "Bearer " + c.Token);
  // The WebSocket has its own list of trusted certificates; the one given to the HTTP client does
  // not carry over.
  wo.ExtraCaCertificatesPem.push_back(readText(dir_ / "server.pem"));
  auto ws = net::WebSocket::Connect(raru::Context::Timeout(10s), wo);
  ASSERT_TRUE(ws) << ws.error().Text();
  auto hello = (*ws)->Receive(raru::Context::Timeout(10s));
  ASSERT_TRUE(hello) << hello.error().Text();
  EXPECT_EQ(wire::DecodeEvent(hello->Data), (wire::Event{"hello", book->ID, book->Version, ""}));
}

TEST_F(Tls, AnUntrustedCertificateIsRefused) {
  for (const char* trusted : {"", "stranger"}) {
    SCOPED_TRACE(trusted);
    auto c = client(trusted);
    auto who = c.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret");
    ASSERT_FALSE(who);
    // A refused certificate counts as not reaching the server, so the user is not told that the
    // password was wrong.
    EXPECT_TRUE(cloud::Offline(who.error())) << who.error().Text();
    net::WsOptions wo;
    wo.Url = cloud::wsAddress(c.Base, 0);
    if (*trusted) wo.ExtraCaCertificatesPem.push_back(readText(dir_ / "stranger.pem"));
    EXPECT_FALSE(net::WebSocket::Connect(raru::Context::Timeout(10s), wo));
  }
  // The service is unharmed and still serves a client that trusts it.
  auto good = client("server");
  EXPECT_TRUE(good.Login(raru::Context::Timeout(30s), "ann@example.com", "ann-secret"));
}

// Without a certificate the start-up line says that nothing is encrypted.
TEST(PlainStart, SaysTheTrafficIsNotEncrypted) {
  auto dir = testutil::TempDir("plain");
  // No account was added, so the server has to start on a data folder that does not exist yet.
  testutil::ServerProcess s(dir / "data");
  ASSERT_TRUE(s.Start());
  EXPECT_TRUE(s.Base().starts_with("http://127.0.0.1:"));
  EXPECT_NE(s.Banner().find("not encrypted"), std::string::npos) << s.Banner();
  // Stopped by hand because the destructor would run only after the folder had been removed.
  s.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
