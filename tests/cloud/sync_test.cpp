// Synchronisation against a small stand-in for the service on 127.0.0.1:
// ids and versions that agree or not, refusals, lost answers, the book
// replaced by the server's copy; and the remapping of ids on its own.
#include "cloud/sync.h"

#include <gtest/gtest.h>

#include <deque>

#include "cloud/book.h"
#include "cloud/book_fixture.h"
#include "cloud/handler_server.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"

namespace {

using raru::Id;
using testutil::HReply;
using testutil::HRequest;

raru::Context ctx() { return raru::Context::Timeout(std::chrono::seconds(30)); }

// Plays the service for book 3: every edit raises the version by one and a
// creating request gets the next id from `ids`; the snapshot answers 304
// when asked for the current version. `hook` may answer first.
struct Service {
  std::mutex mu;
  int64_t version = 5;
  raru::Blob copy;          // the server's book file
  std::deque<int64_t> ids;  // ids for the next creating requests
  std::string state = R"({"classifiers":[]})";
  // Set by the test while the server thread may still be answering a
  // request the client sent again, so it is swapped and read under a lock.
  struct Hook {
    using Fn = std::function<std::optional<HReply>(const HRequest&)>;
    std::mutex mu;
    Fn fn;
    Hook& operator=(Fn f) {
      std::lock_guard l(mu);
      fn = std::move(f);
      return *this;
    }
    Fn get() {
      std::lock_guard l(mu);
      return fn;
    }
  } hook;
  testutil::HandlerServer server{[this](const HRequest& r) { return handle(r); }};

  explicit Service(raru::Blob bytes) : copy(std::move(bytes)) {}

  HReply versioned(std::string body) {
    return HReply{200, "OK", {"X-Book-Version: " + std::to_string(version)}, std::move(body)};
  }
  HReply handle(const HRequest& r) {
    if (auto h = hook.get()) {
      if (auto rep = h(r)) return *rep;
    }
    std::lock_guard l(mu);
    const std::string book = "/api/books/3";
    if (r.Method == "GET" && r.Target == "/api/books") {
      return HReply{200,
                    "OK",
                    {},
                    R"({"books":[{"id":3,"name":"Книга","size":1,"version":)" +
                        std::to_string(version) + R"(,"updated":0}]})"};
    }
    if (r.Method == "GET" && r.Target == book + "/snapshot") {
      std::string tag = "ETag: \"" + std::to_string(version) + "\"";
      if (r.Header("If-None-Match") == "\"" + std::to_string(version) + "\"") {
        return HReply{304, "Not Modified", {tag}, ""};
      }
      return HReply{200, "OK", {tag}, std::string(copy.begin(), copy.end())};
    }
    if (r.Method == "GET" && r.Target == book + "/state") return versioned(state);
    if (!r.Target.starts_with(book + "/")) return HReply{404, "Not Found", {}, ""};
    ++version;
    auto [base, id] = cloud::splitPath(r.Target.substr(book.size()));
    if (r.Method == "POST" && id == 0 && !ids.empty() && base != "/transactions/action") {
      int64_t next = ids.front();
      ids.pop_front();
      return versioned(R"({"id":)" + std::to_string(next) + "}");
    }
    return versioned("{}");
  }
  std::vector<std::string> lines() { return server.Lines(); }
};

struct SyncFixture : ::testing::Test {
  testutil::Replica replica;
  std::unique_ptr<Service> svc;
  std::unique_ptr<cloud::Book> book;
  int replaced = 0;

