// The cloud side of the shell against the real skyfold-server on 127.0.0.1:
// signing in (welcome screen and dialog), listing, creating and opening
// cloud books, the edit that reaches the service, the change of a second
// device arriving through the listener, sign-out and a refused session.
#include "gui/cloud/cloud_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

#include "cloud/book.h"
#include "cloud/client.h"
#include "cloud/gate.h"
#include "cloud/replica.h"
#include "gui/cloud/service.h"
#include "gui/pages/accounts_page.h"
#include "gui/welcome.h"
#include "gui/widgets/table.h"
#include "modal.h"
#include "ops_fixture.h"
#include "raru/inputs.h"
#include "server/server_process.h"
#include "shell_fixture.h"
#include "welcome_run.h"

namespace gui::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "ann@example.com";
// The password mixes Cyrillic letters with ASCII, so each sign-in with it also carries UTF-8
// through the form and the request.
constexpr const char* kPassword = "секрет-123";
constexpr const char* kOther = "bob@example.com";

// Each call makes a new context, so the 30 s limit covers one service call and not a whole test.
raru::Context ctx() { return raru::Context::Timeout(30s); }

// Runs the GUI thread's events until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  // The condition is tried before the clock is read, so a state that already holds returns true at
  // once. After that it runs again on each round, so it has to bear being repeated; some callers
  // ask the service in it.
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // The limit is checked only between two calls of `done`, so a slow `done` can stretch the wait
    // past `ms`.
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents may return at once when nothing is queued; this pause keeps the loop from
    // spinning while it goes on handling events.
    QTest::qWait(5);
  }
  return true;
}

// Gives each test a server process of its own on a fresh data directory with two accounts, and
// points the settings at it. SetUp builds no window: a test calls startOn or openNewBook first,
// and `app` is usable only after that.
class cloudShell : public shellFixture {
 protected:
  void SetUp() override {
    shellFixture::SetUp();
    data_ = testutil::TempDir("gui-cloud");
    // The accounts go into the data directory before the server process starts on it. A failure
    // here ends SetUp, and the test body is then skipped while TearDown still runs, which is why
    // TearDown checks `app`.
    ASSERT_EQ(testutil::AddUser(data_ / "data", kEmail, kPassword), 0);
    ASSERT_EQ(testutil::AddUser(data_ / "data", kOther, kPassword), 0);
    server_ = std::make_unique<testutil::ServerProcess>(data_ / "data");
    ASSERT_TRUE(server_->Start());
    // Two slashes too many are stored on purpose; the first test expects server() to give the
    // address back without them. The value has to be in the settings before startOn builds an App
    // from them.
    settings->put("CloudURL", server_->Base() + "//");
  }
  void TearDown() override {
    // The order matters: closing() sends waiting edits and so needs the server, the window goes
    // next, then the process, and the directory is removed only when that process no longer uses
    // it.
    if (app) app->cloud->closing();
    shellFixture::TearDown();
    server_.reset();
    // With an error code passed in, remove_all reports a failed removal there and does not throw
    // out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(data_, ec);
  }

  // A window without a book, or on `path` (opened before it is shown, as
  // at start).
  void startOn(const std::string& path) {
    app = std::make_unique<App>(false, settings.get());
    app->build();
    if (path.empty()) {
      app->showNoBook();
    } else {
      // A failed open ends only this helper. The test is marked as failed, but its body goes on
      // with a window that was never shown.
      ASSERT_TRUE(app->open(path));
    }
    app->show();
    QApplication::processEvents();
  }

  // Ends the running App so that startOn can build another on the same settings. closing() sends
  // waiting edits, so it comes before the store is closed; the window and the App follow. Pointers
  // taken from the old App, such as the one from book(), must be fetched again.
  void closeApp() {
    app->cloud->closing();
    if (app->s) (void)app->s->Close();
    delete app->mw;
    app.reset();
  }

  // Another installation signed in to the same account.
  ::cloud::Client other() {
    ::cloud::Client c = ::cloud::New(server_->Base(), "", ::cloud::NewClientID());
    // The client ID is new on every call, so this installation is distinct from the App, which
    // keeps its own in the settings. A failed login is recorded, and the client is returned all
    // the same.
    auto got = c.Login(ctx(), kEmail, kPassword);
    EXPECT_TRUE(got) << got.error().Text();
    return c;
  }

