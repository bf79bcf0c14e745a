// The program itself, driven under X by xdotool the way a user drives it:
// started without a book, it signs in on the welcome screen, makes a cloud
// book, gets an account typed into it, and the account reaches the
// service's copy of the book.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <functional>
#include <string>

#include "common/xdisplay.h"
#include "e2e/fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// xdotool against one display.
class xdo {
 public:
  explicit xdo(QString display) : display_(std::move(display)) {}

  QString run(const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(20000)) {
      p.kill();
      p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }

  // The first shown window whose title matches `title` (a regular
  // expression), waiting up to `wait`; empty when none came. The toolkit's
  // hidden helper windows match too, hence only shown ones.
  QString window(const QString& title, std::chrono::milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      const QString ids = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--name"), title});
      if (!ids.isEmpty()) return ids.split(QLatin1Char('\n')).first();
      QThread::msleep(200);
    } while (std::chrono::steady_clock::now() < until);
    return {};
  }

  // Keys and text go to `win`, which gets the focus first (there may be no
  // window manager to activate it).
  void keys(const QString& win, const QStringList& names) const {
    run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), win});
    for (const QString& k : names) {
      run({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), k});
      QThread::msleep(150);
    }
  }
  // One character at a time: a letter missing from the keymap is typed
  // through a key xdotool remaps for it, and on a loaded machine the program
  // may read the next remapping before the key, losing the letter.
  void type(const QString& win, const QString& text) const {
    run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), win});
    for (const QChar c : text) {
      run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QString(c)});
      QThread::msleep(c.unicode() < 128 ? 10 : 80);
    }
    QThread::msleep(150);
  }

 private:
  QString display_;
};

// What xdotool types here stays within the keymap: a letter outside it is
// typed through a key xdotool remaps for the moment, and on a loaded machine
// the program now and then reads the key under the next mapping and loses
// the letter (seen with Cyrillic in one run of three). Cyrillic input itself
// is tested offscreen, through the widgets' own key events.
constexpr const char* kTypedPassword = "secret-123";
constexpr const char* kTypedBook = "Screen book";
constexpr const char* kTypedAccount = "Test wallet";

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    if (cond()) return true;
    QThread::msleep(200);
  } while (std::chrono::steady_clock::now() < until);
  return cond();
}

class underX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x.name().isEmpty()) GTEST_SKIP() << x.why().toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
      GTEST_SKIP() << "xdotool is not installed";
    if (!x.isPrivate()) GTEST_SKIP() << "needs a display of its own (DISPLAY is set)";
    dir_ = testutil::TempDir("gui-e2e");
    ASSERT_EQ(testutil::AddUser(dir_ / "data", kEmail, kTypedPassword), 0);
    server_ = std::make_unique<testutil::ServerProcess>(dir_ / "data");
    ASSERT_TRUE(server_->Start());
    cfg_ = QString::fromStdString(
        (dir_ / "config" / "Quillmerton Tern" / "Quillmerton Tern").string());
    ASSERT_TRUE(QDir().mkpath(cfg_));
    QFile ini(cfg_ + "/settings.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("CloudURL=" + server_->Base() + "\r\n").c_str());
  }
  void TearDown() override {
    // The program (and any copy it restarted as) ends with its display.
    if (gui_.state() != QProcess::NotRunning) {
      gui_.terminate();
      if (!gui_.waitForFinished(5000)) gui_.kill();
      gui_.waitForFinished();
    }
    server_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void startProgram() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               QString::fromStdString((dir_ / "config").string()));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(dir_.string()));
    // No secret store here: the session stays in the program's memory, and
    // no keyring of the user running the tests is touched.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + QString::fromStdString((dir_ / "no-bus").string()));
    for (const char* v : {"QUILLMERTON_SHOT", "QUILLMERTON_SHOT_PAGE", "QUILLMERTON_DEBUG"})
      env.remove(QString::fromUtf8(v));
    gui_.setProcessEnvironment(env);
    gui_.setProcessChannelMode(QProcess::ForwardedChannels);
    gui_.start(QStringLiteral(QMT_GUI_EXE), {});
    ASSERT_TRUE(gui_.waitForStarted(10000));
  }

  // With QMT_E2E_SHOTS naming a folder, the whole screen goes there as
  // <step>.png, to see where a run went wrong; a failed step is always
  // photographed, into the system's temporary folder when no folder is named.
  void shot(const char* step, bool failed = false) const {
    QString folder = qEnvironmentVariable("QMT_E2E_SHOTS");
    if (folder.isEmpty() && !failed) return;
    if (folder.isEmpty()) folder = QDir::tempPath();
    QDir().mkpath(folder);
    const QString file =
        QDir(folder).filePath((failed ? QStringLiteral("qmt-gui-e2e-failed-") : QString()) +
                              QString::fromUtf8(step) + QStringLiteral(".png"));
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-display"), x.name(), QStringLiteral("-window"),
                       QStringLiteral("root"), file});
    if (failed) ADD_FAILURE() << "the screen is in " << file.toStdString();
  }

  QByteArray settings() const {
    QFile f(cfg_ + "/settings.ini");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The service's books, as the account sees them.
  std::vector<cloud::BookInfo> books() const {
    cloud::Client c = cloud::New(server_->Base(), "", cloud::NewClientID());
    if (!c.Login(ctx(), kEmail, kTypedPassword)) return {};
    auto list = c.Books(ctx());
    return list ? *list : std::vector<cloud::BookInfo>{};
  }
  std::string serverCopy(int64_t id) const {
    cloud::Client c = cloud::New(server_->Base(), "", cloud::NewClientID());
    if (!c.Login(ctx(), kEmail, kTypedPassword)) return {};
    auto snap = c.Snapshot(ctx(), id, 0);
    return snap ? dumpBook(snap->Bytes, dir_) : std::string();
  }

  testx::Display x;
  fs::path dir_;
  QString cfg_;
  std::unique_ptr<testutil::ServerProcess> server_;
  QProcess gui_;
};