  void SetUp() override {
    svc = std::make_unique<Service>(testutil::emptyBookBytes(replica.dir.Path()));
    open();
  }
  void open() {
    book.reset();
    book = replica.Open(cloud::New(svc->server.Base(), "tok", "c0ffee"));
    ASSERT_TRUE(book);
    book->OnReplaced = [this] { ++replaced; };
  }
  // The first Sync of an opened book downloads the server's copy.
  void settle() {
    auto s = book->Sync(ctx());
    ASSERT_TRUE(s) << s.error().Text();
    ASSERT_FALSE(book->NeedsRefresh());
    mark = svc->lines().size();
  }
  // The answer to the next `method` request is dropped unread; with
  // `applied` the service took the edit all the same (only the first arrival
  // counts: the transport may try once more on its own, and that one is
  // dropped unread too). Ends with the Sync that lost the answer.
  void loseTheAnswer(bool applied, const char* method = "POST") {
    auto first = std::make_shared<bool>(true);
    svc->hook = [this, applied, method, first](const HRequest& r) -> std::optional<HReply> {
      if (r.Method != method) return std::nullopt;
      if (applied && *first) {
        std::lock_guard l(svc->mu);
        ++svc->version;
      }
      *first = false;
      return HReply{.Drop = true};
    };
    auto s = book->Sync(ctx());
    ASSERT_FALSE(s);
    ASSERT_TRUE(cloud::Offline(s.error()));
  }
  // Requests since settle().
  std::vector<std::string> since() {
    auto all = svc->lines();
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
  std::vector<HRequest> requestsSince() {
    auto all = svc->server.Requests();
    return std::vector<HRequest>(all.begin() + static_cast<long>(mark), all.end());
  }
  size_t mark = 0;
};

TEST_F(SyncFixture, IdsAndVersionsAgree) {
  settle();
  EXPECT_EQ(replaced, 1);
  Id cur = *book->AddCurrency({"KZT", "Тенге", 2});
  Id acc = *book->AddAccount({"Касса", cur, "", "", false, {}});
  svc->ids = {cur, acc};

  auto s = book->Sync(ctx());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(since(),
            (std::vector<std::string>{"POST /api/books/3/currencies", "POST /api/books/3/accounts",
                                      "GET /api/books/3/snapshot"}));
  auto reqs = requestsSince();
  EXPECT_EQ(reqs[2].Header("If-None-Match"), "\"7\"");
  auto j = book->JournalCopy();
  EXPECT_TRUE(j.Ops.empty());
  EXPECT_EQ(j.Created["currency"][cur], cur);
  EXPECT_EQ(j.Created["account"][acc], acc);
  EXPECT_FALSE(book->NeedsRefresh());
  EXPECT_EQ(book->Meta().Version, 7);
  EXPECT_EQ(replaced, 1);  // 304: the replica was current
  auto st = book->Status();
  EXPECT_TRUE(st.Online);
  EXPECT_EQ(st.Pending, 0);
  EXPECT_FALSE(st.Err);
  EXPECT_TRUE(st.Synced);
  EXPECT_EQ(cloud::MetaOf(replica.path)->value().Version, 7);
  EXPECT_TRUE(cloud::loadJournal(replica.path)->Ops.empty());
}

TEST_F(SyncFixture, ServerIdsReplaceLocalOnesInLaterOperations) {
  settle();
  Id cur = *book->AddCurrency({"KZT", "Тенге", 2});
  ASSERT_TRUE(book->UpdateCurrency(cur, {"KZT", "Казахский тенге", 2}));
  Id acc = *book->AddAccount({"Касса", cur, "", "", false, {}});
  raru::TxInput t;
  t.Kind = "income";
  t.DateTime = "2024-03-01";
  t.IncAcc = acc;
  t.IncAmt = "5";
  ASSERT_TRUE(book->AddTx(t));
  svc->ids = {cur + 13, acc, 1};

  ASSERT_TRUE(book->Sync(ctx()));
  auto reqs = requestsSince();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[1].Line(), "PUT /api/books/3/currencies/" + std::to_string(cur + 13));
  EXPECT_EQ(reqs[2].Line(), "POST /api/books/3/accounts");
  // Re-encoded with sorted keys, the currency replaced.
  EXPECT_EQ(reqs[2].Body, R"({"comment":"","currency":)" + std::to_string(cur + 13) +
                              R"(,"folders":[],"locked":false,"name":"Касса","start":""})");
  EXPECT_EQ(reqs[3].Line(), "POST /api/books/3/transactions");
  // Nothing to change here: the journal's bytes go as they are.
  EXPECT_EQ(reqs[3].Body, raru::ToJson(t).dump());
  // The id disagreed: the whole book comes down.
  EXPECT_EQ(reqs[4].Line(), "GET /api/books/3/snapshot");
  EXPECT_FALSE(reqs[4].Has("If-None-Match"));
  EXPECT_EQ(replaced, 2);
  EXPECT_TRUE(book->JournalCopy().Created.empty());
  EXPECT_FALSE(book->NeedsRefresh());
  EXPECT_EQ(book->Store().Current()->Currencies.size(), 1u);  // the server's copy
  EXPECT_EQ(book->Meta().Version, 9);
}

TEST_F(SyncFixture, VersionStepOtherThanOneRefreshes) {
  settle();
  Id cur = *book->AddCurrency({"KZT", "Тенге", 2});
  svc->ids = {cur};
  svc->hook = [&](const HRequest& r) -> std::optional<HReply> {
    if (r.Method != "POST") return std::nullopt;
    std::lock_guard l(svc->mu);
    svc->version += 2;  // another device's edit came in between
    return HReply{200,
                  "OK",
                  {"X-Book-Version: " + std::to_string(svc->version)},
                  R"({"id":)" + std::to_string(cur) + "}"};
  };
  ASSERT_TRUE(book->Sync(ctx()));
  auto reqs = requestsSince();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[1].Has("If-None-Match"));
  EXPECT_EQ(replaced, 2);
  EXPECT_EQ(book->Meta().Version, 7);
}