  // `step` acts on the screen while it is open; the result is the path of the book that was
  // created or opened there.
  std::string welcome(std::function<void(welcomeScreen*)> step) {
    return runWelcome(*app, std::move(step));
  }

  // A new cloud book opened in the window, signed in.
  ::cloud::Book* openNewBook(const std::string& name) {
    // Two starts are needed: createBook gives only the path of the new replica, and the second App
    // opens that path as at start. The result is null when the creation fails or no cloud book is
    // attached, so callers assert on it before going on.
    startOn("");
    EXPECT_TRUE(app->cloud->signIn(kEmail, kPassword));
    auto path = app->cloud->createBook(name);
    EXPECT_TRUE(path) << path.error().Text();
    if (!path) return nullptr;
    closeApp();
    startOn(*path);
    // Without a secret store the session lived in memory only.
    if (!app->cloud->signedIn()) EXPECT_TRUE(app->cloud->signIn(kEmail, kPassword));
    auto* b = app->cloud->book();
    EXPECT_NE(b, nullptr);
    return b;
  }

  // Reads the file on disk and not the settings object, so a test can tell what has really been
  // written while the App still runs. A file that cannot be opened gives an empty text.
  std::string settingsText() {
    QFile f(QString::fromStdString(settings->path()));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }

  // The account names the service's copy of book `id` holds.
  std::vector<std::string> serviceAccounts(::cloud::Client& c, int64_t id) {
    // Fetches the book anew from the service and reads that copy, so the result does not depend on
    // what the window's replica holds. A failed download, write or open gives an empty list.
    auto snap = c.Snapshot(ctx(), id, 0);
    EXPECT_TRUE(snap) << snap.error().Text();
    std::vector<std::string> names;
    if (!snap) return names;
    auto file = data_ / ("copy-" + std::to_string(id) + ".qmt");
    {
      // The inner block closes the file, and so flushes it, before raru::Open reads it. A second
      // call for the same book overwrites the earlier copy.
      QFile out(QString::fromStdString(file.string()));
      if (!out.open(QIODevice::WriteOnly)) return names;
      out.write(reinterpret_cast<const char*>(snap->Bytes.data()),
                static_cast<qint64>(snap->Bytes.size()));
    }
    auto st = raru::Open(file.string(), true);
    EXPECT_TRUE(st);
    if (!st) return names;
    (void)(*st)->Read([&](const raru::DataPtr& d) {
      for (const auto& a : d->Accounts) names.push_back(a.Name);
      return raru::Status{};
    });
    (void)(*st)->Close();
    return names;
  }

  // The first currency of the open book. Accounts made on the other device use the same ID, which
  // works because both replicas come from one book.
  raru::Id currency() { return app->d->Currencies.at(0).ID; }

  // The accounts page, made the current one.
  accountsPage* showAccounts() {
    accountsPage* page = nullptr;
    // The page is found by its type and not by a fixed tab number, so the order of the tabs may
    // change. Without such a page the check fails and null is returned.
    for (size_t i = 0; i < app->list.size(); ++i) {
      if (auto* p = dynamic_cast<accountsPage*>(app->list[i].p)) {
        page = p;
        app->tabs->setCurrent(static_cast<int>(i));
      }
    }
    EXPECT_NE(page, nullptr);
    return page;
  }

  // Another installation of book `id` (its replica under `device`) adds an
  // account and sends it.
  void addOnAnotherDevice(::cloud::Client& c, int64_t id, const std::string& device,
                          const std::string& account) {
    // Each `device` has its own directory, so several replicas of one book can lie side by side.
    // When this returns without a failure the service has the new account, but the window may not
    // have downloaded it yet.
    auto path = ::cloud::ReplicaPath(data_ / device, server_->Base(), kEmail, id, "Общая");
    auto snap = c.Snapshot(ctx(), id, 0);
    ASSERT_TRUE(snap);
    // The replica is recorded with the version of the very snapshot it is filled from, so its
    // bytes and its version agree when it is opened and synchronised.
    ASSERT_TRUE(
        ::cloud::Place(path, snap->Bytes, {server_->Base(), kEmail, id, "Общая", snap->Version}));
    auto second = ::cloud::OpenBook(path.string(), false, c);
    ASSERT_TRUE(second) << second.error().Text();
    ASSERT_TRUE((*second)->AddAccount({account, currency(), "", "", false, {}}));
    // Adding the account changes only this replica; the explicit Sync sends it before the book is
    // closed.
    ASSERT_TRUE((*second)->Sync(ctx()));
    (void)(*second)->Close();
  }

