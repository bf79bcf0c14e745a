// Every account and book call of the client against the reference service
// started on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "cloud/client.h"
#include "raru/book.h"
#include "raru/db.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "server/server_process.h"

namespace {

namespace fs = std::filesystem;

// Each request gets a fresh 30-second limit, so a stuck service fails the test instead of hanging
// it, and slow earlier calls do not eat into later ones.
raru::Context ctx() { return raru::Context::Timeout(std::chrono::seconds(30)); }

// Gives each test its own service, data folder and single registered user, so book lists start out
// empty.
class AgainstService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::TempDir("svc");
    // The user is added to the data folder before the service starts on it. The address has
    // capitals here, while the tests sign in with lower case.
    ASSERT_EQ(testutil::AddUser(dir_, "Ann@Example.com", "секрет 1"), 0);
    server_ = std::make_unique<testutil::ServerProcess>(dir_);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // The server object goes first, so the folder is not deleted while the service may still be
    // using it.
    server_.reset();
    fs::remove_all(dir_);
  }
  // Starts without a token and lets Login fill it in. The address comes back as registered, not as
  // typed. EXPECT is used because ASSERT cannot be used in a function that returns a value, so a
  // client is returned even after a failed login.
  cloud::Client signedIn() {
    auto c = cloud::New(server_->Base(), "", cloud::NewClientID());
    auto email = c.Login(ctx(), "ann@example.com", "секрет 1");
    EXPECT_TRUE(email) << (email ? "" : email.error().Text());
    if (email) {
      EXPECT_EQ(*email, "Ann@Example.com");
    }
    return c;
  }
  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_;
};

TEST_F(AgainstService, LoginRefusalShowsServiceWords) {
  auto c = cloud::New(server_->Base(), "", "");
  auto r = c.Login(ctx(), "ann@example.com", "wrong");
  ASSERT_FALSE(r);
  // A wrong password is a 401 too, but it must not be taken for an ended session; the two need
  // different reactions.
  EXPECT_FALSE(cloud::IsSession(r.error()));
  EXPECT_EQ(cloud::StatusOf(r.error()), 401);
  EXPECT_FALSE(r.error().Text().empty());
  EXPECT_TRUE(c.Token.empty());
  // An unknown address gets the same status as a wrong password.
  r = c.Login(ctx(), "nobody@example.com", "секрет 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(cloud::StatusOf(r.error()), 401);
}

TEST_F(AgainstService, BooksCreateImportSnapshotRoundTrip) {
  auto c = signedIn();
  auto none = c.Books(ctx());
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  auto created = c.CreateBook(ctx(), "Семья");
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->Name, "Семья");
  EXPECT_GT(created->Version, 0);
  EXPECT_GT(created->Size, 0);

  // The empty book from the server is a real book file; import it back.
  auto empty = c.Snapshot(ctx(), created->ID, 0);
  ASSERT_TRUE(empty) << empty.error().Text();
  ASSERT_EQ(static_cast<int64_t>(empty->Bytes.size()), created->Size);
  EXPECT_EQ(empty->Version, created->Version);
  raru::Blob file = empty->Bytes;
  file[100] ^= 0;  // same bytes, own copy

  auto imported = c.ImportBook(ctx(), "Мой бюджет 2024", file);
  ASSERT_TRUE(imported) << imported.error().Text();
  EXPECT_EQ(imported->Name, "Мой бюджет 2024");
  // Importing makes a separate book even though the bytes equal those of an existing one.
  EXPECT_NE(imported->ID, created->ID);

  auto down = c.Snapshot(ctx(), imported->ID, 0);
  ASSERT_TRUE(down) << down.error().Text();
  EXPECT_EQ(down->Bytes, file);
  EXPECT_EQ(down->Version, imported->Version);

  // Passing the version already held returns empty bytes and the same version, which tells the
  // client that its copy is current.
  auto again = c.Snapshot(ctx(), imported->ID, down->Version);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(again->Bytes.empty());
  EXPECT_EQ(again->Version, down->Version);

  auto list = c.Books(ctx());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Name, "Мой бюджет 2024");
}