TEST_F(SyncFixture, RefusedCreationMakesLaterEditsUnresolvable) {
  settle();
  Id acc = *book->AddAccount({"Касса", 1, "", "", false, {}});
  ASSERT_TRUE(book->UpdateAccount(acc, {"Касса 2", 1, "", "", false, {}}));
  ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
  svc->hook = [](const HRequest& r) -> std::optional<HReply> {
    if (r.Target != "/api/books/3/accounts") return std::nullopt;
    return HReply{400, "Bad Request", {}, R"({"error":"счёт не создан"})"};
  };
  svc->ids = {2};

  auto s = book->Sync(ctx());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(since(),
            (std::vector<std::string>{"POST /api/books/3/accounts", "POST /api/books/3/currencies",
                                      "GET /api/books/3/snapshot"}));
  EXPECT_EQ(book->TakeFailed(),
            (std::vector<std::string>{"Добавить счёт: счёт не создан",
                                      "Изменить счёт: правка ссылается на запись (счёт " +
                                          std::to_string(acc) + "), которая не попала на сервер"}));
  EXPECT_TRUE(book->TakeFailed().empty());
  EXPECT_TRUE(book->Status().Online);
  EXPECT_EQ(replaced, 2);
  EXPECT_TRUE(book->Store().Current()->Accounts.empty());
}

// A refused edit stays in the replica when the download that follows fails;
// undoing it then must not send "/undo", which would take back the currency
// the service did accept.
TEST_F(SyncFixture, UndoOfARefusedEditIsNotSentWhileTheReplicaDiffers) {
  settle();
  ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
  ASSERT_TRUE(book->Sync(ctx()));
  mark = svc->lines().size();
  ASSERT_TRUE(book->AddAccount({"Касса", 1, "", "", false, {}}));
  svc->hook = [](const HRequest& r) -> std::optional<HReply> {
    if (r.Target == "/api/books/3/accounts") {
      return HReply{400, "Bad Request", {}, R"({"error":"счёт не создан"})"};
    }
    if (r.Target == "/api/books/3/snapshot") return HReply{503, "Unavailable", {}, ""};
    return std::nullopt;
  };
  EXPECT_FALSE(book->Sync(ctx()));
  EXPECT_EQ(book->TakeFailed(), (std::vector<std::string>{"Добавить счёт: счёт не создан"}));
  ASSERT_EQ(book->Store().Current()->Accounts.size(), 1u);

  ASSERT_TRUE(book->Undo());
  EXPECT_TRUE(book->Store().Current()->Accounts.empty());
  EXPECT_TRUE(book->JournalCopy().Ops.empty());
  ASSERT_TRUE(book->Redo());
  EXPECT_TRUE(book->JournalCopy().Ops.empty());
  ASSERT_TRUE(book->Undo());

  svc->hook = nullptr;
  ASSERT_TRUE(book->Sync(ctx()));
  EXPECT_EQ(since(),
            (std::vector<std::string>{"POST /api/books/3/accounts", "GET /api/books/3/snapshot",
                                      "GET /api/books/3/snapshot"}));
  // After the download the histories agree again: an undo goes to the service.
  Id cur = *book->AddCurrency({"KZT2", "Тенге 2", 2});
  svc->ids = {cur};
  ASSERT_TRUE(book->Sync(ctx()));
  ASSERT_TRUE(book->Undo());
  ASSERT_EQ(book->JournalCopy().Ops.size(), 1u);
  EXPECT_EQ(book->JournalCopy().Ops[0].Path, "/undo");
}