  // The synchronisations that ended since the trace was last cleared.
  int syncs(bool clear = false) {
    // The trace file serves as the counter: every "cloud sync: " in it counts as one. ReadWrite
    // creates a file that does not exist yet, which gives 0. With `clear` the file is emptied
    // after counting, so the next call starts from nothing.
    QFile f(QString::fromStdString(trace));
    if (!f.open(QIODevice::ReadWrite)) return 0;
    const int n = static_cast<int>(f.readAll().count("cloud sync: "));
    if (clear) f.resize(0);
    return n;
  }
  bool busy() { return app->cloud->syncBusy(); }

  // An account added through the shell, as the account dialog does.
  void addAccount(const std::string& name) {
    raru::AccountInput in{name, currency(), "", "", false, {}};
    // The edit goes through app->act and not straight to the store. act takes a plain status, so
    // the new account's ID is dropped and only an error is passed on.
    app->act([&]() -> raru::Status {
      auto id = app->s->AddAccount(in);
      if (!id) return std::unexpected(id.error());
      return {};
    });
  }

  // Holds the server's own data, the copies that serviceAccounts writes and the replicas of the
  // other devices.
  std::filesystem::path data_;
  std::unique_ptr<testutil::ServerProcess> server_;
};

TEST_F(cloudShell, TheWelcomeScreenSignsInWithTheRightPasswordOnly) {
  startOn("");
  EXPECT_EQ(app->cloud->server(), server_->Base()) << "trailing slashes go";
  welcome([this](welcomeScreen* w) {
    w->cloudBtn->click();
    ASSERT_TRUE(w->signPart->isVisible());
    // The spaces around the address are meant to be trimmed: the greeting and the stored
    // CloudEmail below are compared with the bare address.
    w->email->setText(QString::fromUtf8("  ann@example.com "));
    w->password->setText(QString::fromUtf8("не тот"));
    w->signInBtn->click();
    EXPECT_TRUE(w->signPart->isVisible());
    EXPECT_FALSE(w->message->text().isEmpty()) << "the service's refusal is shown";
    EXPECT_FALSE(app->cloud->signedIn());
    // The second attempt is made on the same screen, so a refusal must leave the form usable.
    w->password->clear();
    typeText(w->password, QString::fromUtf8(kPassword));
    w->signInBtn->click();
    EXPECT_TRUE(app->cloud->signedIn()) << w->message->text().toStdString();
    EXPECT_TRUE(w->bookPart->isVisible());
    EXPECT_TRUE(w->password->text().isEmpty());
    EXPECT_EQ(w->who->text(), QString::fromUtf8("Вы вошли как ann@example.com"));
    EXPECT_EQ(w->message->text(), QString::fromUtf8("В облаке пока нет книг — создайте первую."));
  });
  EXPECT_EQ(settings->get("CloudEmail"), kEmail);
  const std::string text = settingsText();
  EXPECT_NE(text.find("CloudEmail=ann@example.com"), std::string::npos) << "written at once";
  EXPECT_EQ(text.find(app->cloud->token()), std::string::npos) << "never the token in clear";
  EXPECT_EQ(settings->get("CloudClientID").size(), 24u);
  // Menu entries are addressed by position here and in later tests: 0 signs in, 1 signs out, 5
  // uploads a local book, 6 synchronises now. Moving an entry means changing these numbers.
  EXPECT_TRUE(app->cloud->menu(app->mw).at(1)->isVisible()) << "Выйти shown when signed in";
  EXPECT_EQ(app->cloud->menu(app->mw).at(1)->text(), QString::fromUtf8("Вы&йти (ann@example.com)"));
}

