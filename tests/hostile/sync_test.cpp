// Synchronisation of a cloud book against a service that lies. Whatever it
// answers, the replica's book file changes only through a good download, and
// the journal only through an answer that settles an operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cloud/book.h"
#include "cloud/replica.h"
#include "hostile_peer.h"
#include "raru/book.h"
#include "raru/inputs.h"
#include "wire/gzip.h"

namespace {

using namespace std::chrono_literals;
using hostile::Answer;
using hostile::Conn;
using hostile::Head;
using hostile::Request;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, because the stream iterator is then at
// its end from the start. Comparisons built on this therefore treat missing and empty files alike.
std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Dir {
 public:
  Dir() {
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer; `t` holds the real directory name afterwards.
    std::string t = (fs::temp_directory_path() / "qmt-hostile-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~Dir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a removal that fails is passed
    // over.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Makes a real book file in `dir` through raru::Create and returns its bytes, so the tests serve
// and place genuine content. The file itself stays in `dir` until the owning Dir goes.
raru::Blob bookBytes(const fs::path& dir, const std::string& name) {
  auto p = dir / name;
  auto s = raru::Create(p.string());
  if (!s) throw std::runtime_error(s.error().Text());
  std::string b = readAll(p);
  return raru::Blob(b.begin(), b.end());
}

// The three files of a replica, as bytes.
struct Files {
  std::string book, journal, meta;
  bool operator==(const Files&) const = default;
};
// The journal and the metadata have fixed names beside the book file, so a directory holds one
// replica. A file with content that appears or vanishes shows up as a difference, since a missing
// one reads as empty.
Files filesOf(const fs::path& book) {
  return {readAll(book), readAll(book.parent_path() / "journal.json"),
          readAll(book.parent_path() / "book.json")};
}

struct Replica {
  Dir dir;
  fs::path path;
  explicit Replica(const std::string& server) {
    path = dir.Path() / "acc" / "3" / "Книга.qmt";
    // The last number is the version the replica starts from: the tests expect 5 to stay after a
    // failed download, and 6 after an edit answered with X-Book-Version: 6.
    auto s = cloud::Place(path, bookBytes(dir.Path(), "fresh.qmt"),
                          cloud::Meta{server, "ann@example.com", 3, "Книга", 5});
    if (!s) throw std::runtime_error(s.error().Text());
  }
};

hostile::Script snapshotAnswer(std::string raw) {
  // `raw` is captured by copy, since the script is called long after this function has returned.
  // Requests for anything but a snapshot get a 404.
  return [raw](const Request& r, Conn& c) {
    if (r.Target.find("/snapshot") == std::string::npos) {
      c.Write(Answer("404 Not Found", R"({"error":"нет"})"));
      return;
    }
    c.Write(raw);
    c.WaitClosed(2000);
  };
}

TEST(HostileSync, ABadDownloadLeavesTheReplicaByteForByte) {
  Dir scratch;
  raru::Blob other = bookBytes(scratch.Path(), "other.qmt");
  std::string otherBytes(other.begin(), other.end());
  auto gz = wire::GzipEncode(otherBytes);
  ASSERT_TRUE(gz);
  // 64 << 20 is 67108864 bytes of one letter, which gzip shrinks to a small fraction of that.
  std::string bomb = *wire::GzipEncode(std::string(64 << 20, 'Q'));

  struct Case {
    const char* name;
    std::string raw;
    // An empty `want` accepts whatever text comes, as starts_with("") is true; the separate check
    // that the text is not empty still applies to those cases.
    std::string want;  // start of the error text
  } const cases[] = {
      {"cut short", Head("200 OK", {"ETag: \"9\"", "Content-Length: 999999"}) + otherBytes,
       "нет связи с сервером Skyfold: 127.0.0.1: "},
      {"gzip label on plain bytes",
       Answer("200 OK", otherBytes, {"ETag: \"9\"", "Content-Encoding: gzip"}),
       "нет связи с сервером Skyfold: неверные данные gzip: "},
      {"gzip cut mid-stream",
       Answer("200 OK", gz->substr(0, gz->size() - 20), {"ETag: \"9\"", "Content-Encoding: gzip"}),
       "нет связи с сервером Skyfold: неверные данные gzip: "},
      {"64 MiB of one letter, gzipped",
       Answer("200 OK", bomb, {"ETag: \"9\"", "Content-Encoding: gzip"}), ""},
      {"HTML where a book should be", Answer("200 OK", "<html>ok</html>", {"ETag: \"9\""}), ""},
      {"a book file cut in half",
       Answer("200 OK", otherBytes.substr(0, otherBytes.size() / 2), {"ETag: \"9\""}), ""},
      {"server error with a huge body",
       Head("503 Service Unavailable", {"Content-Length: 104857600"}) + std::string(1 << 20, 'x'),
       "сервер ответил 503 Service Unavailable"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    hostile::Peer peer(snapshotAnswer(tc.raw));
    // The peer has to exist first, because the replica's metadata records its address. Both are
    // made anew for each case, so no state carries over.
    Replica rep(peer.Base());
    auto book = cloud::OpenBook(rep.path.string(), false, cloud::New(peer.Base(), "tok", "c0ffee"));
    ASSERT_TRUE(book) << book.error().Text();
    // Taken after OpenBook, so that the later comparison covers what Sync does and nothing that
    // opening may have written.
    Files before = filesOf(rep.path);
    auto r = (*book)->Sync(raru::Context::Timeout(30s));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(tc.want)) << r.error().Text();
    EXPECT_FALSE(r.error().Text().empty());
    EXPECT_TRUE(filesOf(rep.path) == before);
    // The version stays at 5 even where the answer carried ETag "9": a refused download must not
    // move it.
    EXPECT_EQ((*book)->Meta().Version, 5);
    EXPECT_TRUE((*book)->NeedsRefresh());
    // The book still works after the failure.
    bool read = false;
    // The flag shows that the callback really ran, which a successful status alone would not
    // prove.
    EXPECT_TRUE((*book)->Read([&](const raru::DataPtr&) {
      read = true;
      return raru::Status{};
    }));
    EXPECT_TRUE(read);
  }
}

// Answers to a creating edit whose "id" cannot be trusted: the record is
// marked as having no server id, the replica is not touched, and the next
// download is forced (here refused, so nothing is replaced).
TEST(HostileSync, AnIdOfTheWrongTypeMarksTheRecordUnknown) {
  // 9223372036854775808 is 2^63, one more than an int64 can hold. 12.0 equals a whole number but
  // is written as a fraction, and that is enough for it to be distrusted.
  const std::pair<const char*, std::string> answers[] = {
      {"text", R"({"id":"12"})"},
      {"fraction", R"({"id":12.0})"},
      {"negative", R"({"id":-12})"},
      {"zero", R"({"id":0})"},
      {"past int64", R"({"id":9223372036854775808})"},
      {"past uint64", R"({"id":123456789012345678901234567890})"},
      {"missing", R"({"ok":true})"},
      {"not JSON", R"(id=12)"},
      {"array", R"([12])"},
  };
  for (const auto& [name, body] : answers) {
    SCOPED_TRACE(name);
    std::string answer = body;
    // The POST succeeds with version 6 and a bad id, while other requests get a 503 saying
    // "занято". Finding that text in Sync's error shows that the failure came from the request
    // after the edit, not from the edit's own answer.
    hostile::Peer peer([answer](const Request& r, Conn& c) {
      if (r.Method == "POST") {
        c.Write(Answer("200 OK", answer, {"X-Book-Version: 6"}));
      } else {
        c.Write(Answer("503 Service Unavailable", R"({"error":"занято"})"));
      }
      c.WaitClosed(2000);
    });
    Replica rep(peer.Base());
    auto book = cloud::OpenBook(rep.path.string(), false, cloud::New(peer.Base(), "tok", "c0ffee"));
    ASSERT_TRUE(book) << book.error().Text();
    auto cur = (*book)->AddCurrency({"KZT", "Тенге", 2});
    ASSERT_TRUE(cur) << cur.error().Text();
    // Read after the local edit, so that only changes made by Sync can count.
    std::string replicaBefore = readAll(rep.path);

    auto r = (*book)->Sync(raru::Context::Timeout(30s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "занято");
    auto j = (*book)->JournalCopy();
    // The service answered 200, so the edit is settled and leaves the journal even though its id
    // is unusable. The local id keeps an entry of -1 in its place.
    EXPECT_TRUE(j.Ops.empty());
    EXPECT_EQ(j.Created["currency"][*cur], -1);
    EXPECT_TRUE((*book)->NeedsRefresh());
    EXPECT_EQ((*book)->Meta().Version, 6);
    EXPECT_EQ(readAll(rep.path), replicaBefore);
    // What is on disk agrees with what the book holds.
    auto onDisk = cloud::loadJournal(rep.path);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->Created, j.Created);
  }
}

// An edit whose answer is lost stays first in the journal, the replica is
// untouched, and the next Sync asks before sending it again.
TEST(HostileSync, AnEditAnswerCutShortKeepsTheEdit) {
  // Declared before the peer, whose handler holds a reference to it, so that it is destroyed after
  // the peer.
  std::atomic<int> posts{0};
  hostile::Peer peer([&](const Request& r, Conn& c) {
    if (r.Method == "POST") {
      ++posts;
      // Only 6 of the promised 4096 bytes are sent, yet the status and the new version have
      // already arrived. A client that trusted the headers alone would take the edit as settled.
      c.Write(Head("200 OK", {"Content-Length: 4096", "X-Book-Version: 6"}) + R"({"id":)");
    } else {
      c.Write(Answer("503 Service Unavailable", ""));
    }
  });
  Replica rep(peer.Base());
  auto book = cloud::OpenBook(rep.path.string(), false, cloud::New(peer.Base(), "tok", "c0ffee"));
  ASSERT_TRUE(book) << book.error().Text();
  ASSERT_TRUE((*book)->AddCurrency({"KZT", "Тенге", 2}));
  auto opsBefore = (*book)->JournalCopy().Ops;
  std::string replicaBefore = readAll(rep.path);
  std::string metaBefore = readAll(rep.path.parent_path() / "book.json");

  auto r = (*book)->Sync(raru::Context::Timeout(30s));
  ASSERT_FALSE(r);
  EXPECT_TRUE(cloud::Offline(r.error()));
  EXPECT_TRUE(r.error().Text().starts_with("нет связи с сервером Skyfold: ")) << r.error().Text();
  EXPECT_EQ((*book)->JournalCopy().Ops, opsBefore);
  // The journal on disk must agree with the one in memory, or a restart would lose the edit.
  EXPECT_EQ(cloud::loadJournal(rep.path)->Ops, opsBefore);
  EXPECT_EQ(readAll(rep.path), replicaBefore);
  // The metadata must not take version 6 from the cut answer.
  EXPECT_EQ(readAll(rep.path.parent_path() / "book.json"), metaBefore);
  EXPECT_EQ((*book)->Status().Pending, 1);

  // The second Sync asks for the book list first (refused here): the edit is
  // not sent twice on a guess.
  auto again = (*book)->Sync(raru::Context::Timeout(30s));
  ASSERT_FALSE(again);
  EXPECT_EQ(posts.load(), 1);
  EXPECT_EQ((*book)->JournalCopy().Ops, opsBefore);
}

}  // namespace