// The copies of a duplicate are made by the service as they were here; their
// ids are the replica's own only while every answer agreed with it.
TEST_F(SyncFixture, DuplicateIsSentOnceAndItsCopiesAreMappedOnlyInStep) {
  for (bool inStep : {true, false}) {
    SCOPED_TRACE(inStep ? "in step" : "another device came first");
    SetUp();
    settle();
    Id acc = *book->AddAccount({"Касса", 1, "", "", false, {}});
    raru::TxInput t;
    t.Kind = "income";
    t.DateTime = "2024-03-01";
    t.IncAcc = acc;
    t.IncAmt = "5";
    Id tx = *book->AddTx(t);
    ASSERT_TRUE(book->Duplicate({tx}, true));
    Id copy = book->JournalCopy().Ops.back().Made.at(0);
    t.Comment = "копия";
    ASSERT_TRUE(book->UpdateTx(copy, t));
    svc->ids = {acc, tx};
    if (!inStep) svc->version++;

    ASSERT_TRUE(book->Sync(ctx()));
    std::vector<std::string> want = {"POST /api/books/3/accounts", "POST /api/books/3/transactions",
                                     "POST /api/books/3/transactions/action"};
    if (inStep) want.push_back("PUT /api/books/3/transactions/" + std::to_string(copy));
    want.push_back("GET /api/books/3/snapshot");
    EXPECT_EQ(since(), want);
    std::vector<std::string> failed;
    if (!inStep) {
      failed.push_back("Изменить операцию: правка ссылается на запись (операция " +
                       std::to_string(copy) + "), которая не попала на сервер");
    }
    EXPECT_EQ(book->TakeFailed(), failed);
  }
}

TEST_F(SyncFixture, OfflineKeepsTheJournal) {
  settle();
  ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
  ASSERT_TRUE(book->AddAccount({"Касса", 1, "", "", false, {}}));
  auto before = book->JournalCopy();
  svc->server.Stop();

  auto s = book->Sync(ctx());
  ASSERT_FALSE(s);
  EXPECT_TRUE(cloud::Offline(s.error()));
  EXPECT_TRUE(s.error().Text().starts_with("нет связи с сервером Skyfold: ")) << s.error().Text();
  EXPECT_EQ(book->JournalCopy(), before);
  EXPECT_EQ(cloud::loadJournal(replica.path)->Ops, before.Ops);
  auto st = book->Status();
  EXPECT_FALSE(st.Online);
  EXPECT_EQ(st.Pending, 2);
  ASSERT_TRUE(st.Err);
  EXPECT_TRUE(cloud::Offline(*st.Err));
}

TEST_F(SyncFixture, LostSessionKeepsTheOperation) {
  settle();
  ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
  svc->hook = [](const HRequest&) -> std::optional<HReply> {
    return HReply{401, "Unauthorized", {}, R"({"error":"Сеанс истёк"})"};
  };
  auto s = book->Sync(ctx());
  ASSERT_FALSE(s);
  EXPECT_TRUE(cloud::IsSession(s.error()));
  EXPECT_FALSE(book->Status().Online);
  EXPECT_EQ(book->JournalCopy().Ops.size(), 1u);
  svc->hook = nullptr;
  svc->ids = {2};
  ASSERT_TRUE(book->Sync(ctx()));
  // The 401 was an answer, so there was nothing to ask about: sent again.
  EXPECT_EQ(since(), (std::vector<std::string>{"POST /api/books/3/currencies",
                                               "POST /api/books/3/currencies",
                                               "GET /api/books/3/snapshot"}));
}