TEST_F(cloudShell, TheSignInDialogKeepsARefusalInItsErrorLine) {
  // The address is stored before the App is built, so the dialog comes up with it known and puts
  // the focus on the password.
  settings->put("CloudEmail", kEmail);
  startOn("");
  bool accepted = true;
  // The step is armed before login() is called, because login() returns only when the dialog has
  // closed; the step runs while it is open.
  whenModal([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Вход в облако Skyfold"));
    auto* pass = d->findChild<QLineEdit*>("cloudSignInPassword");
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(d->focusWidget(), pass) << "the e-mail is known";
    pass->setText("wrong");
    d->findChild<QPushButton*>("ok")->click();
    auto* err = d->findChild<QLabel*>("formError");
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(err->isVisible());
    EXPECT_FALSE(err->text().isEmpty());
    // After the refusal the dialog is still open, so the step has to close it or login() below
    // would not return.
    d->findChild<QPushButton*>("cancel")->click();
  });
  accepted = app->cloud->login(app->mw);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(app->cloud->signedIn());
  whenModal([&](QDialog* d) {
    d->findChild<QLineEdit*>("cloudSignInPassword")->setText(QString::fromUtf8(kPassword));
    d->findChild<QPushButton*>("ok")->click();
  });
  EXPECT_TRUE(app->cloud->login(app->mw));
  EXPECT_TRUE(app->cloud->signedIn());
}

TEST_F(cloudShell, ABookCreatedOnTheWelcomeScreenIsListedAndOpensFromItsReplica) {
  startOn("");
  ASSERT_TRUE(app->cloud->signIn(kEmail, kPassword));
  // The spaces around the name are expected to go: the replica's metadata must hold the bare name.
  std::string made = welcome([](welcomeScreen* w) {
    w->newName->setText(QString::fromUtf8("  Семейная  "));
    w->createBtn->click();
  });
  ASSERT_FALSE(made.empty());
  auto meta = ::cloud::MetaOf(made);
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->Name, "Семейная");
  EXPECT_EQ((*meta)->Server, server_->Base());
  EXPECT_TRUE(made.starts_with(app->cloud->root().string()));
  // Listed, and opening it reuses the replica: nothing is downloaded again.
  QFile(QString::fromStdString(made)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  // The file's time is the evidence: a new download would write the replica again and move it.
  const auto stamp = std::filesystem::last_write_time(made);
  std::string opened = welcome([](welcomeScreen* w) {
    ASSERT_EQ(w->books->m->rowCount(), 1);
    EXPECT_EQ(w->books->m->data(w->books->m->index(0, 0)).toString(),
              QString::fromUtf8("Семейная"));
    EXPECT_TRUE(w->openBookBtn->isEnabled());
    w->openBookBtn->click();
  });
  EXPECT_EQ(opened, made);
  EXPECT_EQ(std::filesystem::last_write_time(made), stamp);
  // The shell opens it as a cloud book.
  closeApp();
  startOn(made);
  ASSERT_NE(app->cloud->book(), nullptr);
  if (!app->cloud->signedIn()) {  // no secret store kept the session
    EXPECT_EQ(
        app->cloud->status->text(),
        QString::fromUtf8("☁ Семейная — войдите как ann@example.com, чтобы синхронизировать"));
    ASSERT_TRUE(app->cloud->signIn(kEmail, kPassword));
  }
  EXPECT_TRUE(app->cloud->menu(app->mw).at(6)->isEnabled()) << "Синхронизировать сейчас";
  EXPECT_FALSE(app->cloud->menu(app->mw).at(5)->isEnabled()) << "no upload of a cloud book";
  // The text ends with a changing part, so only its beginning is compared.
  EXPECT_TRUE(waitFor([this] {
    return app->cloud->status->text().startsWith(QString::fromUtf8("☁ Синхронизировано "));
  })) << app->cloud->status->text().toStdString();
}

