// The event channel and the rate download against peers that send too much:
// a message past 64 KiB (whole, in pieces, or only announced), a flood of
// small ones, a bank answer that never ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cloud/events.h"
#include "hostile_peer.h"
#include "net/http_client.h"
#include "raru/cbr.h"
#include "raru/dates.h"
#include "wire/gzip.h"

namespace {

using namespace std::chrono_literals;
using hostile::Answer;
using hostile::Conn;
using hostile::Frame;
using hostile::Head;
using hostile::Request;

constexpr int64_t kMiB = 1 << 20;

// The pad adds one byte to the result for each 'o', so the length can be steered exactly. With
// version 1 and no pad the text is 51 bytes.
std::string event(int64_t version, size_t pad = 0) {
  return R"({"type":"changed","book":3,"version":)" + std::to_string(version) + R"(,"origin":")" +
         std::string(pad, 'o') + R"("})";
}

// An event of exactly `size` bytes.
std::string eventOfSize(size_t size) {
  // Measures the unpadded event and pads the difference: for 65536 that is 65536 - 51 = 65485
  // bytes of origin. `size` must be at least 51, since the unsigned subtraction would wrap below
  // that.
  std::string e = event(1);
  return event(1, size - e.size());
}

// What one listen() call reported through its two callbacks, in the order they came.
struct Heard {
  std::vector<cloud::Event> events;
  std::vector<bool> online;
};

// Runs a single connection for book 3, the book event() names, and returns how it ended. The
// callbacks hold `h` by reference, so it must outlive the call. The default 20 s context keeps a
// stuck connection from hanging the test.
raru::Status listen(const hostile::Peer& peer, Heard& h,
                    raru::Context ctx = raru::Context::Timeout(20s)) {
  auto c = cloud::New(peer.Base(), "tok", "c0ffee");
  return cloud::listenOnce(
      c, ctx, 3, [&](const cloud::Event& e) { h.events.push_back(e); },
      [&](bool on) { h.online.push_back(on); });
}

// Wraps `then` in the part each channel peer shares: the upgrade, then a hello, which therefore
// lands at events[0]. `then` is captured by value because the script runs after ws() has returned.
// The final wait keeps the peer from hanging up first, giving the client up to 3 s to close.
hostile::Script ws(std::function<void(Conn&)> then) {
  return [then](const Request& r, Conn& c) {
    std::string up = hostile::Upgrade(r);
    if (up.empty() || !c.Write(up)) return;
    c.Write(Frame(0x1, R"({"type":"hello"})"));
    then(c);
    c.WaitClosed(3000);
  };
}

TEST(HostileChannel, AMessagePastTheLimitEndsTheConnectionUndelivered) {
  const std::string tooLong = eventOfSize(65537);
  struct Case {
    const char* name;
    std::function<void(Conn&)> send;
  } const cases[] = {
      {"one frame of 65537 bytes", [&](Conn& c) { c.Write(Frame(0x1, tooLong)); }},
      {"66 pieces of 1000 bytes",
       [&](Conn& c) {
         // 65 pieces of 1000 bytes and a last one of 537 make 65537. Only the first carries the
         // text opcode, the rest are continuations, and i == 65 marks the final one. No piece is
         // near the limit alone, so the client has to add them up. A failed write ends the loop.
         for (size_t i = 0;
              i < 66 && c.Write(Frame(i == 0 ? 0x1 : 0x0, tooLong.substr(i * 1000, 1000), i == 65));
              ++i) {
         }
       }},
      {"a frame announcing 2^62 bytes",
       [&](Conn& c) { c.Write(Frame(0x1, tooLong.substr(0, 100), true, int64_t(1) << 62)); }},
      {"a binary frame of 1 MiB", [&](Conn& c) { c.Write(Frame(0x2, std::string(kMiB, 'b'))); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    hostile::Peer peer(ws(tc.send));
    Heard h;
    auto start = std::chrono::steady_clock::now();
    auto r = listen(peer, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "127.0.0.1: сообщение больше 65536 байт");
    EXPECT_FALSE(cloud::IsSession(r.error()));
    // Half of listen()'s 20 s, so an ending by timeout cannot pass for a refusal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Only the hello came through; nothing of the long message did.
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].Type, "hello");
    EXPECT_EQ(h.online, std::vector<bool>{true});
    EXPECT_LE(peer.Sent(), 2 * kMiB);
  }
}

TEST(HostileChannel, AMessageOfExactlyTheLimitArrives) {
  const std::string full = eventOfSize(65536);
  hostile::Peer peer(ws([&](Conn& c) {
    c.Write(Frame(0x1, full));
    // The close ends listenOnce, which reports even this as an error, hence the ASSERT_FALSE
    // below.
    c.Write(hostile::CloseFrame(1000));
  }));
  Heard h;
  auto r = listen(peer, h);
  ASSERT_FALSE(r);
  ASSERT_EQ(h.events.size(), 2u);
  EXPECT_EQ(h.events[1].Origin.size(), 65536 - event(1).size());
}

