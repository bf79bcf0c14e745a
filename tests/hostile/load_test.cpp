// The service under load: SKYFOLD_LOAD_SECONDS=60 runs 200 clients, ten on
// each of 20 books (20 accounts), that sign in and then add currencies as
// fast as they get answers; scripts/server-load runs it. Prints requests per
// second and the 99th percentile of the edits' answer times, and checks that
// nothing was lost: every book's accepted versions are contiguous and every
// accepted edit is in the book afterwards. Without the variable it is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cloud/client.h"
#include "raru/book.h"
#include "raru/store.h"
#include "server/server_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Loads a real server from one thread per client, then checks the clients' own tallies against
// what the server stored. Accounts and books are made first; each thread then signs in, waits
// until all are in, and posts edits until a common end time. A thread writes its results to its
// own Client record, so the tallies need no lock, and once the threads are joined they are merged
// by book. The merged versions and codes are then compared with a fresh download of each book.
TEST(Load, TwoHundredClientsOnTwentyBooks) {
  const char* env = std::getenv("SKYFOLD_LOAD_SECONDS");
  if (env == nullptr) GTEST_SKIP() << "set SKYFOLD_LOAD_SECONDS to run";
  const auto seconds = std::chrono::seconds(std::atoi(env));
  constexpr int kBooks = 20, kPerBook = 10;
  auto dir = testutil::TempDir("load");
  for (int u = 0; u < kBooks; u++) {
    ASSERT_EQ(testutil::AddUser(dir / "data", "u" + std::to_string(u) + "@example.com", "pw"), 0);
  }
  // All two hundred clients run on this machine, so both connection caps are set well above that
  // number; otherwise a cap could refuse clients and the figures would measure the cap instead of
  // the service.
  testutil::ServerProcess server(
      dir / "data", {"--max-connections-per-address", "1000", "--max-connections", "2000"});
  ASSERT_TRUE(server.Start());

  // One thread's tally. versions and codes grow together, and just for accepted edits, while
  // editUs also takes the time of refused ones, so the printed rate counts answers of both kinds.
  struct Client {
    int book = 0;
    std::vector<int64_t> versions;  // of its accepted edits
    std::vector<std::string> codes;
    std::vector<int64_t> editUs;
    int requests = 0, refused = 0, editsRefused = 0;
  };
  // Sized before the threads start and not resized afterwards, so the reference each thread keeps
  // to its own element stays valid.
  std::vector<Client> clients(kBooks * kPerBook);
  std::vector<int64_t> bookIds(kBooks);
  std::vector<std::string> tokens(kBooks);
  for (int b = 0; b < kBooks; b++) {
    auto c = cloud::New(server.Base(), "", cloud::NewClientID());
    ASSERT_TRUE(
        c.Login(raru::Context::Timeout(60s), "u" + std::to_string(b) + "@example.com", "pw"));
    auto book = c.CreateBook(raru::Context::Timeout(10s), "Книга " + std::to_string(b));
    ASSERT_TRUE(book);
    bookIds[b] = book->ID;
  }

  std::atomic<int> signedIn{0};
  auto t0 = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point editsFrom, until;
  std::mutex startMu;
  {
    // A jthread joins when destroyed, so the end of this scope waits for every client; the code
    // below can then read their records without a lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kBooks * kPerBook; i++) {
      threads.emplace_back([&, i] {
        Client& me = clients[i];
        me.book = i % kBooks;
        auto c = cloud::New(server.Base(), "", cloud::NewClientID());
        // Signing in: a busy service answers 503 with Retry-After.
        for (;;) {
          auto r = c.Login(raru::Context::Timeout(120s),
                           "u" + std::to_string(me.book) + "@example.com", "pw");
          me.requests++;
          if (r) break;
          me.refused++;
          std::this_thread::sleep_for(500ms);
        }
        if (++signedIn == kBooks * kPerBook) {
          std::lock_guard lock(startMu);
          editsFrom = std::chrono::steady_clock::now();
          until = editsFrom + seconds;
        }
        while (signedIn < kBooks * kPerBook) std::this_thread::sleep_for(10ms);
        std::chrono::steady_clock::time_point end;
        {
          std::lock_guard lock(startMu);
          end = until;
        }
        for (int n = 0; std::chrono::steady_clock::now() < end; n++) {
          // The client's index makes the code unique across threads and n makes it unique within
          // one: client 27 works on book 27 % 20 = 7 and sends L27N0, L27N1 and so on. n moves on
          // after a refusal too, so a refused code is not sent again.
          std::string code = "L" + std::to_string(i) + "N" + std::to_string(n);
          raru::Json in = {{"code", code}, {"name", "Валюта " + code}, {"precision", 2}};
          auto s = std::chrono::steady_clock::now();
          auto r = c.Call(raru::Context::Timeout(60s), bookIds[me.book], "POST", "/currencies",
                          in.dump());
          me.editUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - s)
                                  .count());
          me.requests++;
          if (!r) {
            me.editsRefused++;
            continue;
          }
          me.versions.push_back(r->Version);
          me.codes.push_back(code);
        }
      });
    }
  }
  // Taken after the join, so it includes the edits that began before the end time and were
  // answered after it.
  auto editSecs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - editsFrom).count();
  double signInSecs = std::chrono::duration<double>(editsFrom - t0).count();

  std::vector<int64_t> all;
  int requests = 0, refused = 0, editsRefused = 0, edits = 0;
  std::map<int, std::vector<int64_t>> versions;
  std::map<int, std::set<std::string>> codes;
  for (const auto& c : clients) {
    all.insert(all.end(), c.editUs.begin(), c.editUs.end());
    requests += c.requests;
    refused += c.refused;
    editsRefused += c.editsRefused;
    edits += static_cast<int>(c.versions.size());
    versions[c.book].insert(versions[c.book].end(), c.versions.begin(), c.versions.end());
    codes[c.book].insert(c.codes.begin(), c.codes.end());
  }
  std::sort(all.begin(), all.end());
  // Times are in microseconds, hence the division by 1000. With 1000 samples the median is at
  // index 500 and the 99th percentile at index 990; size * 99 / 100 stays below size, so just the
  // empty case needs a guard.
  double p50 = all.empty() ? 0 : all[all.size() / 2] / 1000.0;
  double p99 = all.empty() ? 0 : all[all.size() * 99 / 100] / 1000.0;
  std::printf(
      "[ figures ] %d clients on %d books: sign-in of all %.1f s (%d sign-ins refused as busy); "
      "then %d edits in %.1f s: %.0f requests per second, median %.1f ms, 99th percentile "
      "%.1f ms, %d edits refused\n",
      kBooks * kPerBook, kBooks, signInSecs, refused, edits, editSecs, all.size() / editSecs, p50,
      p99, editsRefused);
  for (int b = 0; b < kBooks; b++) {
    SCOPED_TRACE(b);
    auto& v = versions[b];
    // The clients' lists were joined one after another, so they are in order only after sorting. A
    // number given twice or left out then shows at the first k where v[k] is not k + 2.
    std::sort(v.begin(), v.end());
    // Version 1 is the new book; each accepted edit took the next number.
    for (size_t k = 0; k < v.size(); k++) ASSERT_EQ(v[k], static_cast<int64_t>(k) + 2);
    auto c = cloud::New(server.Base(), "", cloud::NewClientID());
    ASSERT_TRUE(
        c.Login(raru::Context::Timeout(60s), "u" + std::to_string(b) + "@example.com", "pw"));
    auto snap = c.Snapshot(raru::Context::Timeout(60s), bookIds[b], 0);
    ASSERT_TRUE(snap);
    // An edit that was applied although its client got an error would raise the version past the
    // accepted count, and fail here.
    EXPECT_EQ(snap->Version, static_cast<int64_t>(v.size()) + 1);
    auto p = dir / ("check" + std::to_string(b) + ".qmt");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(snap->Bytes.data()),
               static_cast<std::streamsize>(snap->Bytes.size()));
    auto store = raru::Open(p.string(), true);
    ASSERT_TRUE(store);
    std::set<std::string> have;
    for (const auto& cur : (*store)->Current()->Currencies) {
      if (cur.Code.starts_with("L")) have.insert(cur.Code);
    }
    (void)(*store)->Close();
    EXPECT_EQ(have, codes[b]);
  }
  server.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
