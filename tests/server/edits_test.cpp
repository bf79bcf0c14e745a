// The service's per-book edits through its core: refusals, the version kept
// in the book file and repaired in the index, and each user's own books.
#include <gtest/gtest.h>

#include <fstream>

#include "raru/book.h"
#include "raru/db.h"
#include "raru/json.h"
#include "server/accounts.h"
#include "server/server_process.h"
#include "server/service.h"

namespace {

namespace fs = std::filesystem;
using skyfold::Reply;
using skyfold::Request;

// Calls the service in-process: each test hands a Request to Handle and checks the status, JSON
// body and version header of the Reply. The fixture makes a data folder with two accounts, signs
// ann in and creates one book, and the helpers reuse her token and the book's id. A new book is at
// version 1, so the expected versions count from there. Tests that alter stored files destroy the
// service first, change the files and open it again, as a restart after a crash would.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class ServiceEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::TempDir("edits");
    ASSERT_TRUE(skyfold::AddUser(dir_, "ann@example.com", "пароль-ann"));
    ASSERT_TRUE(skyfold::AddUser(dir_, "bob@example.com", "пароль-bob"));
    open();
    ann_ = login("ann@example.com", "пароль-ann");
    Reply r = call(ann_, "POST", "/api/books", R"({"name":"Книга"})");
    ASSERT_EQ(r.Status, 201) << r.Body;
    book_ = raru::ParseJson(r.Body)->at("id").get<int64_t>();
  }
  void TearDown() override {
    svc_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Drops the old service before opening the folder, so two services never hold the same data at
  // once. Between a reset of svc_ and this call no request can be made, because call()
  // dereferences it.
  void open() {
    svc_.reset();
    auto s = skyfold::Service::Open(dir_);
    ASSERT_TRUE(s) << s.error().Text();
    svc_ = std::move(*s);
  }
  // The empty token makes call() leave out the Authorization header, as for a user who has not
  // signed in.
  std::string login(const std::string& email, const std::string& password) {
    raru::Json j{{"client", "t"}, {"email", email}, {"password", password}};
    Reply r = call("", "POST", "/api/login", j.dump());
    EXPECT_EQ(r.Status, 200) << r.Body;
    return raru::ParseJson(r.Body)->at("token").get<std::string>();
  }
  Reply call(const std::string& token, const std::string& method, const std::string& path,
             const std::string& body = "") {
    Request q;
    q.Method = method;
    q.Path = path;
    if (!token.empty()) q.Headers.emplace_back("Authorization", "Bearer " + token);
    q.Headers.emplace_back("X-Client-Id", "c1");
    q.Body = body;
    return svc_->Handle(q);
  }
  // Acts as ann on the fixture's book: with id 7, "/undo" becomes /api/books/7/undo.
  Reply edit(const std::string& method, const std::string& rest, const std::string& body = "") {
    return call(ann_, method, "/api/books/" + std::to_string(book_) + rest, body);
  }
  // std::stoll throws on text that is not a number, so a reply without a usable version fails the
  // test instead of passing for some number.
  static int64_t versionOf(const Reply& r) {
    return std::stoll(raru::HeaderValue(r.Headers, "X-Book-Version"));
  }
  // Reads the version from the book list, not from an edit's reply. A list without the book gives
  // -1, which equals no expected version.
  int64_t listed() {
    Reply r = call(ann_, "GET", "/api/books");
    EXPECT_EQ(r.Status, 200) << r.Body;
    auto j = raru::ParseJson(r.Body);
    if (!j) return -1;
    for (const auto& b : j->at("books")) {
      if (b.at("id").get<int64_t>() == book_) return b.at("version").get<int64_t>();
    }
    return -1;
  }
  fs::path bookFile() const { return dir_ / "books" / (std::to_string(book_) + ".qmt"); }
  // Writes the version property straight into the book file, as a crash at
  // the wrong moment would have left it.
  void setFileVersion(int64_t v) {
    auto db = raru::Db::Open(raru::dsn(bookFile().string(), false), false);
    ASSERT_TRUE(db);
    auto tx = raru::Transaction::Begin(**db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(raru::SetProp(**db, skyfold::kVersionProperty, std::to_string(v)));
    ASSERT_TRUE(tx->Commit());
    // Closed before returning, so the next open() finds the file released.
    ASSERT_TRUE((*db)->Close());
  }

  fs::path dir_;
  std::unique_ptr<skyfold::Service> svc_;
  std::string ann_;
  int64_t book_ = 0;
};

TEST_F(ServiceEdits, AcceptedEditsRaiseTheVersionByOneAndRefusalsChangeNothing) {
  Reply c = edit("POST", "/currencies", R"({"code":"KZT","name":"Тенге","precision":2})");
  ASSERT_EQ(c.Status, 200) << c.Body;
  EXPECT_EQ(versionOf(c), 2);
  int64_t id = raru::ParseJson(c.Body)->at("id").get<int64_t>();
  EXPECT_GT(id, 0);

  // An empty error means that the reply must still have an "error" key, but its text is not
  // compared.
  struct Case {
    const char* method;
    std::string rest, body;
    int status;
    std::string error;
  };
  // The 422 rows are readable requests that the book's contents refuse: KZT was just added, and
  // there is no account 999. The redo row gets 409 only because nothing has been undone yet, so
  // the loop has to run before the undo below.
  const Case cases[] = {
      {"POST", "/currencies", R"({"code":"KZT","name":"Ещё","precision":2})", 422,
       "валюта с таким обозначением уже существует"},
      {"PUT", "/accounts/999", R"({"name":"X","currency":1})", 422, ""},
      {"POST", "/currencies", "не JSON", 400, ""},
      {"POST", "/transactions/action", R"({"action":"explode","ids":[]})", 400, ""},
      {"GET", "/currencies", "", 405, ""},
      {"POST", "/nowhere", "{}", 404, ""},
      {"POST", "/redo", "", 409, "нечего отменять"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.rest);
    Reply r = edit(k.method, k.rest, k.body);
    EXPECT_EQ(r.Status, k.status) << r.Body;
    // A refusal also carries the version header, still with the version of the last accepted edit.
    EXPECT_EQ(versionOf(r), 2);
    auto j = raru::ParseJson(r.Body);
    ASSERT_TRUE(j && j->contains("error"));
    if (!k.error.empty()) {
      EXPECT_EQ(j->at("error").get<std::string>(), k.error);
    }
  }
  EXPECT_EQ(listed(), 2);

  Reply u = edit("POST", "/undo");
  ASSERT_EQ(u.Status, 200) << u.Body;
  // An undo counts as an edit: the version goes from 2 to 3, not back to 1, so one number never
  // stands for two different contents.
  EXPECT_EQ(versionOf(u), 3);
  Reply s = edit("GET", "/state");
  ASSERT_EQ(s.Status, 200);
  EXPECT_TRUE(raru::ParseJson(s.Body)->at("classifiers").is_array());
  Reply again = edit("POST", "/currencies", R"({"code":"KZT","name":"Тенге","precision":2})");
  EXPECT_EQ(again.Status, 200) << again.Body;  // the undone currency is gone
  EXPECT_EQ(versionOf(again), 4);
}

TEST_F(ServiceEdits, VersionInTheBookFileWinsOverALaggingIndex) {
  ASSERT_EQ(edit("POST", "/currencies", R"({"code":"KZT","name":"Тенге","precision":2})").Status,
            200);
  svc_.reset();
  // A crash after the edit's commit, before books.json was written.
  auto index = raru::ParseJson(readText(dir_ / "books.json"));
  // Entry 0 is the right one because the fixture creates a single book.
  ASSERT_TRUE(index);
  (*index)["books"][0]["version"] = 1;
  writeText(dir_ / "books.json", index->dump());
  open();
  EXPECT_EQ(listed(), 2);
  // Counting goes on from the file's 2. Had the index's 1 been believed, this edit would have
  // received 2 a second time.
  EXPECT_EQ(versionOf(edit("PUT", "/settings", "{}")), 3);
}

TEST_F(ServiceEdits, RestoredOlderFileGetsANewVersionNotAnOldOne) {
  ASSERT_EQ(edit("POST", "/currencies", R"({"code":"KZT","name":"Тенге","precision":2})").Status,
            200);
  ASSERT_EQ(edit("PUT", "/settings", "{}").Status, 200);
  svc_.reset();
  // An undo restored the file of version 2, and the crash came before the
  // new version was written: 2 and 3 were given out already.
  setFileVersion(2);
  open();
  // The file says 2 and the index says 3. The restored contents may take neither number, so they
  // get one more than the larger: 3 + 1 = 4.
  EXPECT_EQ(listed(), 4);
}

TEST_F(ServiceEdits, OtherUsersBooksAreNotFound) {
  std::string bob = login("bob@example.com", "пароль-bob");
  // One read and one edit, both with a valid session, so only the ownership of the book can refuse
  // them.
  for (const char* rest : {"/state", "/currencies"}) {
    Reply r = call(bob, std::string(rest) == "/state" ? "GET" : "POST",
                   "/api/books/" + std::to_string(book_) + rest,
                   R"({"code":"BOB","name":"Боб","precision":0})");
    EXPECT_EQ(r.Status, 404) << rest;
  }
  EXPECT_EQ(listed(), 1);
}

}  // namespace
