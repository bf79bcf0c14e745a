// The central bank's daily rates fetched through the real HTTP client from a
// local stand-in for the bank's server.
#include <gtest/gtest.h>

#include <thread>

#include "../raru/cbr_sample.h"
#include "fixture.h"
#include "net/http_client.h"
#include "raru/cbr.h"
#include "raru/dates.h"

namespace {

using namespace std::chrono_literals;
using fixture::answer;
using fixture::Reply;
using raru::Context;
using raru::ErrorKind;

const int64_t kMarch5 = raru::FromCivil(2024, 3, 5);

// There is no trailing slash, because the path that FetchCBR asks for starts with one.
std::string server(const fixture::Server& s) {
  return "http://127.0.0.1:" + std::to_string(s.port());
}

TEST(FetchCBR, ReadsTheBanksDocument) {
  fixture::Server srv([](const fixture::Request&) {
    return Reply{answer(200, "OK", raru::testing::CbrSample(),
                        "Content-Type: application/xml; charset=windows-1251\r\n")};
  });
  net::HttpClient http;
  auto r = raru::FetchCBR(http, Context::Timeout(20s), kMarch5, server(srv));
  ASSERT_TRUE(r) << r.error().Text();
  // An ASSERT, because the indexing below needs the entries to be there.
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0].Code, "USD");
  EXPECT_EQ((*r)[0].BaseAmount, 913336);
  EXPECT_EQ((*r)[2].Code, "JPY");
  EXPECT_EQ((*r)[2].Units, 1000000);
  EXPECT_EQ((*r)[3].Code, "CNY");
  EXPECT_EQ((*r)[3].Units, 100000);
  for (const auto& f : *r) EXPECT_EQ(f.Date, kMarch5);

  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The date goes out as day/month/year: FromCivil(2024, 3, 5) becomes 05/03/2024.
  EXPECT_EQ(seen[0].line(), "GET /scripts/XML_daily.asp?date_req=05/03/2024 HTTP/1.1");
  EXPECT_TRUE(seen[0].has("User-Agent: Mozilla/5.0 Quillmerton-Tern"));
}

TEST(FetchCBR, FailuresOfTheServer) {
  // The date in the request picks the failure: days 1 to 3 each have their own reply, and days 4
  // and 5 fall through to silence.
  fixture::Server srv([](const fixture::Request& r) {
    const std::string line = r.line();
    if (line.find("date_req=01/01/2024") != std::string::npos)
      return Reply{answer(503, "Service Unavailable", "<html>busy</html>")};
    // The Content-Length matches this broken text, so the transfer succeeds and only the XML
    // parser can object.
    if (line.find("date_req=02/01/2024") != std::string::npos)
      return Reply{answer(200, "OK", "<ValCurs><Valute><CharCode>USD</Valute>")};
    // With no length declared and an element repeated until the peer leaves, the size limit has to
    // act on the bytes as they arrive.
    if (line.find("date_req=03/01/2024") != std::string::npos)
      return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<ValCurs>", false,
                   "<Valute><CharCode>USD</CharCode><Nominal>1</Nominal><Value>1</Value></Valute>"};
    return Reply{"", true};  // never answers
  });
  net::HttpClient http;
  auto day = [](int d) { return raru::FromCivil(2024, 1, d); };

  auto bad = raru::FetchCBR(http, Context::Timeout(20s), day(1), server(srv));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "127.0.0.1: HTTP 503");

  auto broken = raru::FetchCBR(http, Context::Timeout(20s), day(2), server(srv));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("неверный XML: ")) << broken.error().Text();

  // A document larger than any answer of the bank is refused, not read on.
  auto huge = raru::FetchCBR(http, Context::Timeout(60s), day(3), server(srv));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Text(),
            "ответ сервера больше " + std::to_string(raru::kCBRMaxBody) + " байт");

  // The handler never answers day 4, so the 300 ms limit is what ends the call.
  auto silent = raru::FetchCBR(http, Context::Timeout(300ms), day(4), server(srv));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().Kind(), ErrorKind::Deadline);

  // Declared before the thread that uses it by reference; the jthread joins in its destructor, so
  // `stop` outlives it. The 200 ms pause lets the request get under way, and as this context has
  // no timeout, the stop request is what ends the wait.
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto canceled = raru::FetchCBR(http, Context(stop.get_token()), day(5), server(srv));
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().Kind(), ErrorKind::Canceled);
}

}  // namespace