TEST_F(cloudShell, AnEditIsOnTheServiceWithinASecondAndASecondDevicesChangeArrives) {
  ::cloud::Book* b = openNewBook("Общая");
  ASSERT_NE(b, nullptr);
  const int64_t id = b->Meta().Book;
  ::cloud::Client c = other();
  ASSERT_TRUE(waitFor([this] { return app->cloud->status->text().contains("Синхронизировано"); }));

  // The service's version rises by one per accepted edit.
  auto version = [&] {
    // The account has one book here, so the first entry is the right one. A failed or empty
    // listing gives -1, and a wait for a higher version just asks again.
    auto list = c.Books(ctx());
    return list && !list->empty() ? list->front().Version : -1;
  };
  ASSERT_TRUE(waitFor([&] { return syncs() >= 1 && !busy(); }));
  // One edit is on the service within a second.
  int64_t before = version();
  QElapsedTimer t;
  addAccount("Первый");
  // The clock starts when addAccount has returned, so the time covers the delay before the sync
  // and the sending, not the local edit.
  t.start();
  // The wait allows 10 s although one second is the rule, so a slow run reports the time it really
  // took.
  bool arrived = waitFor([&] { return version() >= before + 1; }, 10000);
  const qint64 took = t.elapsed();
  EXPECT_TRUE(arrived && took < 1000) << "after " << took << " ms";
  // Ten quick edits make one synchronisation, after the last.
  ASSERT_TRUE(waitFor([&] { return !busy(); }));
  before = version();
  // The trace is emptied only when no sync is running; otherwise the end of an earlier one would
  // be counted with the ten edits below.
  syncs(true);
  for (int i = 0; i < 10; ++i) addAccount("Счёт " + std::to_string(i));
  // Ten accepted edits raise the version by ten even though one synchronisation carries them: from
  // version 3, say, the wait ends at 13.
  EXPECT_TRUE(waitFor([&] { return version() >= before + 10; }, 10000));
  // The service can show the new version before the sync has ended on this side, so the count is
  // taken only when the window is idle again.
  EXPECT_TRUE(waitFor([&] { return !busy(); }));
  EXPECT_EQ(syncs(), 1);
  auto names = serviceAccounts(c, id);
  EXPECT_NE(std::find(names.begin(), names.end(), "Счёт 9"), names.end());
  EXPECT_TRUE(waitFor([b] { return b->Status().Pending == 0; }, 2000));

  // A second device adds an account; the listener brings it onto the page.
  addOnAnotherDevice(c, id, "device-b", "С другого устройства");

  accountsPage* page = showAccounts();
  ASSERT_NE(page, nullptr);
  auto shown = [page] {
    for (int r = 0; r < page->t->m->rowCount(); ++r) {
      if (page->t->m->data(page->t->m->index(r, 0))
              .toString()
              .contains(QString::fromUtf8("С другого устройства")))
        return true;
    }
    return false;
  };
  // The page is refreshed on each round, because the change arrives through the listener at a
  // moment the test does not control.
  EXPECT_TRUE(waitFor([&] {
    app->refreshCurrent();
    return shown();
  })) << "the change did not reach the page";
}

TEST_F(cloudShell, SignOutAsksAboutUnsentEditsAndDropsTheToken) {
  ::cloud::Book* b = openNewBook("Выход");
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(waitFor([this] { return app->cloud->status->text().contains("Синхронизировано"); }));
  // With the server stopped the next edit cannot be sent, which leaves exactly one in the queue
  // for the sign-out question.
  server_->Stop();
  addAccount("Не отправлен");
  ASSERT_TRUE(waitFor([this] {
    return app->cloud->status->text() == QString::fromUtf8("☁ Нет связи — правок в очереди: 1");
  })) << app->cloud->status->text().toStdString();
  // The token is kept now because signing out clears it, and the settings file is searched for it
  // afterwards.
  const std::string token = app->cloud->token();
  // The question is answered twice: "Нет" must keep the session, and then "Да" must end it.
  for (bool yes : {false, true}) {
    whenModal([yes](QDialog* d) {
      EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Подтверждение"));
      buttonNamed(d, QString::fromUtf8(yes ? "Да" : "Нет"))->click();
    });
    app->cloud->logout(app->mw);
    EXPECT_EQ(app->cloud->signedIn(), !yes);
  }
  EXPECT_EQ(settings->get("CloudToken"), "");
  EXPECT_EQ(settingsText().find(token), std::string::npos);
  EXPECT_EQ(b->JournalCopy().Ops.size(), 1u) << "the edit stays for the next sign-in";
  EXPECT_EQ(app->cloud->status->text(),
            QString::fromUtf8("☁ Войдите, чтобы синхронизировать (Облако → Войти)"));
  EXPECT_TRUE(app->cloud->menu(app->mw).at(0)->isVisible()) << "Войти…";
  EXPECT_FALSE(app->cloud->menu(app->mw).at(1)->isVisible());
  EXPECT_FALSE(app->cloud->menu(app->mw).at(3)->isEnabled());
}

