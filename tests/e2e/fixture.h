// Two installations of one cloud book against the real skyfold-server: a
// data folder with one account, the server on 127.0.0.1 port 0, a book made
// on it, and for each installation its own client id, replica folder and
// opened Book.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cloud/book.h"
#include "cloud/client.h"
#include "cloud/replica.h"
#include "raru/db.h"
#include "server/server_process.h"

namespace e2e {

namespace fs = std::filesystem;

inline raru::Context ctx() { return raru::Context::Timeout(std::chrono::seconds(30)); }

inline constexpr const char* kEmail = "ann@example.com";
inline constexpr const char* kPassword = "секрет-123";

// Every table of a book file as text, row by row in rowid order, without
// the columns that legitimately differ between copies of one book (Changed,
// Guid) and without the service's version property.
inline std::string dumpBook(const raru::Blob& bytes, const fs::path& scratch) {
  fs::path file = scratch / ("dump-" + std::to_string(::getpid()) + ".qmt");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::string text;
  auto db = raru::Db::Open(raru::dsn(file.string(), true), true);
  if (!db) return "cannot open: " + db.error().Text();
  std::vector<std::string> tables;
  {
    auto st = (*db)->Prepare(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
    if (!st) return st.error().Text();
    while (auto row = st->Step()) {
      if (!*row) break;
      tables.push_back(st->Text(0));
    }
  }
  for (const auto& t : tables) {
    text += "[" + t + "]\n";
    std::vector<std::string> names;
    {
      auto info = (*db)->Prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
      if (!info || !info->Bind({raru::Value(t)})) return "cannot list columns of " + t;
      while (auto row = info->Step()) {
        if (!*row) break;
        names.push_back(info->Text(0));
      }
    }
    auto st = (*db)->Prepare("SELECT * FROM \"" + t + "\" ORDER BY rowid");
    if (!st) return st.error().Text();
    std::vector<int> keep;
    int keyCol = -1;
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      if (names[i] == "Changed" || names[i] == "Guid") continue;
      if (names[i] == "Key") keyCol = i;
      keep.push_back(i);
    }
    while (auto row = st->Step()) {
      if (!*row) break;
      if (t == "Properties" && keyCol >= 0 && st->Text(keyCol).starts_with("Skyfold")) continue;
      for (int i : keep) text += (st->IsNull(i) ? std::string("NULL") : st->Text(i)) + "|";
      text += "\n";
    }
  }
  (void)(*db)->Close();
  fs::remove(file);
  return text;
}

// One installation: its client id, replica folder and Book.
struct Device {
  std::string clientID = cloud::NewClientID();
  fs::path root;
  std::unique_ptr<cloud::Book> book;
};

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::TempDir("e2e");
    ASSERT_EQ(testutil::AddUser(dir_ / "data", kEmail, kPassword), 0);
    server_ = std::make_unique<testutil::ServerProcess>(dir_ / "data");
    ASSERT_TRUE(server_->Start());
    cloud::Client c = client("");
    auto email = c.Login(ctx(), kEmail, kPassword);
    ASSERT_TRUE(email) << email.error().Text();
    token_ = c.Token;
    auto made = c.CreateBook(ctx(), "Семейная книга");
    ASSERT_TRUE(made) << made.error().Text();
    info_ = *made;
    for (Device* d : {&a, &b}) {
      d->root = dir_ / ("device-" + d->clientID);
      attach(*d);
      ASSERT_TRUE(d->book);
      auto s = d->book->Sync(ctx());
      ASSERT_TRUE(s) << s.error().Text();
    }
  }
  void TearDown() override {
    a.book.reset();
    b.book.reset();
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  cloud::Client client(const std::string& id) const {
    return cloud::New(server_->Base(), token_, id);
  }
  cloud::Client clientOf(const Device& d) const { return client(d.clientID); }

  // The installation's replica, made from the server's copy as the program
  // makes it when a cloud book is opened for the first time.
  void attach(Device& d) {
    cloud::Client c = clientOf(d);
    auto snap = c.Snapshot(ctx(), info_.ID, 0);
    ASSERT_TRUE(snap) << snap.error().Text();
    auto path = cloud::ReplicaPath(d.root, server_->Base(), kEmail, info_.ID, info_.Name);
    cloud::Meta meta{server_->Base(), kEmail, info_.ID, info_.Name, snap->Version};
    ASSERT_TRUE(cloud::Place(path, snap->Bytes, meta));
    auto opened = cloud::OpenBook(path.string(), false, c);
    ASSERT_TRUE(opened) << opened.error().Text();
    d.book = std::move(*opened);
  }

  void sync(Device& d) {
    auto s = d.book->Sync(ctx());
    ASSERT_TRUE(s) << s.error().Text();
  }

  raru::Blob serverCopy() {
    auto snap = client("").Snapshot(ctx(), info_.ID, 0);
    EXPECT_TRUE(snap) << snap.error().Text();
    return snap ? snap->Bytes : raru::Blob{};
  }
  int64_t serverVersion() {
    auto books = client("").Books(ctx());
    EXPECT_TRUE(books);
    for (const auto& x : *books) {
      if (x.ID == info_.ID) return x.Version;
    }
    return -1;
  }

  // Both replicas and the service hold the same book, nothing is waiting in
  // either journal, and both replicas know the service's version.
  void expectConverged() {
    std::string server = dumpBook(serverCopy(), dir_);
    for (Device* d : {&a, &b}) {
      SCOPED_TRACE(d == &a ? "device a" : "device b");
      EXPECT_TRUE(d->book->JournalCopy().Ops.empty());
      EXPECT_EQ(d->book->Status().Pending, 0);
      EXPECT_EQ(d->book->Meta().Version, serverVersion());
      auto mine = d->book->Snapshot();
      ASSERT_TRUE(mine);
      EXPECT_EQ(dumpBook(*mine, dir_), server);
    }
  }

  fs::path dir_;
  std::unique_ptr<testutil::ServerProcess> server_;
  std::string token_;
  cloud::BookInfo info_;
  Device a, b;
};

}  // namespace e2e