// The answer to an edit is lost. Whether the program then restarts, or the
// user undoes the edit and redoes it, before the next Sync: the edit must not
// be sent a second time when the service already applied it, and must be
// sent when it did not.
TEST_F(SyncFixture, LostAnswerIsNeverSentTwice) {
  for (bool applied : {true, false}) {
    for (bool undoRedo : {false, true}) {
      SCOPED_TRACE(std::string(applied ? "applied" : "not applied") +
                   (undoRedo ? ", undone and redone" : ", restarted"));
      SetUp();
      settle();
      ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
      loseTheAnswer(applied);
      svc->hook = nullptr;
      if (undoRedo) {
        ASSERT_TRUE(book->Undo());
        ASSERT_TRUE(book->JournalCopy().Ops.empty());
        ASSERT_TRUE(book->Redo());
      } else {
        open();  // as after a restart
      }
      ASSERT_EQ(book->JournalCopy().Ops.size(), 1u);
      svc->ids = {2};
      mark = svc->lines().size();
      ASSERT_TRUE(book->Sync(ctx()));
      // Asked first whether the service keeps answers by key (this one does
      // not), then what its version is.
      std::vector<std::string> want = {"GET /api/books/3/state", "GET /api/books"};
      // Applied: this service keeps no answers by key, so nothing proves the
      // edit is among what arrived. It is not sent again, the user is told,
      // and the service's copy comes down.
      if (!applied) want.push_back("POST /api/books/3/currencies");
      want.push_back("GET /api/books/3/snapshot");
      EXPECT_EQ(since(), want);
      EXPECT_TRUE(book->JournalCopy().Ops.empty());
      std::vector<std::string> told;
      if (applied) {
        told.push_back(
            "Добавить валюту: связь прервалась во время отправки, правка могла не попасть на "
            "сервер");
      }
      EXPECT_EQ(book->TakeFailed(), told);
      EXPECT_EQ(book->Meta().Version, 6);
    }
  }
}

// Undone while the next Sync is asking about it, and that Sync's download
// fails: a Redo afterwards still brings back an edit in doubt.
TEST_F(SyncFixture, LostAnswerUndoneDuringTheQuestionStaysInDoubt) {
  settle();
  // An edit that creates nothing, so the question is the book list alone.
  raru::Currency own = book->Store().Current()->Currencies.at(0);
  ASSERT_TRUE(book->UpdateCurrency(own.ID, {own.Code, "Свой рубль", own.Precision}));
  loseTheAnswer(true, "PUT");

  svc->hook = [&](const HRequest& r) -> std::optional<HReply> {
    if (r.Target == "/api/books") {
      EXPECT_TRUE(book->Undo());
    }
    if (r.Target == "/api/books/3/snapshot") return HReply{.Drop = true};
    return std::nullopt;
  };
  ASSERT_FALSE(book->Sync(ctx()));
  ASSERT_TRUE(book->JournalCopy().Ops.empty());

  svc->hook = nullptr;
  ASSERT_TRUE(book->Redo());
  mark = svc->lines().size();
  ASSERT_TRUE(book->Sync(ctx()));
  EXPECT_EQ(since(), (std::vector<std::string>{"GET /api/books/3/state", "GET /api/books",
                                               "GET /api/books/3/snapshot"}));
  EXPECT_TRUE(book->JournalCopy().Ops.empty());
  EXPECT_EQ(book->Meta().Version, 6);
}