TEST_F(cloudShell, SignedInTheWelcomeScreenOpensOnTheBookPartAndAnotherAccountSignsOut) {
  startOn("");
  ASSERT_TRUE(app->cloud->signIn(kEmail, kPassword));
  welcome([this](welcomeScreen* w) {
    EXPECT_TRUE(w->bookPart->isVisible());
    EXPECT_FALSE(w->signPart->isVisible());
    EXPECT_EQ(w->focusWidget(), w->books->tv);
    EXPECT_FALSE(w->openBookBtn->isEnabled()) << "no rows";
    EXPECT_EQ(w->newName->text(), QString::fromUtf8("Домашний бюджет"));
    // A name of spaces only counts as empty: the screen stays open with the reason, and no book is
    // made.
    w->newName->setText("   ");
    w->createBtn->click();
    EXPECT_EQ(w->message->text(), QString::fromUtf8("укажите название книги"));
    EXPECT_TRUE(w->isVisible());
    // The link sits inside a label's text, so there is no button to click. The label is found by
    // the link's target, and the signal a click would send is emitted on it.
    for (QLabel* l : w->bookPart->findChildren<QLabel*>()) {
      if (l->text().contains("other")) emit l->linkActivated("other");
    }
    EXPECT_TRUE(w->signPart->isVisible());
    EXPECT_FALSE(app->cloud->signedIn());
    EXPECT_EQ(settings->get("CloudToken"), "");
  });
}

TEST_F(cloudShell, SigningInAsAnotherAccountWhileABookIsOpenIsRefused) {
  ::cloud::Book* b = openNewBook("Чужая");
  ASSERT_NE(b, nullptr);
  const std::string token = app->cloud->token();
  // The password is right for this second account, so the refusal comes from the open book and not
  // from the credentials.
  auto st = app->cloud->signIn(kOther, kPassword);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "открыта книга аккаунта ann@example.com — войдите в него или откройте другую книгу");
  EXPECT_EQ(app->cloud->email(), kEmail);
  EXPECT_EQ(app->cloud->token(), token) << "the open book's session stays";
  EXPECT_EQ(settings->get("CloudEmail"), kEmail);
}

// Closing sends what waits (here before the 300 ms have passed); without a
// service it gives up within its limit and the journal keeps the edit.
TEST_F(cloudShell, ClosingSendsPendingEditsOrKeepsThemInTheJournal) {
  ::cloud::Book* b = openNewBook("Закрытие");
  ASSERT_NE(b, nullptr);
  // Waiting for an idle, connected book makes sure that the edit added next is the only one left
  // to send.
  ASSERT_TRUE(waitFor([&] { return !busy() && b->Status().Online; }));
  ::cloud::Client c = other();
  addAccount("Перед закрытием");
  // No events run between the edit and this call, so the delayed sync has had no chance to start.
  // closing() finishes the sending before it returns, hence the check without a wait. closeApp and
  // TearDown call it again, so it must bear repeated calls.
  app->cloud->closing();
  EXPECT_EQ(b->Status().Pending, 0);
  auto names = serviceAccounts(c, b->Meta().Book);
  EXPECT_NE(std::find(names.begin(), names.end(), "Перед закрытием"), names.end());

  // The path is copied first, since `b` goes with the App that closeApp ends.
  const std::string path = b->Path();
  closeApp();
  startOn(path);
  if (!app->cloud->signedIn()) ASSERT_TRUE(app->cloud->signIn(kEmail, kPassword));
  b = app->cloud->book();
  ASSERT_TRUE(waitFor([&] { return !busy() && b->Status().Online; }));
  server_->Stop();
  addAccount("Без связи");
  QElapsedTimer t;
  t.start();
  app->cloud->closing();
  EXPECT_LT(t.elapsed(), 9000);
  // The count is one and not two: the edit from before the first closing was sent and has left the
  // journal.
  EXPECT_EQ(b->JournalCopy().Ops.size(), 1u);
}

TEST_F(cloudShell, TheOpenDialogListsTheBooksAndUploadIsOfferedForALocalBook) {
  startOn(book);
  // The actions are fetched once and checked again after signing in, so the same objects must
  // follow the state of the session.
  auto menu = app->cloud->menu(app->mw);
  EXPECT_FALSE(menu.at(5)->isEnabled()) << "signed out";
  ASSERT_TRUE(app->cloud->signIn(kEmail, kPassword));
  EXPECT_TRUE(menu.at(5)->isEnabled()) << "a local book while signed in";
  EXPECT_FALSE(menu.at(6)->isEnabled()) << "no cloud book attached";
  // No books yet: an information box says how to make one.
  whenIdle([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Облако Skyfold"));
    EXPECT_NE(d->findChildren<QLabel*>().size(), 0);
    bool found = false;
    for (QLabel* l : d->findChildren<QLabel*>()) {
      found = found || l->text().startsWith(QString::fromUtf8("В облаке пока нет книг. Создайте"));
    }
    EXPECT_TRUE(found);
    d->reject();
  });
  app->cloud->openDialog();
  ASSERT_TRUE(app->cloud->createBook("Семейная"));
  // The text is copied out because the combo box is gone once the dialog has closed.
  QString line;
  whenIdle([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Открыть книгу из облака"));
    auto* choice = d->findChild<QComboBox*>("cloudOpenBookChoice");
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->count(), 1);
    line = choice->itemText(0);
    d->reject();
  });
  app->cloud->openDialog();
  // The size and the time differ from run to run, so only the shape of the line is checked.
  static const QRegularExpression shape(QString::fromUtf8(
      "^Семейная — \\d+ (Б|КБ|МБ), изменена \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"));
  EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

