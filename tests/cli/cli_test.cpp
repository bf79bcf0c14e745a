/*
 * Drives the command-line commands end to end: argument lists go in, and the exit code, standard
 * output and error text that come back are compared with fixed expectations. run calls cli::Run
 * inside this process, while runProgram starts the built executable; both return the same Out.
 * Tests on CliBook start from a book made anew in a temporary folder, and use RawExec to change
 * its database behind the commands' back. The rates tests fetch from BankServer, a loopback server
 * with its own thread. Throughout, 0 means success, 1 a failure, refusal or wrong balance, and 2 a
 * wrong command line. main installs the transport maker before any test runs.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "cli/net_module.h"
#include "net/http_client.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "test_util.h"

using raru::Json;
using raru::testing::TempDir;

namespace {

// The outcome of one command, in process or out of it. A code of -1 comes from runProgram alone
// and means that the program did not end normally.
struct Out {
  int code;
  std::string out, err;
  // Parses standard output alone, so the command needs --json, and progress or warnings have to go
  // to standard error or the parse breaks.
  Json json() const { return Json::parse(out); }
};

// Hands the command string streams in place of the real ones. The arguments begin with the
// command's name; the program's own name is not among them.
Out run(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = cli::Run(args, out, err);
  return {code, out.str(), err.str()};
}

// A book with two rouble accounts, one dollar account and a rate.
class CliBook : public ::testing::Test {
 protected:
  // The file is made by the new command and then filled through the store. The store handle is
  // local, so it is gone before the test body starts and each command opens the file for itself.
  void SetUp() override {
    path = dir.File("b.qmt");
    ASSERT_EQ(run({"new", path}).code, 0);
    auto st = raru::Open(path, false);
    ASSERT_TRUE(st);
    // A new book already holds one currency, the rouble, which is why the info test counts two
    // after the dollar is added.
    raru::Id rub = (*st)->Current()->Currencies[0].ID;
    auto usd = (*st)->AddCurrency({"USD", "Доллары", 2});
    ASSERT_TRUE(usd);
    // One dollar is worth 90 roubles from the start of 2024. The rouble totals of the balances
    // test rest on this rate.
    ASSERT_TRUE((*st)->AddRate({"2024-01-01", *usd, rub, "1", "90"}));
    ASSERT_TRUE((*st)->AddAccount({"Кошелёк", rub, "100", "", false, {}}));
    ASSERT_TRUE((*st)->AddAccount({"Карта", rub, "0", "", false, {}}));
    ASSERT_TRUE((*st)->AddAccount({"Доллары", *usd, "10", "", false, {}}));
    auto d = (*st)->Current();
    // Еда hangs under the expense root of the first classifier and Хлеб under Еда, which gives the
    // path Еда\Хлеб that the tests pass to --category.
    raru::Id expenseRoot = *d->Classifiers[0].ExpenseRoot;
    auto food = (*st)->AddCategory({"Еда", "", expenseRoot});
    ASSERT_TRUE(food);
    ASSERT_TRUE((*st)->AddCategory({"Хлеб", "", *food}));
  }
  TempDir dir;
  std::string path;
};

}  // namespace

// Money is an integer count of ten-thousandths: 1 200,50 becomes 1200.5 * 10000 = 12005000. The
// input may have a space between thousands and a decimal comma, while the text form uses a point
// and four decimals.
TEST(CliEval, ValuesErrorsAndUsage) {
  Out o = run({"eval", "1 200,50", "--json"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.json(), (Json{{"money", 12005000}, {"text", "1200.5000"}}));
  // Without --json the integer and the text share one line; 3.3333... is cut to four decimals,
  // 33333.
  EXPECT_EQ(run({"eval", "10/3"}).out, "33333 3.3333\n");
  o = run({"eval", "1/0", "--json"});
  EXPECT_EQ(o.code, 1);
  // With --json an error is reported in the object on standard output; without it, as in the next
  // case, it goes to standard error behind the program's name.
  EXPECT_EQ(o.json()["error"], "деление на ноль");
  o = run({"eval", "(1"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "quillmerton: не закрыта скобка\n");

  // Command lines wrong in themselves: no command, an unknown one, a missing argument, an unknown
  // option, an option without its value and an option given twice. x.qmt does not exist here, so
  // code 2 has to come before any attempt to open it.
  struct Case {
    std::vector<std::string> args;
  } usage[] = {{{}}, {{"frobnicate"}}, {{"info"}}, {{"eval"}}, {{"info", "x.qmt", "--bogus"}},
               {{"ops", "x.qmt", "--page"}}, {{"balances", "x.qmt", "--date", "a", "--date", "b"}}};
  for (const auto& c : usage) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run(c.args).code, 2);
  }
  EXPECT_EQ(run({"help"}).code, 0);
  Out h = run({"add", "--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("--kind income|expense|transfer|balance"), std::string::npos);
}

// The counts follow from SetUp: three accounts, one rate, and four categories, of which two were
// added there and two come with a new book.
TEST_F(CliBook, NewInfoAndRefusals) {
  Out o = run({"info", path, "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  Json j = o.json();
  EXPECT_EQ(j["counts"]["accounts"], 3);
  EXPECT_EQ(j["counts"]["currencies"], 2);
  EXPECT_EQ(j["counts"]["rates"], 1);
  EXPECT_EQ(j["counts"]["categories"], 4);
  EXPECT_EQ(j["counts"]["operations"], 0);
  EXPECT_EQ(j["settings"]["useTime"], true);
  EXPECT_EQ(j["fileGUID"].get<std::string>().size(), 38u);

  // new must not overwrite: the path already holds the fixture's book, so the command fails and
  // names it.
  o = run({"new", path});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "quillmerton: " + path + " уже существует\n");
  raru::testing::WriteAll(dir.File("x.qmt"), "not a book");
  o = run({"info", dir.File("x.qmt")});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("это не файл Quillmerton 3"), std::string::npos);
}

// Adds one operation of each kind plus a planned one, then checks that the balances, the filters,
// the turnover and the book's own check agree about them.
TEST_F(CliBook, AddQueryBalancesTurnover) {
  struct Add {
    std::vector<std::string> args;
  } adds[] = {
      {{"--kind", "income", "--date", "2024-01-10", "--to", "Карта", "--amount", "1 000"}},
      {{"--kind", "expense", "--date", "2024-01-11", "--from", "Кошелёк", "--amount", "25,5",
        "--category", "Еда\\Хлеб", "--comment", "хлеб и молоко"}},
      {{"--kind", "transfer", "--date", "2024-01-12", "--from", "Карта", "--to", "Доллары",
        "--amount", "900", "--received", "10"}},
      {{"--kind", "balance", "--date", "2024-01-13", "--to", "Кошелёк", "--balance", "70"}},
      {{"--kind", "expense", "--date", "2024-02-01", "--from", "Карта", "--amount", "5",
        "--planned"}},
  };
  // Each add runs as a separate command on the same file, so the operations build up in the order
  // of the table.
  for (const auto& a : adds) {
    std::vector<std::string> args{"add", path, "--json"};
    args.insert(args.end(), a.args.begin(), a.args.end());
    Out o = run(args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_GT(o.json()["id"].get<int64_t>(), 0);
  }

  Out o = run({"balances", path, "--date", "2024-01-31", "--currency", "RUB", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  Json b = o.json();
  EXPECT_EQ(b["date"], "2024-01-31");
  std::map<std::string, int64_t> bal;
  for (const auto& a : b["accounts"]) bal[a["name"]] = a["balance"];
  // Кошелёк starts at 100 and spends 25.5, leaving 74.5, and the balance operation then sets it to
  // 70. Карта gets 1000 and gives 900, leaving 100; the planned 5 falls in February, after the
  // date asked for. Доллары holds 10 + 10 = 20.
  EXPECT_EQ(bal["Кошелёк"], 700000);
  EXPECT_EQ(bal["Карта"], 1000000);
  EXPECT_EQ(bal["Доллары"], 200000);
  // The dollars are turned into roubles at 90: 20 * 90 = 1800, or 18000000 in stored units, on top
  // of 70 and 100 roubles.
  EXPECT_EQ(b["totals"]["RUB"], 700000 + 1000000 + 20 * 900000);

  // The comment was written in lower case, so the text search has to ignore case for Cyrillic
  // letters too.
  o = run({"ops", path, "--json", "--text", "МОЛОКО"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.json()["count"], 1);
  o = run({"ops", path, "--json", "--state", "unexecuted"});
  EXPECT_EQ(o.json()["count"], 1);
  // The expense was filed under Хлеб, so a search by Еда has to take in its subcategories.
  o = run({"ops", path, "--json", "--category", "Еда", "--from", "2024-01-01", "--to",
           "2024-01-31"});
  EXPECT_EQ(o.json()["count"], 1);
  // count is the number of all matches, not of the page: five operations in pages of two leave one
  // item on page 3.
  o = run({"ops", path, "--json", "--size", "2", "--page", "3"});
  EXPECT_EQ(o.json()["count"], 5);
  EXPECT_EQ(o.json()["items"].size(), 1u);

  o = run({"turnover", path, "--from", "2024-01-01", "--to", "2024-01-31", "--currency", "RUB",
           "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  Json t = o.json();
  EXPECT_EQ(t["expense"], -255000);
  // The correction is what the balance operation changed: 70 - (100 - 25.5) = -4.5, or -45000. It
  // is kept apart from the expense, which stays at -25.5.
  EXPECT_EQ(t["corrections"], 700000 - 1000000 + 255000);

  o = run({"check", path, "--json"});
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(o.json(), (Json{{"quickCheck", "ok"}, {"balances", "ok"}}));
}

// The file is compared byte for byte around all the refused commands, so a refusal may not write
// to the book at all.
TEST_F(CliBook, AddRefusalsLeaveTheBook) {
  std::string before = raru::testing::ReadAll(path);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"--kind", "income", "--date", "2024-01-10", "--to", "Нет", "--amount", "1"}, 1,
       "счёт \"Нет\" не найден"},
      {{"--kind", "income", "--date", "2024-01-10", "--to", "Карта", "--amount", "0"}, 1, ""},
      {{"--kind", "income", "--date", "2024-13-10", "--to", "Карта", "--amount", "1"}, 1,
       "неверная дата"},
      {{"--kind", "expense", "--date", "2024-01-10", "--from", "Карта", "--amount", "1",
        "--category", "Нет\\такой"}, 1, "статья \"Нет\\\\такой\" не найдена"},
      {{"--kind", "gift", "--date", "2024-01-10"}, 2, ""},
      {{"--date", "2024-01-10"}, 2, ""},
  };
  // Code 1 is for values the book or the parser turns down, such as an unknown account or month
  // 13; code 2 is for an unknown or absent --kind. The backslash of the category path comes back
  // doubled in the message, because names are quoted there.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"add", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Out o = run(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
  EXPECT_EQ(raru::testing::ReadAll(path), before);

  // Two accounts of one name (a book written elsewhere) make the name ambiguous.
  raru::testing::RawExec(path,
                         "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,"
                         "Locked) VALUES(randomblob(16),0,'Карта',0,1,'',0)");
  Out o = run({"add", path, "--kind", "income", "--date", "2024-01-10", "--to", "Карта",
               "--amount", "1"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("несколько"), std::string::npos) << o.err;
}

// Spoils a stored running balance directly in the database, shows that check finds it, then that
// the next add repairs it.
TEST_F(CliBook, CheckReportsWrongStoredBalances) {
  ASSERT_EQ(run({"add", path, "--kind", "income", "--date", "2024-01-10", "--to", "Карта",
                 "--amount", "5"})
                .code,
            0);
  raru::testing::RawExec(path, "UPDATE Transactions SET IncomeBalance=1");
  Out o = run({"check", path, "--json"});
  EXPECT_EQ(o.code, 1);
  Json j = o.json();
  // The database itself is still sound, so only the balances part of the report changes, from "ok"
  // to an array with one entry for each wrong row.
  EXPECT_EQ(j["quickCheck"], "ok");
  ASSERT_TRUE(j["balances"].is_array());
  ASSERT_EQ(j["balances"].size(), 1u);
  EXPECT_EQ(j["balances"][0]["stored"]["incBal"], 1);
  // The right value is worked out from the operations: 0 at the start plus 5 gives 50000, against
  // the stored 1.
  EXPECT_EQ(j["balances"][0]["computed"]["incBal"], 50000);

  // `add` opens the book without its operations, yet mends every stored
  // balance, not only those of the account it changes.
  ASSERT_EQ(run({"add", path, "--kind", "expense", "--date", "2024-02-01", "--from", "Кошелёк",
                 "--amount", "1"})
                .code,
            0);
  o = run({"check", path});
  EXPECT_EQ(o.code, 0) << o.out;
  o = run({"balances", path, "--date", "2024-12-31", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  j = o.json();
  std::map<std::string, int64_t> balance;
  for (const auto& a : j["accounts"]) balance[a["name"]] = a["balance"];
  // Карта is back to 5 although the last add touched only Кошелёк, which goes from 100 to 99.
  EXPECT_EQ(balance["Карта"], 50000);
  EXPECT_EQ(balance["Кошелёк"], 990000);
}

// The stored running balances answer only while they are right: a row changed
// by another program without its balances gives the computed balance.
TEST_F(CliBook, BalancesOfARowChangedElsewhere) {
  // The loop variable is a copy because the elements of a braced list are const, and the common
  // leading arguments are inserted into it.
  for (auto args :
       {std::vector<std::string>{"--kind", "income", "--to", "Карта", "--amount", "1000"},
        std::vector<std::string>{"--kind", "expense", "--from", "Карта", "--amount", "1"}}) {
    args.insert(args.begin(), {"add", path, "--date", "2024-01-10"});
    ASSERT_EQ(run(args).code, 0);
  }
  auto balanceOf = [&](const std::string& name) {
    Out o = run({"balances", path, "--date", "2024-01-31", "--json"});
    EXPECT_EQ(o.code, 0) << o.err;
    const Json j = o.json();
    for (const auto& a : j["accounts"]) {
      if (a["name"] == name) return a["balance"].get<int64_t>();
    }
    // -1 stands for an account missing from the answer; it matches none of the balances expected
    // below.
    return int64_t{-1};
  };
  // 1000 - 1 = 999 before the change. Doubling the income in the row alone has to give 2000 - 1 =
  // 1999, while Кошелёк keeps its starting 100.
  EXPECT_EQ(balanceOf("Карта"), 9990000);
  raru::testing::RawExec(
      path, "UPDATE Transactions SET IncomeAmount=20000000 WHERE IncomeAmount=10000000");
  EXPECT_EQ(balanceOf("Карта"), 19990000);
  EXPECT_EQ(balanceOf("Кошелёк"), 1000000);
}

TEST_F(CliBook, ExportWritesBothFormats) {
  Out o = run({"export", path, "--xlsx", dir.File("b.xlsx")});
  ASSERT_EQ(o.code, 0) << o.err;
  // An xlsx file is a zip archive, and those begin with PK.
  EXPECT_EQ(raru::testing::ReadAll(dir.File("b.xlsx")).substr(0, 2), "PK");
  o = run({"export", path, "--xml", dir.File("b.xml")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(raru::testing::ReadAll(dir.File("b.xml")).substr(0, 5), "<?xml");
  // Naming no format is a wrong command line (2), whereas a target folder that does not exist is a
  // failure while writing (1).
  EXPECT_EQ(run({"export", path}).code, 2);
  o = run({"export", path, "--xml", dir.File("no/such/dir/b.xml")});
  EXPECT_EQ(o.code, 1);
}

// A one-shot HTTP server answering every request with the bank's document.
class BankServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back for
  // url(). The socket is listening before the constructor returns, so a client can connect at
  // once, even if the thread has not reached accept yet.
  explicit BankServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // accept returns either because the destructor shut the socket down or with a connection;
        // one that arrives after stop_ is set is closed unanswered.
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        // Counted before the answer is written, so a client that has its answer is already
        // included when the test reads requests().
        requests_++;
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                           "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
        (void)!write(c, resp.data(), resp.size());
        close(c);
      }
    });
  }
  ~BankServer() {
    // The flag is set before the shutdown wakes accept, so the thread sees it and leaves its loop;
    // join then waits until body_ is no longer in use.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  std::string body_;
  int fd_;
  int port_ = 0;
  // Atomic, like the counter below, because the test's thread and the server's thread both use it.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The bank's answer for 4 March 2024: a dollar rate the book takes (it has
// dollars) and a euro rate it does not.
const char* const kBankDocument =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ValCurs Date=\"04.03.2024\">"
    "<Valute ID=\"R01235\"><NumCode>840</NumCode><CharCode>USD</CharCode><Nominal>1</Nominal>"
    "<Name>\xc4\xee\xeb\xeb\xe0\xf0</Name><Value>91,2345</Value></Valute>"
    "<Valute ID=\"R01239\"><NumCode>978</NumCode><CharCode>EUR</CharCode><Nominal>1</Nominal>"
    "<Name>Euro</Name><Value>99,1</Value></Valute></ValCurs>";

// Asks for two weeks from a bank that gives the same document each time: two requests, each with
// one dollar rate the book can take.
TEST_F(CliBook, RatesFromALocalBank) {
  BankServer bank(kBankDocument);
  Out o = run({"rates", path, "--from", "2024-03-01", "--to", "2024-03-14", "--mode", "week",
               "--server", bank.url(), "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(bank.requests(), 2);  // the Mondays 4 and 11 March
  EXPECT_EQ(o.json()["added"], 2);  // USD only: no other currency is created
  EXPECT_NE(o.err.find("2024-03-04: 2"), std::string::npos) << o.err;
  o = run({"rates", path, "--from", "2024-03-01", "--to", "2024-03-01", "--mode", "year"});
  EXPECT_EQ(o.code, 2);
}

// The program as a user runs it, in a process of its own.
Out runProgram(const std::string& exe, const std::vector<std::string>& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  p.start(QString::fromStdString(exe), list);
  // A program that fails to start or runs longer than a minute gives -1, as does a crash below, so
  // neither can pass for one of the program's own exit codes.
  if (!p.waitForFinished(60000)) return {-1, "", "не завершилась: " + exe};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// `rates` loads its network module from the program's own folder. A copy of
// the program without the module still runs the offline commands (they load
// no network code), and refuses `rates` with the module's path, touching
// neither the book nor the network, even when the environment points the
// library search at the folder that has the module.
TEST_F(CliBook, RatesThroughTheProgramsOwnModule) {
  BankServer bank(kBankDocument);
  const std::vector<std::string> rates = {"rates",    path,         "--from", "2024-03-04",
                                          "--to",     "2024-03-04", "--mode", "day",
                                          "--server", bank.url(),   "--json"};
  // With its module beside it the program makes one request for the single day and adds one rate,
  // bringing the book to two.
  Out o = runProgram(QMT_CLI, rates);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.json()["added"], 1);
  EXPECT_EQ(bank.requests(), 1);

  // Only the executable is copied, into a folder of its own, so the module is not next to it.
  const std::filesystem::path alone = std::filesystem::path(dir.File("alone")) / "quillmerton";
  std::filesystem::create_directories(alone.parent_path());
  std::filesystem::copy_file(QMT_CLI, alone);
  o = runProgram(alone.string(), {"info", path, "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.json()["counts"]["rates"], 2);
  o = runProgram(alone.string(), {"add", path, "--kind", "expense", "--date", "2024-03-05",
                                  "--from", "Кошелёк", "--amount", "7"});
  ASSERT_EQ(o.code, 0) << o.err;

  // Read after the offline add, which changes the book; from here on the refused command must
  // leave it as it is.
  const std::string before = raru::testing::ReadAll(path);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_LIBRARY_PATH",
             QString::fromStdString(std::filesystem::path(QMT_CLI).parent_path().string()));
  o = runProgram(alone.string(), rates, env);
  EXPECT_EQ(o.code, 1);
  const std::string why = o.json().value("error", "");
  EXPECT_NE(why.find("сетевой модуль " +
                     raru::Quote((alone.parent_path() / QMT_NET_MODULE).string()) + " не загружен"),
            std::string::npos)
      << o.out;
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole database files.
  EXPECT_TRUE(raru::testing::ReadAll(path) == before);
  // Still the one request made by the complete program, so the refusal came before any contact
  // with the bank.
  EXPECT_EQ(bank.requests(), 1);
}

// A main of its own is needed because the Qt application object has to exist while the tests use
// Qt, and the transport has to be set before they start.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The commands run in this process, which has the transport linked in.
  cli::SetTransportMaker([]() -> raru::Result<std::unique_ptr<raru::Transport>> {
    return std::make_unique<net::HttpClient>();
  });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
