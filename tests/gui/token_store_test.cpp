// The cloud token between runs. The cases that talk to a secret store run in
// a child process of this binary, so that each has the session bus (or the
// lack of one) the parent chose for it, and a keyring daemon of its own.
#include "gui/cloud/token_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "gui/settings_store.h"

namespace gui::cloud {
namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kToken = QStringLiteral("3f9c2a7be1d04c5b9a8e7f6d5c4b3a21");

// "CloudToken" written the way the program writes it, and the whole file
// read back.
QByteArray settingsWith(const QString& stored) {
  QTemporaryDir dir;
  settingsStore s(dir.filePath(QStringLiteral("settings.ini")).toStdString());
  EXPECT_TRUE(s.put("CloudEmail", kEmail.toStdString()));
  EXPECT_TRUE(s.put("CloudToken", stored.toStdString()));
  EXPECT_TRUE(s.save());
  QFile f(QString::fromStdString(s.path()));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// --- Run only as children (see runChild).

TEST(TokenStoreChild, DISABLED_KeyringKeepsTheTokenOutsideTheSettings) {
  const QString stored = protectToken(kEmail, kToken);
  ASSERT_FALSE(stored.isEmpty()) << "the keyring did not take the token";
  EXPECT_FALSE(stored.contains(kToken));
  const QByteArray file = settingsWith(stored);
  EXPECT_FALSE(file.contains(kToken.toUtf8())) << file.constData();
  EXPECT_FALSE(file.contains(kToken.left(8).toUtf8())) << file.constData();

  EXPECT_EQ(unprotectToken(kEmail, stored), kToken);
  // The e-mail as the service may spell it another time.
  EXPECT_EQ(unprotectToken(QStringLiteral(" Ann@Example.COM "), stored), kToken);
  EXPECT_TRUE(unprotectToken(QStringLiteral("bob@example.com"), stored).isEmpty());

  // A new sign-in replaces the kept token.
  const QString next = QStringLiteral("second-session-token");
  EXPECT_EQ(protectToken(kEmail, next), stored);
  EXPECT_EQ(unprotectToken(kEmail, stored), next);

  forgetToken(kEmail);
  EXPECT_TRUE(unprotectToken(kEmail, stored).isEmpty());
  forgetToken(kEmail);  // nothing left to forget
}

TEST(TokenStoreChild, DISABLED_WithoutAStoreNothingIsKept) {
  EXPECT_TRUE(protectToken(kEmail, kToken).isEmpty());
  EXPECT_TRUE(unprotectToken(kEmail, QStringLiteral("keychain:")).isEmpty());
  forgetToken(kEmail);
  EXPECT_FALSE(settingsWith(protectToken(kEmail, kToken)).contains(kToken.toUtf8()));
}

// --- The parent side.

bool have(const char* program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Runs one child case with `env` under `program args…` (the binary and the
// gtest flags are appended) and expects it to pass.
void runChild(const char* test, QProcessEnvironment env, const QString& program, QStringList args) {
  SCOPED_TRACE(test);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  args << QCoreApplication::applicationFilePath()
       << QStringLiteral("--gtest_also_run_disabled_tests")
       << QStringLiteral("--gtest_filter=TokenStoreChild.DISABLED_%1").arg(QString::fromUtf8(test));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  ASSERT_TRUE(p.waitForStarted()) << program.toStdString();
  // A hung store costs each call a few seconds at most.
  ASSERT_TRUE(p.waitForFinished(40000)) << "the child hung";
  const QByteArray out = p.readAll();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.constData();
  EXPECT_EQ(p.exitCode(), 0) << out.constData();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

// A home of its own, so that no keyring of the user running the tests is
// read or changed.
QProcessEnvironment privateHome(const QTemporaryDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QDir(dir.path()).mkpath(QStringLiteral("run"));
  QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert(QStringLiteral("HOME"), dir.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  return env;
}

TEST(TokenStore, RoundTripThroughAKeyringDaemon) {
  if (!have("dbus-run-session") || !have("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The daemon makes and unlocks a keyring with this password, then leaves
  // with the private bus when the child ends.
  runChild("KeyringKeepsTheTokenOutsideTheSettings", privateHome(dir),
           QStringLiteral("dbus-run-session"),
           {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("printf test-keyring | gnome-keyring-daemon --unlock "
                           "--components=secrets >/dev/null && exec \"$@\""),
            QStringLiteral("sh")});
  // The daemon leaves with the bus, a moment after the child; its sockets
  // would otherwise still be in the folder when it is removed.
  for (int i = 0; i < 50 && !QDir(dir.path()).removeRecursively(); ++i) QThread::msleep(100);
}

TEST(TokenStore, NoSessionBusMeansMemoryOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = privateHome(dir);
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
  runChild("WithoutAStoreNothingIsKept", env, QCoreApplication::applicationFilePath(), {});
}

TEST(TokenStore, ABusWithoutASecretServiceMeansMemoryOnly) {
  if (!have("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A session bus that can start no service at all.
  const QString config = dir.filePath(QStringLiteral("bus.conf"));
  QFile f(config);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  f.close();
  runChild("WithoutAStoreNothingIsKept", privateHome(dir), QStringLiteral("dbus-run-session"),
           {QStringLiteral("--config-file=") + config, QStringLiteral("--")});
}

TEST(TokenStore, EmptyOrForeignTextIsNoToken) {
  EXPECT_TRUE(protectToken(kEmail, QString()).isEmpty());
  for (const char* stored : {"", "3f9c2a7be1d04c5b9a8e7f6d5c4b3a21", "dpapi:AQAAANCMnd8BFdERjHoAwE",
                             "dpapi:not base64!", "keychain"}) {
    SCOPED_TRACE(stored);
    EXPECT_TRUE(unprotectToken(kEmail, QString::fromUtf8(stored)).isEmpty());
  }
}

}  // namespace
}  // namespace gui::cloud
