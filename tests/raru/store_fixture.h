// A fresh book opened as a Store in a temporary folder, with the checks the
// mutation tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "common/tx_inputs.h"
#include "raru/book.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "raru/tx_input.h"
#include "test_util.h"

namespace raru::testing {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("family.qmt");
    ASSERT_TRUE(Create(path_));
    auto s = Open(path_, false);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    rub_ = data()->Currencies.at(0).ID;
  }

  DataPtr data() {
    DataPtr d;
    auto s = store_->Read([&](const DataPtr& x) {
      d = x;
      return Status{};
    });
    EXPECT_TRUE(s) << s.error().Text();
    return d;
  }

  int64_t num(const std::string& sql, std::initializer_list<Value> params = {}) {
    auto v = store_->db()->QueryValue(sql, params);
    EXPECT_TRUE(v) << v.error().Text();
    if (!v || !*v) return -1;
    if (auto* i = std::get_if<int64_t>(&**v)) return *i;
    return -2;
  }

  std::string text(const std::string& sql, std::initializer_list<Value> params = {}) {
    auto v = store_->db()->QueryValue(sql, params);
    EXPECT_TRUE(v) << v.error().Text();
    if (!v || !*v) return "<none>";
    if (auto* s = std::get_if<std::string>(&**v)) return *s;
    return "<not text>";
  }

  static TxInput executed(const char* kind, const char* when, Id inc, Id exp, const char* amount) {
    return ExecutedInput(kind, when, inc, exp, amount);
  }

  Id must(const Result<Id>& r) {
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : 0;
  }

  // A refused change: the expected message, the file byte for byte as it
  // was, and no new undo step.
  void expectRefused(const std::function<Status()>& change, const std::string& message) {
    const std::string before = ReadAll(path_);
    const UndoLabelPair labels = store_->UndoLabels();
    Status s = change();
    ASSERT_FALSE(s) << "accepted, expected: " << message;
    EXPECT_EQ(s.error().Text(), message);
    EXPECT_TRUE(ReadAll(path_) == before) << "the file changed";
    EXPECT_EQ(store_->UndoLabels().undo, labels.undo);
  }

  // A change SQLite refuses: the wording is SQLite's, so only its `gist` is
  // looked for; the file byte for byte as it was, and no new undo step.
  void expectRefusedBySQLite(const std::function<Status()>& change, const std::string& gist) {
    const std::string before = ReadAll(path_);
    const UndoLabelPair labels = store_->UndoLabels();
    Status s = change();
    ASSERT_FALSE(s) << "accepted, expected SQLite to refuse: " << gist;
    EXPECT_NE(s.error().Text().find(gist), std::string::npos) << s.error().Text();
    EXPECT_TRUE(ReadAll(path_) == before) << "the file changed";
    EXPECT_EQ(store_->UndoLabels().undo, labels.undo);
  }

  // The row exists, is marked deleted, and carries a Changed of this moment.
  void expectSoftDeleted(const std::string& table, Id id, int64_t since) {
    SCOPED_TRACE(table + " " + std::to_string(id));
    EXPECT_EQ(num("SELECT Deleted FROM [" + table + "] WHERE Id=?", {Value(id)}), 1);
    EXPECT_GE(num("SELECT Changed FROM [" + table + "] WHERE Id=?", {Value(id)}), since);
  }

  // A rouble wallet with 8 × 2^doublings executed expenses of 1 on the first
  // eight days of March 2025 (at 9 doublings, 4096: several chunks of the
  // operations list); returns the wallet.
  Id walletWithOperations(int doublings) {
    AccountInput a;
    a.Name = "Кошелёк";
    a.Currency = rub_;
    const Id cash = must(store_->AddAccount(a));
    for (int day = 1; day <= 8; day++) {
      const std::string when = "2025-03-0" + std::to_string(day) + " 10:00";
      must(store_->AddTx(executed("expense", when.c_str(), 0, cash, "1")));
    }
    for (int i = 0; i < doublings; i++) {
      std::vector<Id> ids;
      for (const Tx& t : data()->Txs) ids.push_back(t.ID);
      EXPECT_TRUE(store_->Duplicate(ids, true));
    }
    return cash;
  }

  static Status st(const Result<Id>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // st(), keeping the new identifier in `out`.
  static Status keep(Id& out, const Result<Id>& r) {
    if (r) out = *r;
    return st(r);
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
  Id rub_ = 0;
};

}  // namespace raru::testing