// A book made on this computer goes up and comes down byte for byte.
TEST_F(AgainstService, ImportedLocalBookComesBackByteIdentical) {
  auto c = signedIn();
  fs::path local = dir_ / "local.qmt";
  ASSERT_TRUE(raru::Create(local.string()));
  {
    // The inner scope lets go of the store before the file is read below.
    auto st = raru::Open(local.string(), false);
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->AddCurrency({"USD", "Доллары", 2}));
  }
  std::ifstream in(local, std::ios::binary);
  raru::Blob bytes((std::istreambuf_iterator<char>(in)), {});
  auto imported = c.ImportBook(ctx(), "С компьютера", bytes);
  ASSERT_TRUE(imported) << imported.error().Text();
  auto down = c.Snapshot(ctx(), imported->ID, 0);
  ASSERT_TRUE(down) << down.error().Text();
  EXPECT_TRUE(down->Bytes == bytes);
  EXPECT_EQ(down->Version, imported->Version);
}

// A book that arrives in WAL mode keeps the service's edits in its -wal file
// for a while; the download must hold them all the same.
TEST_F(AgainstService, SnapshotOfAWalBookHoldsEveryEdit) {
  auto c = signedIn();
  fs::path local = dir_ / "wal.qmt";
  ASSERT_TRUE(raru::Create(local.string()));
  {
    auto db = raru::Db::Open(raru::dsn(local.string(), false), false);
    ASSERT_TRUE(db) << db.error().Text();
    // SQLite records WAL mode in the database file itself, so the setting travels with the
    // uploaded bytes.
    ASSERT_TRUE((*db)->Exec("PRAGMA journal_mode=WAL"));
    // Closing comes before reading, because the upload takes the main file alone and would miss
    // anything still in the -wal file.
    ASSERT_TRUE((*db)->Close());
  }
  std::ifstream in(local, std::ios::binary);
  raru::Blob bytes((std::istreambuf_iterator<char>(in)), {});
  auto imported = c.ImportBook(ctx(), "WAL", bytes);
  ASSERT_TRUE(imported) << imported.error().Text();

  const char* codes[] = {"KZT", "BYN", "AMD"};
  int64_t version = imported->Version;
  for (const char* code : codes) {
    auto r = c.Call(ctx(), imported->ID, "POST", "/currencies",
                    std::string(R"({"code":")") + code + R"(","name":"В","precision":2})");
    ASSERT_TRUE(r) << r.error().Text();
    // Each accepted edit raises the version by exactly one, so three edits end at the imported
    // version plus 3.
    EXPECT_EQ(r->Version, version + 1);
    version = r->Version;
  }
  auto down = c.Snapshot(ctx(), imported->ID, 0);
  ASSERT_TRUE(down) << down.error().Text();
  EXPECT_EQ(down->Version, version);
  fs::path copy = dir_ / "down.qmt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // copy before it is opened.
  std::ofstream(copy, std::ios::binary)
      .write(reinterpret_cast<const char*>(down->Bytes.data()),
             static_cast<std::streamsize>(down->Bytes.size()));
  auto store = raru::Open(copy.string(), true);
  ASSERT_TRUE(store) << store.error().Text();
  std::vector<std::string> got;
  for (const auto& cur : (*store)->Current()->Currencies) got.push_back(cur.Code);
  // The codes are searched for one by one, so other currencies in the book do not matter.
  for (const char* code : codes) {
    EXPECT_NE(std::find(got.begin(), got.end(), code), got.end()) << code;
  }
  const auto& props = (*store)->Current()->Props;
  auto stamp = props.find("SkyfoldVersion");
  ASSERT_NE(stamp, props.end());
  // The version is also stored inside the book as a property and must agree with the one sent
  // alongside the download.
  EXPECT_EQ(stamp->second, std::to_string(version));
  (void)(*store)->Close();
}

TEST_F(AgainstService, RefusedCreateAndImport) {
  auto c = signedIn();
  auto r = c.CreateBook(ctx(), "   ");
  ASSERT_FALSE(r);
  EXPECT_EQ(cloud::StatusOf(r.error()), 400);
  // An answer that refuses the request still proves that the service was reached, so it does not
  // count as being offline.
  EXPECT_FALSE(cloud::Offline(r.error()));
  auto i = c.ImportBook(ctx(), "x", raru::Blob{'n', 'o', 't', ' ', 'a', ' ', 'b', 'o', 'o', 'k'});
  ASSERT_FALSE(i);
  EXPECT_EQ(cloud::StatusOf(i.error()), 400);
  EXPECT_TRUE(i.error().Text().starts_with("файл не является книгой")) << i.error().Text();
  // The message is shown to users and must not reveal the service's folder on disk.
  EXPECT_EQ(i.error().Text().find(dir_.string()), std::string::npos) << i.error().Text();
  auto list = c.Books(ctx());
  ASSERT_TRUE(list);
  // Neither refused call may leave a half-made book behind.
  EXPECT_TRUE(list->empty());
}

TEST_F(AgainstService, PutSnapshotAndConflict) {
  auto c = signedIn();
  auto a = c.CreateBook(ctx(), "A");
  auto b = c.CreateBook(ctx(), "B");
  ASSERT_TRUE(a && b);
  auto bytesB = c.Snapshot(ctx(), b->ID, 0);
  ASSERT_TRUE(bytesB);

  // The upload names the version it is based on. It still matches here, so the book is replaced
  // and the version goes up by one.
  auto v = c.PutSnapshot(ctx(), a->ID, a->Version, bytesB->Bytes);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, a->Version + 1);
  auto now = c.Snapshot(ctx(), a->ID, a->Version);  // the old version is no longer current
  ASSERT_TRUE(now);
  // The book uploaded, with the service's version stamped into it.
  auto props = [&](const raru::Blob& bytes, const char* name) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto store = raru::Open(p.string(), true);
    EXPECT_TRUE(store);
    auto out = store ? (*store)->Current()->Props : std::map<std::string, std::string>{};
    if (store) (void)(*store)->Close();
    out.erase("SkyfoldVersion");
    return out;
  };
  EXPECT_EQ(now->Bytes.size(), bytesB->Bytes.size());
  EXPECT_EQ(props(now->Bytes, "now.qmt"), props(bytesB->Bytes, "b.qmt"));
  EXPECT_EQ(now->Version, *v);

  // The same base version is sent again but is now one behind, so the upload is refused. The
  // conflict carries the book's id and the current version.
  auto stale = c.PutSnapshot(ctx(), a->ID, a->Version, bytesB->Bytes);
  ASSERT_FALSE(stale);
  // Checked with ASSERT because the next lines dereference the pointer.
  ASSERT_NE(cloud::ConflictOf(stale.error()), nullptr);
  EXPECT_EQ(cloud::ConflictOf(stale.error())->ID, a->ID);
  EXPECT_EQ(cloud::ConflictOf(stale.error())->Version, *v);
  EXPECT_EQ(stale.error().Text(), cloud::kConflictText);
}

