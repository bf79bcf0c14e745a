// The program as a process, on the offscreen platform with its settings in
// a temporary configuration folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include "common/xdisplay.h"
#include "raru/book.h"

namespace {

struct outcome {
  int code = -1;
  QString err;
};

class program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.remove("QUILLMERTON_DEBUG");
    env.remove("QUILLMERTON_SHOT");
    env.remove("QMT_DRIVER_CHILD");
  }
  std::string book(const char* name) {
    std::string p = dir.filePath(name).toStdString();
    auto made = raru::Create(p);
    EXPECT_TRUE(made) << made.error().Text();
    return p;
  }
  outcome run(const char* exe, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromUtf8(exe), args);
    EXPECT_TRUE(p.waitForStarted(10000));
    if (!p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
      ADD_FAILURE() << exe << " did not end";
    }
    outcome o;
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
  }
  QByteArray settingsFile() {
    QFile f(dir.filePath("config/Quillmerton Tern/Quillmerton Tern/settings.ini"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The arguments a restarted process was given, once it has written them.
  QStringList recorded(const QString& path) {
    for (int i = 0; i < 200; ++i) {
      QFile f(path);
      if (f.open(QIODevice::ReadOnly)) {
        QString all = QString::fromUtf8(f.readAll());
        if (all.endsWith('\n')) return all.split('\n', Qt::SkipEmptyParts);
      }
      QThread::msleep(50);
    }
    return {};
  }

  QTemporaryDir dir;
  QProcessEnvironment env;
};

TEST_F(program, HelpPrintsTheUsageAndExitsWithZero) {
  outcome o = run(QMT_GUI_EXE, {"-h"});
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.err.startsWith("Usage of ")) << o.err.toStdString();
  EXPECT_TRUE(o.err.contains("-readonly\n    \tоткрыть только для чтения")) << o.err.toStdString();
}

TEST_F(program, AnUnknownFlagPrintsTheErrorAndUsageAndExitsWithTwo) {
  outcome o = run(QMT_GUI_EXE, {"-write", "book.qmt"});
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(o.err.startsWith("flag provided but not defined: -write\nUsage of "))
      << o.err.toStdString();
}

TEST_F(program, ANormalCloseStoresTheBookAndThePlacement) {
  const std::string a = book("a.qmt");
  env.insert("QMT_DRIVER_CLOSE", "1");
  outcome o = run(QMT_DRIVER_EXE, {QString::fromStdString(a)});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  const QByteArray ini = settingsFile();
  EXPECT_TRUE(ini.contains("LastFile=" + QByteArray::fromStdString(a) + "\r\n"))
      << ini.toStdString();
  EXPECT_TRUE(ini.contains("main|" + QDate::currentDate().toString("yyyy-MM-dd").toLatin1() + "="))
      << ini.toStdString();
}

TEST_F(program, OpeningAnotherBookStartsTheProgramAgainAndThisOneExitsWithZero) {
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    const std::string a = book(readOnly ? "ro-a.qmt" : "rw-a.qmt");
    const std::string b = book(readOnly ? "ro-b.qmt" : "rw-b.qmt");
    const QString record = dir.filePath(readOnly ? "ro.args" : "rw.args");
    env.insert("QMT_DRIVER_OPEN", QString::fromStdString(b));
    env.insert("QMT_DRIVER_RECORD", record);
    QStringList args;
    if (readOnly) args << "-readonly";
    args << QString::fromStdString(a);
    outcome o = run(QMT_DRIVER_EXE, args);
    EXPECT_EQ(o.code, 0) << o.err.toStdString();

    QStringList want;
    if (readOnly) want << "-readonly";
    want << QString::fromStdString(b);
    EXPECT_EQ(recorded(record), want);
    const QByteArray ini = settingsFile();
    EXPECT_TRUE(ini.contains("LastFile=" + QByteArray::fromStdString(b) + "\r\n"))
        << ini.toStdString();
    EXPECT_FALSE(ini.contains("main|")) << "the placement is stored only by a normal close";
  }
}

// Which book the program starts on: the one named on the command line, else
// LastFile when that file exists, else none (the welcome screen picks
// nothing when closed). A named book that does not open is reported and falls back
// to nothing.
TEST_F(program, StartsOnTheNamedBookElseAnExistingLastFileElseNone) {
  const std::string a = book("a.qmt");
  const std::string b = book("b.qmt");
  const std::string gone = dir.filePath("gone.qmt").toStdString();
  struct {
    const char* name;
    std::string lastFile;
    std::string arg;
    std::string opened;
    int boxes;
  } const cases[] = {
      {"LastFile", a, "", a, 0},
      {"deleted LastFile", gone, "", "", 0},
      {"named book", a, b, b, 0},
      {"named book that does not open", a, gone, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cfg = dir.filePath("config/Quillmerton Tern/Quillmerton Tern");
    ASSERT_TRUE(QDir().mkpath(cfg));
    {
      QFile ini(cfg + "/settings.ini");
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write("LastFile=" + QByteArray::fromStdString(c.lastFile) + "\r\n");
    }
    const QString file = dir.filePath("report.txt");
    QFile::remove(file);
    env.insert("QMT_DRIVER_REPORT", file);
    QStringList args;
    if (!c.arg.empty()) args << QString::fromStdString(c.arg);
    outcome o = run(QMT_DRIVER_EXE, args);
    EXPECT_EQ(o.code, 0) << o.err.toStdString();

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0], "book=" + QString::fromStdString(c.opened));
    EXPECT_EQ(lines[1], c.opened.empty() ? "placeholder=1" : "placeholder=0");
    EXPECT_EQ(lines[2], c.opened.empty()
                            ? QString("title=Quillmerton")
                            : "title=" + QFileInfo(QString::fromStdString(c.opened)).fileName() +
                                  QString::fromUtf8(" — Quillmerton"));
    ASSERT_FALSE(lines.isEmpty());
    // The welcome screen shows exactly when no book was found to start on.
    EXPECT_EQ(lines.last(), c.arg.empty() && c.opened.empty() ? "welcome=1" : "welcome=0");
    EXPECT_EQ(lines.size() - 4, c.boxes) << lines.join(" | ").toStdString();
    if (c.boxes == 1 && lines.size() == 4) {
      EXPECT_TRUE(lines[3].startsWith("box=")) << lines[3].toStdString();
      EXPECT_TRUE(lines[3].contains("gone.qmt")) << lines[3].toStdString();
    }
    // A named book that is missing does not replace LastFile.
    const QByteArray ini = settingsFile();
    const std::string last = c.opened.empty() ? c.lastFile : c.opened;
    EXPECT_TRUE(ini.contains("LastFile=" + QByteArray::fromStdString(last) + "\r\n"))
        << ini.toStdString();
  }
}

