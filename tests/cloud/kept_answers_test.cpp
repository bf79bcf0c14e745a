// The service's answers kept by idempotency key, against the real service:
// a retry gets the first answer and changes nothing, and the key and its
// edit are one step whatever moment the service was stopped at, which the
// tests rebuild on disk from what the service writes ahead of an edit.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <fstream>

#include "cloud/client.h"
#include "raru/durable_file.h"
#include "raru/made.h"
#include "raru/store.h"
#include "server/server_process.h"

namespace {

namespace fs = std::filesystem;
using raru::Json;

raru::Context ctx() { return raru::Context::Timeout(std::chrono::seconds(30)); }

class KeptAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::TempDir("kept");
    ASSERT_EQ(testutil::AddUser(dir_, "ann@example.com", "секрет 1"), 0);
    server_ = std::make_unique<testutil::ServerProcess>(dir_);
    ASSERT_TRUE(server_->Start());
    signIn();
    auto b = client_.CreateBook(ctx(), "Книга");
    ASSERT_TRUE(b) << b.error().Text();
    book_ = b->ID;
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }
  void signIn() {
    client_ = cloud::New(server_->Base(), "", cloud::NewClientID());
    auto email = client_.Login(ctx(), "ann@example.com", "секрет 1");
    ASSERT_TRUE(email) << email.error().Text();
  }
  // Stopped, `edit` applied to its files, and started again.
  void restart(const std::function<void()>& edit) {
    server_->Stop();
    edit();
    ASSERT_TRUE(server_->Start());
    signIn();
  }

  raru::Result<cloud::CallResult> call(const std::string& method, const std::string& path,
                                       const std::string& body, const std::string& key) {
    raru::HttpHeaders h;
    if (!key.empty()) h.emplace_back(cloud::kIdempotencyHeader, key);
    return client_.Call(ctx(), book_, method, path, body, h);
  }
  raru::DataPtr serverData() {
    auto snap = client_.Snapshot(ctx(), book_, 0);
    EXPECT_TRUE(snap);
    if (!snap) return nullptr;
    fs::path p = dir_ / ("copy-" + std::to_string(++copies_) + ".qmt");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(snap->Bytes.data()),
               static_cast<std::streamsize>(snap->Bytes.size()));
    auto st = raru::Open(p.string(), true);
    EXPECT_TRUE(st) << st.error().Text();
    return st ? (*st)->Current() : nullptr;
  }
  fs::path keysFile() const { return dir_ / "books" / (std::to_string(book_) + ".keys.json"); }
  Json keys() const {
    std::ifstream in(keysFile());
    return Json::parse(in);
  }
  // The entry the service writes ahead of an edit of the book as it is now.
  Json ahead(const std::string& key, const std::string& method, const std::string& path,
             const std::string& body, int64_t version, const raru::Data& now,
             const std::string& creates) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArray::fromStdString(method + " " + path + "\n" + body));
    Json e{{"key", key},      {"fingerprint", h.result().toHex().toStdString()},
           {"body", ""},      {"version", std::to_string(version)},
           {"pending", true}, {"before", raru::Highest(now)}};
    if (!creates.empty()) e["creates"] = creates;
    return e;
  }
  static int count(const raru::Data& d, const std::string& plural) {
    int n = 0;
    for (const auto& c : d.Classifiers) n += c.Plural == plural;
    return n;
  }

  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_;
  cloud::Client client_;
  int64_t book_ = 0;
  int copies_ = 0;
};

const std::string kClassifier =
    R"({"singular":"Проект","plural":"Проекты","split":false,"transfer":false})";