TEST_F(AgainstService, CallAndSessionEnd) {
  auto c = signedIn();
  auto a = c.CreateBook(ctx(), "A");
  ASSERT_TRUE(a);
  auto r = c.Call(ctx(), a->ID, "GET", "/no-such-thing", "");
  ASSERT_FALSE(r);
  // An unknown path inside a book comes back as a plain 404 and is not mistaken for a lost
  // connection.
  EXPECT_EQ(cloud::StatusOf(r.error()), 404);
  EXPECT_FALSE(cloud::Offline(r.error()));

  // Logout empties the token of the client it is called on, so a copy is needed to try the old
  // token afterwards.
  cloud::Client copy = c;
  ASSERT_TRUE(c.Logout(ctx()));
  EXPECT_TRUE(c.Token.empty());
  // The old token is revoked on the service, not only forgotten here.
  auto books = copy.Books(ctx());
  ASSERT_FALSE(books);
  // Here the refusal does count as an ended session, unlike the failed login above, and the
  // snapshot call reports it the same way.
  EXPECT_TRUE(cloud::IsSession(books.error()));
  auto snap = copy.Snapshot(ctx(), a->ID, 0);
  ASSERT_FALSE(snap);
  EXPECT_TRUE(cloud::IsSession(snap.error()));
  // Signing out twice is harmless.
  EXPECT_TRUE(copy.Logout(ctx()));
}

}  // namespace