// Undone and not redone: the service may hold the edit, so the next Sync
// downloads its copy; after that nothing is left to ask about.
TEST_F(SyncFixture, LostAnswerUndoneFetchesTheServersCopy) {
  settle();
  ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
  loseTheAnswer(false);
  svc->hook = nullptr;
  ASSERT_TRUE(book->Undo());
  EXPECT_TRUE(book->NeedsRefresh());
  ASSERT_TRUE(book->Sync(ctx()));
  EXPECT_EQ(replaced, 2);
  EXPECT_FALSE(book->NeedsRefresh());
  // The same edit made again is a new one: sent at once, with no question
  // about the old one.
  svc->ids = {2};
  ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
  mark = svc->lines().size();
  ASSERT_TRUE(book->Sync(ctx()));
  EXPECT_EQ(since(), (std::vector<std::string>{"POST /api/books/3/currencies",
                                               "GET /api/books/3/snapshot"}));
}

// Undone while on its way and accepted by the service all the same, then
// redone while the download runs: the redone operation is already on the
// service and must not be sent again.
TEST_F(SyncFixture, EditUndoneInFlightAndRedoneIsNotSentTwice) {
  settle();
  ASSERT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
  svc->ids = {2};
  svc->hook = [&](const HRequest& r) -> std::optional<HReply> {
    if (r.Method == "POST") {
      EXPECT_TRUE(book->Undo());
    }
    if (r.Target == "/api/books/3/snapshot") {
      EXPECT_TRUE(book->Redo());
    }
    return std::nullopt;
  };
  ASSERT_TRUE(book->Sync(ctx()));
  EXPECT_EQ(since(), (std::vector<std::string>{"POST /api/books/3/currencies",
                                               "GET /api/books/3/snapshot"}));
  ASSERT_EQ(book->JournalCopy().Ops.size(), 1u);
  EXPECT_EQ(replaced, 1);  // the redone edit kept the replica

  svc->hook = nullptr;
  mark = svc->lines().size();
  ASSERT_TRUE(book->Sync(ctx()));
  // Its answer came: nothing to ask, only the download that brings the
  // replica back in line.
  EXPECT_EQ(since(), (std::vector<std::string>{"GET /api/books/3/snapshot"}));
  EXPECT_TRUE(book->JournalCopy().Ops.empty());
  EXPECT_TRUE(book->TakeFailed().empty());
  EXPECT_EQ(svc->version, 6);
  EXPECT_EQ(book->Meta().Version, 6);
}

// A second Sync that starts as soon as the first lets go (the one made at
// window close, say) and fails: the status must tell that failure, not the
// first Sync's older success.
TEST_F(SyncFixture, StatusTellsTheLatestSync) {
  bool inner = false;
  std::vector<bool> told;
  book->OnStatus = [&](const cloud::Status& s) { told.push_back(s.Online); };
  book->OnReplaced = [&] {
    ++replaced;
    if (inner) return;
    inner = true;
    svc->server.Stop();
    EXPECT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
    EXPECT_FALSE(book->Sync(ctx()));
  };
  ASSERT_TRUE(book->Sync(ctx()));  // downloads, as a freshly opened book does
  ASSERT_TRUE(inner);
  auto st = book->Status();
  EXPECT_FALSE(st.Online);
  ASSERT_TRUE(st.Err);
  EXPECT_TRUE(cloud::Offline(*st.Err));
  EXPECT_EQ(st.Pending, 1);
  ASSERT_FALSE(told.empty());
  EXPECT_FALSE(told.back());  // the last word the shell hears is the truth too
}

TEST_F(SyncFixture, EditDuringDownloadKeepsTheReplica) {
  // Opened with refresh set: the first Sync downloads.
  svc->hook = [&](const HRequest& r) -> std::optional<HReply> {
    if (r.Target == "/api/books/3/snapshot") {
      EXPECT_TRUE(book->AddCurrency({"KZT", "Тенге", 2}));
    }
    return std::nullopt;
  };
  ASSERT_TRUE(book->Sync(ctx()));
  EXPECT_EQ(replaced, 0);
  EXPECT_TRUE(book->NeedsRefresh());
  EXPECT_EQ(book->JournalCopy().Ops.size(), 1u);
  EXPECT_EQ(book->Store().Current()->Currencies.size(), 2u);
}

