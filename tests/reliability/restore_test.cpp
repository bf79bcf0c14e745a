// Restoring a whole-file image (undo, redo, Replace) gives back exactly the
// AUTOINCREMENT counters of the image: no extra rows, not even ones holding 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "raru/book.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "raru/tx_input.h"

namespace {

namespace fs = std::filesystem;

// Flattens the counter table into one string, such as "a=3 b=0 ", so that two states compare with
// ==. A row holding 0 still prints, which makes it differ from a row that is absent; the ORDER BY
// keeps row order from mattering.
std::string counters(raru::Store& s) {
  auto st = s.db()->Prepare("SELECT name, seq FROM sqlite_sequence ORDER BY name");
  EXPECT_TRUE(st);
  std::string out;
  while (st && st->Step().value_or(false)) {
    out += st->Text(0) + "=" + std::to_string(st->Int(1)) + " ";
  }
  return out;
}

// Drops the value of a Result and keeps its error, so calls that return an id fit the Status that
// Case::change returns.
template <class T>
raru::Status done(const raru::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qmt-restore-" + std::to_string(rd()));
    fs::create_directories(dir_);
    path_ = (dir_ / "book.qmt").string();
    ASSERT_TRUE(raru::Create(path_));
    auto s = raru::Open(path_, false);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    raru::AccountInput a;
    a.Name = "Касса";
    // Nothing has been added to the new book yet, so this relies on Create having put a currency
    // with id 1 there.
    a.Currency = 1;
    auto id = store_->AddAccount(a);
    ASSERT_TRUE(id) << id.error().Text();
    account_ = *id;
  }
  // Also runs when an assertion in SetUp failed, hence the null check. The store is closed before
  // its directory is removed.
  void TearDown() override {
    if (store_) (void)store_->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  raru::TxInput expense() const {
    raru::TxInput in;
    in.Kind = "expense";
    in.DateTime = "2025-01-10 10:00";
    in.Executed = true;
    in.ExpAcc = account_;
    in.ExpAmt = "5";
    return in;
  }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<raru::Store> store_;
  raru::Id account_ = 0;
};

// Each change adds rows to tables that had no counter before it (and, for a
// duplicate without categories, runs an insert that copies no row).
TEST_F(Restore, UndoAndRedoGiveBackTheCountersExactly) {
  struct Case {
    const char* name;
    // `tx` is the operation added ahead of the loop; only the duplicate case uses it.
    std::function<raru::Status(raru::Store&, raru::Id tx)> change;
  };
  const Case cases[] = {
      {"operation", [&](raru::Store& s, raru::Id) { return done(s.AddTx(expense())); }},
      {"duplicate", [](raru::Store& s, raru::Id tx) { return s.Duplicate({tx}, true); }},
      {"currency", [](raru::Store& s, raru::Id) {
         raru::CurrencyInput c{"USD", "Доллары", 2};
         return done(s.AddCurrency(c));
       }},
  };
  auto first = store_->AddTx(expense());
  ASSERT_TRUE(first) << first.error().Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = counters(*store_);
    auto r = c.change(*store_, *first);
    ASSERT_TRUE(r) << r.error().Text();
    const std::string after = counters(*store_);
    // A counter that the change moved from 1 to 2 must read 1, 2, 1 through these three steps. The
    // last Undo also hands the next case the state this one began with.
    ASSERT_TRUE(store_->Undo());
    EXPECT_EQ(counters(*store_), before);
    ASSERT_TRUE(store_->Redo());
    EXPECT_EQ(counters(*store_), after);
    ASSERT_TRUE(store_->Undo());
    EXPECT_EQ(counters(*store_), before);
  }
}

// Replace with an older image, taken before any operation existed.
TEST_F(Restore, ReplaceGivesBackTheCountersOfTheImage) {
  auto image = store_->Snapshot();
  ASSERT_TRUE(image);
  const std::string before = counters(*store_);
  ASSERT_TRUE(store_->AddTx(expense()));
  // Without a difference here, the final comparison would pass even if Replace did nothing.
  ASSERT_NE(counters(*store_), before);
  ASSERT_TRUE(store_->Replace(*image));
  EXPECT_EQ(counters(*store_), before);
}

}  // namespace