TEST_F(program, ABookThatDoesNotOpenKeepsTheRunningOne) {
  // The failure is shown in a box, so the process is left waiting on it.
  const std::string a = book("a.qmt");
  env.insert("QMT_DRIVER_OPEN", dir.filePath("missing.qmt"));
  env.insert("QMT_DRIVER_RECORD", dir.filePath("never.args"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QString::fromUtf8(QMT_DRIVER_EXE), {QString::fromStdString(a)});
  ASSERT_TRUE(p.waitForStarted(10000));
  EXPECT_FALSE(p.waitForFinished(3000)) << "the program ended: " << p.exitCode();
  p.kill();
  p.waitForFinished();
  EXPECT_FALSE(QFile::exists(dir.filePath("never.args")));
  EXPECT_TRUE(settingsFile().contains("LastFile=" + QByteArray::fromStdString(a) + "\r\n"));
}

}  // namespace

// Screenshot mode: each page of the welcome screen is written as an opaque
// PNG of at least the screen's minimum size (Scale 150: 960 × 780), the
// program exits with 0, and the stored sign-in survives even the "signin"
// page, which shows the form by forgetting the token in memory only.
class screenshot : public program {
 protected:
  // The picture of `page`, taken by the program from a signed-in start, with
  // every check that holds for any page.
  QImage shoot(const char* page) {
    SCOPED_TRACE(page);
    const QString cfg = dir.filePath("config/Quillmerton Tern/Quillmerton Tern");
    EXPECT_TRUE(QDir().mkpath(cfg));
    {
      QFile ini(cfg + "/settings.ini");
      EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write(kSignedIn);
    }
    const QString png = dir.filePath(QString::fromUtf8(page) + ".png");
    QFile::remove(png);
    env.insert("QUILLMERTON_SHOT", png);
    env.insert("QUILLMERTON_SHOT_PAGE", page);
    outcome o = run(QMT_GUI_EXE, {});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    QImage img(png);
    EXPECT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 960);
    EXPECT_GE(img.height(), 780);
    bool opaque = true;
    QSet<QRgb> colours;
    for (int y = 0; y < img.height() && opaque; ++y) {
      for (int x = 0; x < img.width() && opaque; ++x) {
        opaque = qAlpha(img.pixel(x, y)) == 255;
        if (x % 7 == 0 && y % 7 == 0) colours.insert(img.pixel(x, y));
      }
    }
    EXPECT_TRUE(opaque);
    // Text and controls, not a blank or black rectangle.
    EXPECT_GT(colours.size(), 10);
    EXPECT_TRUE(settingsFile().contains(kSignedIn)) << settingsFile().toStdString();
    return img;
  }

  static constexpr const char* kSignedIn = "CloudEmail=ann@example.org\r\nCloudToken=keychain:\r\n";
};

TEST_F(screenshot, EachPageIsWrittenAndTheStoredSignInKept) {
  for (const char* page : {"file", "cloud", "signin"}) (void)shoot(page);
}

// Under a real X server: without a window manager the picture is the
// window itself; with one, the frame it draws around the window is in it.
TEST_F(screenshot, UnderXTheFrameIsInThePictureWhenAManagerDrawsOne) {
  testx::Display x;
  if (x.name().isEmpty()) GTEST_SKIP() << x.why().toStdString();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DISPLAY", x.name());
  QSize bare;
  for (const char* page : {"file", "cloud", "signin"}) bare = shoot(page).size();
  {
    const QString png = dir.filePath("no-such-folder/x.png");
    env.insert("QUILLMERTON_SHOT", png);
    outcome o = run(QMT_GUI_EXE, {});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_FALSE(QFile::exists(png));
  }
  // A display of someone else's has whatever manager it has.
  if (!x.isPrivate()) return;
  if (!x.startWindowManager(dir.path())) GTEST_SKIP() << "twm is not installed";
  const QSize framed = shoot("file").size();
  EXPECT_GT(framed.width(), bare.width());
  // The title bar.
  EXPECT_GT(framed.height(), bare.height() + 10);
}

// A file that cannot be written closes the screen all the same: no file, no
// message box left waiting, exit status 0.
TEST_F(program, ScreenshotModeWithAnUnwritablePathExitsWithoutAFile) {
  const QString png = dir.filePath("no-such-folder/x.png");
  env.insert("QUILLMERTON_SHOT", png);
  env.insert("QUILLMERTON_SHOT_PAGE", "file");
  outcome o = run(QMT_GUI_EXE, {});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  EXPECT_FALSE(QFile::exists(png));
}