TEST_F(SyncFixture, ClassifierRootsArePairedThroughTheState) {
  settle();
  Id cl = *book->AddClassifier({"Проект", "Проекты", true, true});
  raru::Classifier local;
  for (const auto& c : book->Store().Current()->Classifiers) {
    if (c.ID == cl) local = c;
  }
  ASSERT_TRUE(local.IncomeRoot && local.ExpenseRoot && local.TransferRoot);
  Id cat = *book->AddCategory({"Дом", "", *local.ExpenseRoot});
  svc->ids = {cl + 10, cat};
  svc->state = R"({"classifiers":[{"id":)" + std::to_string(cl + 10) +
               R"(,"singular":"Проект","plural":"Проекты","incomeRoot":101,"expenseRoot":102,)"
               R"("transferRoot":103}]})";
  bool seenState = false;
  std::map<Id, Id> atState;
  svc->hook = [&](const HRequest& r) -> std::optional<HReply> {
    if (r.Target.ends_with("/categories")) {
      atState = book->JournalCopy().Created["category"];
      seenState = true;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(book->Sync(ctx()));
  ASSERT_TRUE(seenState);
  EXPECT_EQ(atState[*local.IncomeRoot], 101);
  EXPECT_EQ(atState[*local.ExpenseRoot], 102);
  EXPECT_EQ(atState[*local.TransferRoot], 103);
  auto reqs = requestsSince();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].Line(), "GET /api/books/3/state");
  EXPECT_TRUE(reqs[1].Body.empty());
  EXPECT_NE(reqs[2].Body.find(R"("parent":102)"), std::string::npos) << reqs[2].Body;
}

TEST_F(SyncFixture, BrokenStateEndsPush) {
  settle();
  Id cl = *book->AddClassifier({"Проект", "Проекты", false, false});
  svc->ids = {cl + 1};
  svc->state = "not json";
  auto s = book->Sync(ctx());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("неверный ответ сервера")) << s.error().Text();
  EXPECT_TRUE(book->JournalCopy().Ops.empty());  // the classifier itself was accepted
  EXPECT_TRUE(book->Status().Online);
}