// The service ends the session (here: the same token signed out elsewhere).
TEST_F(cloudShell, ARefusedSessionShowsTheSignInPartAgain) {
  startOn("");
  ASSERT_TRUE(app->cloud->signIn(kEmail, kPassword));
  ::cloud::Client same = ::cloud::New(server_->Base(), app->cloud->token(), "");
  // This client carries the App's own token, so its logout ends the App's session on the service
  // while the App still holds the token.
  ASSERT_TRUE(same.Logout(ctx()));
  welcome([this](welcomeScreen* w) {
    EXPECT_TRUE(w->signPart->isVisible());
    EXPECT_FALSE(w->bookPart->isVisible());
    EXPECT_EQ(w->message->text().toStdString(), ::cloud::kSessionText);
    EXPECT_FALSE(app->cloud->signedIn());
  });
  EXPECT_EQ(settings->get("CloudToken"), "");
}

TEST_F(cloudShell, ARefusedSessionDuringSyncSignsOut) {
  ::cloud::Book* b = openNewBook("Сеанс");
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(waitFor([this] { return app->cloud->status->text().contains("Синхронизировано"); }));
  ::cloud::Client same = ::cloud::New(server_->Base(), app->cloud->token(), "");
  ASSERT_TRUE(same.Logout(ctx()));
  addAccount("После выхода");
  EXPECT_TRUE(waitFor([this] { return !app->cloud->signedIn(); }));
  // Both spellings are accepted, because the status has one text that starts with the word and one
  // that names the book first.
  EXPECT_TRUE(app->cloud->status->text().contains(QString::fromUtf8("войдите")) ||
              app->cloud->status->text().contains(QString::fromUtf8("Войдите")))
      << app->cloud->status->text().toStdString();
  // A refused session must not cost the edit: it waits in the journal.
  EXPECT_EQ(b->JournalCopy().Ops.size(), 1u);
}

