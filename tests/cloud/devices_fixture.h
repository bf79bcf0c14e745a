// Three installations of one cloud book against the real skyfold-server,
// each reaching it through its own Gate, so that a test can take the
// service away from one of them or lose the answers it gets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/gate.h"
#include "e2e/fixture.h"
#include "raru/tx_input.h"

namespace testutil {

class ThreeDevices : public e2e::TwoDevices {
 protected:
  void SetUp() override {
    e2e::TwoDevices::SetUp();
    if (!a.book || !b.book) return;
    c.root = dir_ / ("device-" + c.clientID);
    attach(c);
    ASSERT_TRUE(c.book);
    sync(c);
    for (e2e::Device* d : all()) {
      gates[d] = std::make_unique<Gate>(server_->Port());
      d->book->SetClient(cloud::New(gates[d]->Base(), token_, d->clientID));
    }
  }
  void TearDown() override {
    c.book.reset();
    e2e::TwoDevices::TearDown();
    gates.clear();
  }

  std::vector<e2e::Device*> all() { return {&a, &b, &c}; }
  Gate& gate(e2e::Device& d) { return *gates.at(&d); }

  // As after the program was closed (or killed) and started again.
  // `path` is the replica's, when the Book is already closed.
  void restart(e2e::Device& d, std::string path = {}) {
    if (d.book) path = d.book->Path();
    d.book.reset();
    auto opened = cloud::OpenBook(path, false, cloud::New(gate(d).Base(), token_, d.clientID));
    ASSERT_TRUE(opened) << opened.error().Text();
    d.book = std::move(*opened);
  }

  // Every replica and the service hold the same book and nothing waits.
  void expectAllConverged() {
    std::string server = e2e::dumpBook(serverCopy(), dir_);
    for (e2e::Device* d : all()) {
      SCOPED_TRACE("device " + d->clientID);
      EXPECT_TRUE(d->book->JournalCopy().Ops.empty());
      auto mine = d->book->Snapshot();
      ASSERT_TRUE(mine);
      EXPECT_EQ(e2e::dumpBook(*mine, dir_), server);
    }
  }

  // The service's copy of the book, opened read-only.
  std::unique_ptr<raru::Store> serverStore() {
    auto bytes = serverCopy();
    auto p = dir_ / ("server-" + std::to_string(++copies_) + ".qmt");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto st = raru::Open(p.string(), true);
    EXPECT_TRUE(st) << st.error().Text();
    return st ? std::move(*st) : nullptr;
  }

  e2e::Device c;
  std::map<e2e::Device*, std::unique_ptr<Gate>> gates;
  int copies_ = 0;
};

inline raru::TxInput incomeTx(raru::Id account, const char* amount, std::string comment) {
  raru::TxInput t;
  t.Kind = "income";
  t.DateTime = "2024-03-01";
  t.IncAcc = account;
  t.IncAmt = amount;
  t.Comment = std::move(comment);
  return t;
}

}  // namespace testutil