TEST_F(KeptAnswers, ARetryGetsTheFirstAnswerAndChangesNothing) {
  auto first = call("POST", "/classifiers", kClassifier, "key-1");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->Keyed);
  auto again = call("POST", "/classifiers", kClassifier, "key-1");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Json::parse(again->Body), Json::parse(first->Body));
  EXPECT_EQ(again->Version, first->Version);
  EXPECT_EQ(count(*serverData(), "Проекты"), 1);

  // Kept across a restart too.
  restart([] {});
  again = call("POST", "/classifiers", kClassifier, "key-1");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Json::parse(again->Body), Json::parse(first->Body));
  EXPECT_EQ(count(*serverData(), "Проекты"), 1);

  struct Case {
    const char* key;
    const char* body;
    int status;
  } cases[] = {
      {"key-1", R"({"singular":"Фонд","plural":"Фонды","split":false,"transfer":false})", 422},
      {"ключ", kClassifier.c_str(), 400},
      {"k/1", kClassifier.c_str(), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = call("POST", "/classifiers", c.body, c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(cloud::StatusOf(r.error()), c.status) << r.error().Text();
  }
  EXPECT_EQ(count(*serverData(), "Фонды"), 0);
}

// Stopped after the edit was committed and before its answer was kept: the
// entry written ahead is all there is, and the retry gets the same answer
// (the new record and the ones made with it) without a second classifier.
TEST_F(KeptAnswers, StoppedAfterTheCommitTheRetryIsAnsweredFromTheBook) {
  auto before = serverData();
  ASSERT_TRUE(before);
  auto first = call("POST", "/classifiers", kClassifier, "key-1");
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(Json::parse(first->Body).contains("made"));
  restart([&] {
    Json k{{"keys", Json::array({ahead("key-1", "POST", "/classifiers", kClassifier, first->Version,
                                       *before, "classifier")})}};
    ASSERT_TRUE(raru::WriteJsonFile(keysFile().string(), k));
  });
  auto again = call("POST", "/classifiers", kClassifier, "key-1");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Json::parse(again->Body), Json::parse(first->Body));
  EXPECT_EQ(again->Version, first->Version);
  EXPECT_EQ(count(*serverData(), "Проекты"), 1);
  EXPECT_FALSE(keys()["keys"][0].contains("pending"));
}

// Stopped after the key was written ahead and before the edit committed:
// the entry is dropped when the book is next used, even by an edit without
// a key that gives the book the version the entry names, and the retry is
// applied as the new edit it is.
TEST_F(KeptAnswers, StoppedBeforeTheCommitTheRetryIsApplied) {
  auto before = serverData();
  ASSERT_TRUE(before);
  auto v = call("GET", "/state", "", "");
  ASSERT_TRUE(v);
  restart([&] {
    Json k{{"keys", Json::array({ahead("key-1", "POST", "/classifiers", kClassifier, v->Version + 1,
                                       *before, "classifier")})}};
    ASSERT_TRUE(raru::WriteJsonFile(keysFile().string(), k));
  });
  const std::string other =
      R"({"singular":"Фонд","plural":"Фонды","split":false,"transfer":false})";
  auto unkeyed = call("POST", "/classifiers", other, "");
  ASSERT_TRUE(unkeyed) << unkeyed.error().Text();
  EXPECT_EQ(unkeyed->Version, v->Version + 1);
  restart([] {});
  auto retry = call("POST", "/classifiers", kClassifier, "key-1");
  ASSERT_TRUE(retry) << retry.error().Text();
  EXPECT_EQ(retry->Version, v->Version + 2);
  auto d = serverData();
  EXPECT_EQ(count(*d, "Проекты"), 1);
  EXPECT_EQ(count(*d, "Фонды"), 1);
}

// A refused edit leaves no key behind: sent again once it can be applied,
// it is.
TEST_F(KeptAnswers, ARefusedEditFreesItsKey) {
  const std::string bad = R"({"singular":"","plural":"","split":false,"transfer":false})";
  auto r = call("POST", "/classifiers", bad, "key-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(keys()["keys"].size(), 0u);
  auto retry = call("POST", "/classifiers", kClassifier, "key-1");
  ASSERT_TRUE(retry) << retry.error().Text();
  EXPECT_EQ(count(*serverData(), "Проекты"), 1);
}

}  // namespace