TEST_F(underX, SignInOnTheWelcomeScreenMakeACloudBookAndAddAnAccount) {
  const xdo xd(x.name());
  startProgram();
  const QString welcome = xd.window(QStringLiteral("^Skyfold$"), 20s);
  ASSERT_FALSE(welcome.isEmpty()) << "no welcome screen";
  // A loaded machine may still be laying the screen out and placing the
  // focus; keys sent before that go astray.
  QThread::msleep(700);

  // The cloud button has the focus at start; the cloud panel then puts it
  // in the e-mail field.
  xd.keys(welcome, {QStringLiteral("space")});
  xd.type(welcome, QString::fromUtf8(kEmail));
  xd.keys(welcome, {QStringLiteral("Tab")});
  xd.type(welcome, QString::fromUtf8(kTypedPassword));
  shot("1-signin");
  xd.keys(welcome, {QStringLiteral("Return")});
  if (!waitFor([&] { return settings().contains(QByteArray("CloudEmail=") + kEmail); }, 20s)) {
    shot("signin", true);
    FAIL() << "not signed in; settings.ini:\n" << settings().constData();
  }
  QThread::msleep(700);
  EXPECT_FALSE(settings().contains("CloudToken=") && !settings().contains("CloudToken=\r\n"))
      << "a token was stored although no secret store runs";

  // From the book list: past the (disabled) open button to the name field,
  // then to "Создать".
  const QString name = QString::fromUtf8(kTypedBook);
  xd.keys(welcome, {QStringLiteral("Tab")});
  xd.keys(welcome, {QStringLiteral("ctrl+a")});
  xd.type(welcome, name);
  shot("2-create");
  xd.keys(welcome, {QStringLiteral("Tab"), QStringLiteral("space")});
  int64_t bookID = 0;
  if (!waitFor(
          [&] {
            for (const auto& b : books())
              if (b.Name == name.toStdString()) bookID = b.ID;
            return bookID != 0;
          },
          30s)) {
    shot("create", true);
    FAIL() << "no book on the service";
  }

  // The cloud book opens in the main window, on the accounts page.
  const QString main = xd.window(QString::fromUtf8(kTypedBook), 30s);
  if (main.isEmpty()) {
    shot("open", true);
    FAIL() << "the book did not open";
  }
  QThread::msleep(1000);
  shot("3-main");
  const QString account = QString::fromUtf8(kTypedAccount);
  // The date field at the top of the page has the focus, on its day: past
  // its month and year, past the currency choice, to "Добавить счёт…".
  xd.keys(main, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                 QStringLiteral("Tab"), QStringLiteral("space")});
  const QString dialog = xd.window(QStringLiteral("^Добавить счёт$"), 15s);
  if (dialog.isEmpty()) {
    shot("dialog", true);
    FAIL() << "no account dialog";
  }
  QThread::msleep(700);
  shot("4-account");
  xd.type(dialog, account);
  xd.keys(dialog, {QStringLiteral("Return")});

  // Saved here, journaled, and sent within moments of the last change.
  if (!waitFor([&] { return serverCopy(bookID).find(account.toStdString()) != std::string::npos; },
               30s)) {
    shot("sent", true);
    FAIL() << "the account is not in the service's copy";
  }
  shot("5-sent");
}

}  // namespace
}  // namespace e2e