TEST(cloudUIStatic, TheWebAddressPutsAppAfterHttps) {
  struct {
    const char* server;
    const char* web;
  } const cases[] = {{"https://skyfold.example", "https://app.skyfold.example"},
                     {"https://app.skyfold.example", "https://app.skyfold.example"},
                     {"http://127.0.0.1:8080", "http://127.0.0.1:8080"}};
  for (const auto& c : cases) EXPECT_EQ(cloudUI::webAddress(c.server), c.web);
}

}  // namespace
// A download that renumbers the book comes while the user is in the middle
// of an edit begun on the old page (a question asked, a dialog open): the
// edit is refused with the reason, nothing changes, and the page shows the
// new book.
TEST_F(cloudShell, AnEditBegunBeforeADownloadRenumberedTheBookIsRefused) {
  ::cloud::Book* b = openNewBook("Общая");
  ASSERT_NE(b, nullptr);
  const int64_t id = b->Meta().Book;
  // The first sync has to be over before the client is exchanged below.
  ASSERT_TRUE(waitFor([&] { return syncs() >= 1 && !busy(); }));
  ::cloud::Client c = other();
  // This installation reaches the service through a gate, down for now.
  testutil::Gate gate(server_->Port());
  // The new client keeps the token and the client ID, so only the route changes. `c` still talks
  // to the server directly, which lets the other device write while the gate is down.
  b->SetClient(::cloud::New(gate.Base(), app->cloud->token(), app->cloud->clientID()));
  accountsPage* page = showAccounts();
  ASSERT_NE(page, nullptr);
  // 0 stands for "no such account", which the checks below rely on.
  auto idOf = [this](const std::string& name) -> raru::Id {
    for (const auto& a : app->d->Accounts) {
      if (a.Name == name) return a.ID;
    }
    return 0;
  };
  // A row is known by its key, the letter "a" and the account's ID: account 7 has the key "a7".
  // Rows without a key are skipped, and -1 means that the account is not on the page.
  auto rowOf = [page](raru::Id account) {
    const auto& rows = page->t->m->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].key && std::get<QString>(*rows[i].key) == "a" + QString::number(account)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  // `mine` is added here while the service is away, `theirs` on another
  // device: the service numbers `theirs` first, so the download that
  // follows gives `mine`'s id to `theirs`. Selects `mine` on the page.
  auto renumberComing = [&](const std::string& mine, const std::string& theirs) {
    gate.Down();
    addAccount(mine);
    // The sync that the edit set off must have failed at the gate before the other device writes,
    // so that `theirs` reaches the service first.
    ASSERT_TRUE(waitFor([&] { return !busy(); }));
    addOnAnotherDevice(c, id, "device-" + theirs, theirs);
    app->refreshCurrent();
    const int r = rowOf(idOf(mine));
    ASSERT_GE(r, 0);
    // The selected row is what page->remove() and page->edit() act on later.
    page->t->tv->setCurrentIndex(page->t->m->index(r, 0));
  };
  // Inside the open question or dialog: the sync runs and the page follows.
  auto download = [&](const std::string& mine, const std::string& theirs) {
    // The ID is read before the gate opens. If `mine` is 5 here, the wait below ends when `theirs`
    // is 5, which proves that the number changed owner.
    const raru::Id was = idOf(mine);
    gate.Up();
    app->cloud->syncSoon(0ms);
    ASSERT_TRUE(waitFor([&] { return idOf(theirs) == was; }, 10000)) << "no renumbering download";
    EXPECT_GE(rowOf(idOf(theirs)), 0) << "the page does not show the new book";
  };
  auto expectBoth = [&](const std::string& mine, const std::string& theirs) {
    // No pending edits means that `mine` has been sent under its new number. Both accounts must
    // then be on the service, in the open book and on the page.
    ASSERT_TRUE(waitFor([&] { return !busy() && b->Status().Pending == 0; }));
    auto names = serviceAccounts(c, id);
    for (const std::string& n : {mine, theirs}) {
      EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
      EXPECT_NE(idOf(n), 0) << n;
      EXPECT_GE(rowOf(idOf(n)), 0) << n << " is not on the page";
    }
  };
  const QString why = QString::fromUtf8(::cloud::kReplacedText);

  // Deleting from the page: the download comes while the question is open.
  renumberComing("Свой", "Чужой");
  {
    // The catcher has to exist before remove() runs: the refusal comes in a second box, after the
    // question has been answered.
    test::boxCatcher ok("OK");
    whenModal([&](QDialog* question) {
      download("Свой", "Чужой");
      // The question was asked about `mine`, but its ID now belongs to `theirs`; without the
      // refusal this answer would delete the wrong account.
      buttonNamed(question, QString::fromUtf8("Да"))->click();
    });
    page->remove();
    EXPECT_TRUE(ok.texts.contains(why)) << ok.texts.join("|").toStdString();
  }
  expectBoth("Свой", "Чужой");

  // Renaming in the account dialog: the download comes while it is open.
  renumberComing("Свой-2", "Чужой-2");
  whenModal([&](QDialog* dlg) {
    download("Свой-2", "Чужой-2");
    // The namespace is spelled out because the lambda `rowOf` above hides the helper of the same
    // name.
    auto* name = test::rowOf<QLineEdit>(dlg, QString::fromUtf8("Название счёта:"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromUtf8("Переименован"));
    buttonNamed(dlg, QString::fromUtf8("OK"))->click();
    bool shown = false;
    for (QLabel* l : dlg->findChildren<QLabel*>()) shown = shown || l->text() == why;
    EXPECT_TRUE(shown) << "the refusal is not in the error line";
    EXPECT_TRUE(dlg->isVisible());
    // The refusal leaves the dialog open, so it is cancelled here to let edit() return.
    buttonNamed(dlg, QString::fromUtf8("Отмена"))->click();
  });
  page->edit();
  expectBoth("Свой-2", "Чужой-2");
  // The new name must be on neither account.
  EXPECT_EQ(idOf("Переименован"), 0);
}

}  // namespace gui::test