TEST_F(SyncFixture, Remote) {
  settle();
  struct Case {
    cloud::Event e;
    bool want;
  } cases[] = {
      {{"changed", 3, 6, "other"}, true},   {{"changed", 3, 5, "other"}, false},  // not newer
      {{"changed", 3, 9, "c0ffee"}, false},                                       // our own change
      {{"changed", 4, 9, "other"}, false},                                        // another book
      {{"hello", 3, 9, "other"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.Type + " " + std::to_string(c.e.Book) + " " + std::to_string(c.e.Version) +
                 " " + c.e.Origin);
    EXPECT_EQ(book->Remote(c.e), c.want);
  }
}

// --- remap without a service ---

TEST(Remap, Cases) {
  const cloud::CreatedMap created = {
      {"account", {{12, 15}, {13, 0}, {14, -1}, {20, 20}}},
      {"category", {{7, 70}}},
      {"budget", {{3, 33}}},
      {"tx", {{5, 50}, {6, -1}}},
      {"series", {{2, 4}}},
  };
  struct Case {
    const char* name;
    std::string path, body;
    std::string wantPath, wantBody, wantErr;
  } cases[] = {
      {"path id mapped", "/accounts/12", "", "/accounts/15", "", ""},
      {"path id not created here", "/accounts/99", "", "/accounts/99", "", ""},
      {"path id unacknowledged", "/accounts/13", "", "", "",
       "правка ссылается на запись (счёт 13), которая не попала на сервер"},
      {"path id refused", "/accounts/14", "", "", "",
       "правка ссылается на запись (счёт 14), которая не попала на сервер"},
      {"budget item path", "/budget/items/3", "", "/budget/items/33", "", ""},
      {"no id in path", "/transactions/action", "", "/transactions/action", "", ""},
      {"unmapped path id keeps its text", "/accounts/099", "", "/accounts/099", "", ""},
      {"unknown collection", "/other/12", "", "/other/12", "", ""},
      {"body fields, sorted again", "/transactions",
       R"({"kind":"expense","incAcc":0,"expAcc":12,"amt":1.50,"categories":[7,8]})",
       "/transactions",
       R"({"amt":1.50,"categories":[70,8],"expAcc":15,"incAcc":0,"kind":"expense"})", ""},
      {"nothing to change keeps bytes", "/transactions/9", R"({"expAcc": 20, "incAcc": 99})",
       "/transactions/9", R"({"expAcc": 20, "incAcc": 99})", ""},
      {"fraction and text stay", "/accounts", R"({"currency":12.0,"folders":["12"],"x":12})",
       "/accounts", R"({"currency":12.0,"folders":["12"],"x":12})", ""},
      {"big numbers keep their text", "/budget/limit",
       R"({"item":3,"value":123456789012345678901234567890,"v2":-0.10e-5})", "/budget/limit",
       R"({"item":33,"v2":-0.10e-5,"value":123456789012345678901234567890})", ""},
      {"null field skipped", "/budget/items", R"({"parent":null,"series":2})", "/budget/items",
       R"({"parent":null,"series":4})", ""},
      {"series id in body", "/series", R"({"id":2,"name":"S"})", "/series",
       R"({"id":4,"name":"S"})", ""},
      {"action ids", "/transactions/action", R"({"action":"delete","ids":[5,4]})",
       "/transactions/action", R"({"action":"delete","ids":[50,4]})", ""},
      {"action id refused", "/transactions/action", R"({"action":"delete","ids":[5,6]})", "", "",
       "правка ссылается на запись (операция 6), которая не попала на сервер"},
      {"body not an object", "/transactions", "[12]", "/transactions", "[12]", ""},
      {"body not JSON", "/transactions", "{oops", "/transactions", "{oops", ""},
      {"path and body", "/accounts/12", R"({"currency":1,"folders":null})", "/accounts/15",
       R"({"currency":1,"folders":null})", ""},
      {"no fields for the path", "/currencies/3", R"({"id":12})", "/currencies/3", R"({"id":12})",
       ""},
      {"strings re-escaped", "/folders", R"({"parent":12,"name":"a\"b\u0001ц"})", "/folders", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud::Op op{"POST", c.path, c.body, "метка", "", 0, {}};
    auto got = cloud::remap(op, created);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.wantErr);
      EXPECT_TRUE(got.error().Is(raru::ErrorKind::Unresolvable));
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Path, c.wantPath);
    if (!c.wantBody.empty()) {
      EXPECT_EQ(got->Body, c.wantBody);
    }
    EXPECT_EQ(got->Label, "метка");
  }
  // The folder case could not spell its answer above: it must decode to the
  // same texts, parent mapped.
  cloud::Op op{"POST", "/folders", R"({"parent":12,"name":"a\"b\u0001ц"})", "", "", 0, {}};
  auto got = cloud::remap(op, {{"folder", {{12, 3}}}});
  ASSERT_TRUE(got);
  auto j = raru::ParseJson(got->Body);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["parent"], 3);
  EXPECT_EQ((*j)["name"], "a\"b\x01ц");
}

TEST(Remap, SplitPathAndCreatedID) {
  EXPECT_EQ(cloud::splitPath("/accounts/17"), (std::pair<std::string, int64_t>{"/accounts", 17}));
  EXPECT_EQ(cloud::splitPath("/budget/items/4"),
            (std::pair<std::string, int64_t>{"/budget/items", 4}));
  EXPECT_EQ(cloud::splitPath("/17"), (std::pair<std::string, int64_t>{"/17", 0}));
  EXPECT_EQ(cloud::splitPath("/accounts/x"), (std::pair<std::string, int64_t>{"/accounts/x", 0}));
  EXPECT_EQ(cloud::splitPath("/a/99999999999999999999"),
            (std::pair<std::string, int64_t>{"/a/99999999999999999999", 0}));
  EXPECT_EQ(cloud::createdID(R"({"id":15})"), 15);
  EXPECT_EQ(cloud::createdID(R"({"id":0})"), -1);
  EXPECT_EQ(cloud::createdID(R"({"id":"15"})"), -1);
  EXPECT_EQ(cloud::createdID(R"({})"), -1);
  EXPECT_EQ(cloud::createdID("oops"), -1);
}

}  // namespace