// Twenty thousand small messages as fast as the socket takes them, then a
// close: each one arrives once, in order, and the connection ends cleanly.
TEST(HostileChannel, AFloodOfSmallMessagesIsDeliveredInOrder) {
  constexpr int kCount = 20000;
  hostile::Peer peer(ws([](Conn& c) {
    std::string batch;
    for (int i = 1; i <= kCount; ++i) {
      batch += Frame(0x1, event(i));
      // 20000 is a multiple of 500, so the last batch goes out inside the loop; with another count
      // the remainder would never be sent.
      if (i % 500 == 0) {
        if (!c.Write(batch)) return;
        batch.clear();
      }
    }
    // Junk in between is skipped without ending anything.
    c.Write(Frame(0x1, "not json") + Frame(0x1, R"({"type":"changed","book":"3"})") +
            Frame(0x9, "ping") + hostile::CloseFrame(4001));
  }));
  Heard h;
  auto start = std::chrono::steady_clock::now();
  auto r = listen(peer, h);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(cloud::IsSession(r.error())) << r.error().Text();
  // The extra one is the hello at index 0, so events[i] should carry version i. This has to be an
  // ASSERT, as the loop below indexes up to kCount.
  ASSERT_EQ(h.events.size(), size_t(kCount) + 1);
  bool ordered = true;
  for (int i = 1; i <= kCount; ++i) ordered = ordered && h.events[i].Version == i;
  EXPECT_TRUE(ordered);
  EXPECT_LT(took, 15s);
  std::printf("[ figures ] %d events in %.0f ms (%.0f per second)\n", kCount,
              std::chrono::duration<double, std::milli>(took).count(),
              kCount / std::chrono::duration<double>(took).count());
}

// The bank, misbehaving. FetchCBR takes 4 MiB at most and says so.
TEST(HostileRates, AnEndlessOrEnormousAnswerIsRefusedNearTheLimit) {
  const std::string tooLarge =
      "ответ сервера больше " + std::to_string(raru::kCBRMaxBody) + " байт";
  const std::string valute =
      "<Valute><CharCode>USD</CharCode><Nominal>1</Nominal><Value>90,1</Value></Valute>";
  // Half a gigabyte of valid-looking XML in about half a megabyte.
  const std::string bomb = hostile::GzipRepeated(valute, 512 * kMiB);
  // `want` is the whole error text, or its start when it ends in "*"; it must not be empty,
  // because the check reads its last character. `maxSent` bounds what the peer got rid of,
  // including bytes that sat in socket buffers and were never read.
  struct Case {
    const char* name;
    hostile::Script peer;
    std::string want;
    int64_t maxSent;
  } const cases[] = {
      {"endless chunked document",
       [&](const Request&, Conn& c) {
         if (!c.Write(Head("200 OK", {"Transfer-Encoding: chunked"}) + hostile::Chunk("<ValCurs>")))
           return;
         std::string chunk;
         for (int i = 0; i < 100; ++i) chunk += valute;
         // Each chunk holds 100 copies of the 80-byte element, 8000 bytes, and up to 1 GiB is
         // offered, so only the client's own limit ends the download early.
         c.Stream(hostile::Chunk(chunk), 1024 * kMiB);
       },
       tooLarge, raru::kCBRMaxBody + hostile::kSocketSlack},
      {"a declared 16 GiB",
       [&](const Request&, Conn& c) {
         if (!c.Write(Head("200 OK", {"Content-Length: 17179869184"}))) return;
         c.Stream(valute, 1024 * kMiB);
       },
       tooLarge, raru::kCBRMaxBody + hostile::kSocketSlack},
      {"no length, never closes",
       [&](const Request&, Conn& c) {
         // With neither a length nor chunking the body lasts until the connection closes, so
         // nothing in the head warns of its size.
         if (!c.Write(Head("200 OK", {"Connection: close"}))) return;
         c.Stream(std::string(64 * 1024, ' '), 1024 * kMiB);
       },
       tooLarge, raru::kCBRMaxBody + hostile::kSocketSlack},
      {"gzip bomb not asked for: taken as bytes, not XML",
       [&](const Request&, Conn& c) {
         c.Write(Answer("200 OK", bomb, {"Content-Encoding: gzip"}));
         c.WaitClosed(2000);
       },
       "неверный XML: *", 4 * kMiB},
      {"endless error page",
       [&](const Request&, Conn& c) {
         if (!c.Write(Head("503 Service Unavailable", {"Transfer-Encoding: chunked"}))) return;
         // The bound here is the socket slack alone, without the 4 MiB: the status decides the
         // outcome and the page is not worth downloading.
         c.Stream(hostile::Chunk(std::string(8192, 'e')), 1024 * kMiB);
       },
       "127.0.0.1: HTTP 503", hostile::kSocketSlack},
  };
  // Keeps the compressed bytes under the body limit; otherwise the bomb would be refused for its
  // size and the XML case would not be tried.
  ASSERT_LT(bomb.size(), 4u * kMiB);
  net::HttpClient http;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    hostile::Peer peer(tc.peer);
    auto start = std::chrono::steady_clock::now();
    auto r =
        raru::FetchCBR(http, raru::Context::Timeout(30s), raru::FromCivil(2024, 3, 5), peer.Base());
    ASSERT_FALSE(r);
    const std::string& got = r.error().Text();
    if (tc.want.back() == '*') {
      EXPECT_TRUE(got.starts_with(tc.want.substr(0, tc.want.size() - 1))) << got;
    } else {
      EXPECT_EQ(got, tc.want);
    }
    // Shorter than the 30 s context, so running out of time does not count as a refusal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_LE(peer.Sent(), tc.maxSent);
    // A refused answer is not asked for again.
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].Header("Accept-Encoding"), "identity");
  }
}

}  // namespace
