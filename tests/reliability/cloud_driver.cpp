// A child process for the cloud crash test: it opens a cloud replica and
// makes random journaled changes and synchronisations against a running
// skyfold-server until it is killed.
//
//   cloud_driver BASE TOKEN REPLICA LOG SEED RUN
//
// Every change carries a marker of its own (the operation's comment or the
// account's name), "k<RUN>-<n>". Lines of the side log, each on the disk
// before the driver goes on:
//   I <marker> add <-> <->                   about to add an operation
//   I <marker> upd <old marker> <local id>   about to change the comment of one
//   I <marker> del <old marker> <local id>   about to delete one
//   I <marker> acc <-> <->                   about to add an account
//   C <marker>                               the Book call returned success
//   R <marker> <reason>                      the Book refused it (nothing journaled)
// Exit codes: 2 usage or set-up failure; it never ends by itself otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cloud/book.h"
#include "cloud/client.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "cloud_driver: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

class Log {
 public:
  explicit Log(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) die("cannot open the log " + path);
  }
  void line(const std::string& s) {
    const std::string l = s + "\n";
    if (::write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) die("log write");
    if (::fdatasync(fd_) != 0) die("log sync");
  }

 private:
  int fd_ = -1;
};

bool ours(const std::string& s) { return s.size() > 1 && s[0] == 'k' && s.find('-') != s.npos; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 7) die("usage: cloud_driver BASE TOKEN REPLICA LOG SEED RUN");
  const std::string base = argv[1], token = argv[2], replica = argv[3];
  Log log(argv[4]);
  std::mt19937_64 rng(std::strtoull(argv[5], nullptr, 10));
  const std::string run = argv[6];

  auto opened = cloud::OpenBook(replica, false, cloud::New(base, token, cloud::NewClientID()));
  if (!opened) die("open: " + opened.error().Text());
  cloud::Book& book = **opened;
  const auto ctx = [] { return raru::Context::Timeout(std::chrono::seconds(20)); };

  for (int n = 1;; ++n) {
    char mark[48];
    std::snprintf(mark, sizeof mark, "k%s-%05d", run.c_str(), n);
    const std::string m = mark;
    auto d = book.Store().Current();
    std::vector<const raru::Tx*> mine;
    for (const auto& t : d->Txs) {
      if (ours(t.Comment)) mine.push_back(&t);
    }
    if (d->Accounts.empty() || d->Currencies.empty()) die("the book has no account or currency");
    const raru::Id acc = d->Accounts[rng() % d->Accounts.size()].ID;

    int roll = static_cast<int>(rng() % 100);
    if (roll < 12) {
      // A failed sync keeps the journal for the next one; what it said is
      // kept for whoever reads the driver's output after a failure.
      if (auto s = book.Sync(ctx()); !s) {
        std::fprintf(stderr, "cloud_driver %s: sync: %s\n", run.c_str(), s.error().Text().c_str());
      }
      for (const auto& f : book.TakeFailed()) {
        std::fprintf(stderr, "cloud_driver %s: refused: %s\n", run.c_str(), f.c_str());
      }
      continue;
    }
    raru::Status r;
    if (roll < 20) {
      log.line("I " + m + " acc - -");
      auto id = book.AddAccount({m, d->Currencies.front().ID, "", "", false, {}});
      if (!id) r = std::unexpected(id.error());
    } else if (roll < 35 && !mine.empty()) {
      const raru::Tx* t = mine[rng() % mine.size()];
      log.line("I " + m + " del " + t->Comment + " " + std::to_string(t->ID));
      r = book.DeleteTxs({t->ID});
    } else if (roll < 55 && !mine.empty()) {
      const raru::Tx* t = mine[rng() % mine.size()];
      log.line("I " + m + " upd " + t->Comment + " " + std::to_string(t->ID));
      raru::TxInput in;
      in.Kind = "income";
      in.DateTime = "2024-03-01";
      in.IncAcc = t->IncAcc.value_or(acc);
      in.IncAmt = std::to_string(1 + rng() % 900);
      in.Comment = m;
      r = book.UpdateTx(t->ID, in);
    } else {
      log.line("I " + m + " add - -");
      raru::TxInput in;
      in.Kind = "income";
      in.DateTime = "2024-03-0" + std::to_string(1 + rng() % 9);
      in.IncAcc = acc;
      in.IncAmt = std::to_string(1 + rng() % 900);
      in.Comment = m;
      auto id = book.AddTx(in);
      if (!id) r = std::unexpected(id.error());
    }
    if (r) {
      log.line("C " + m);
    } else {
      std::string why = r.error().Text();
      for (char& c : why) {
        if (c == '\n') c = ' ';
      }
      log.line("R " + m + " " + why);
    }
  }
}
