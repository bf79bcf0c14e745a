// The desktop program with one step run once its window is shown, chosen by
// the environment: QMT_DRIVER_OPEN=<path> opens that book from the running
// window; QMT_DRIVER_CLOSE=1 closes the window; QMT_DRIVER_SHOT=<prefix>
// photographs the screen with the window at full and at a narrow width and
// with each menu open (<prefix>-wide.png, -narrow.png, -menu1.png …), then
// closes it. QMT_DRIVER_CREATE=<path> first makes a new book there. A process it starts again
// (QMT_DRIVER_CHILD is set for those) only writes its arguments, one a line,
// to QMT_DRIVER_RECORD and exits. QMT_DRIVER_REPORT=<file> closes every
// message box as soon as it shows, and once the window is up writes the
// book that is open, whether the placeholder shows, the title and the
// boxes' texts to the file, one "key=value" a line, then closes the window.
// The welcome screen is always closed at once, as with Esc, and counted
// ("welcome=N" in the report).
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/app.h"
#include "gui/cmdline.h"
#include "gui/icon.h"
#include "gui/main_window.h"
#include "gui/run.h"
#include "gui/welcome.h"
#include "raru/book.h"

namespace {

void settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(30);
  }
}

bool shoot(const QString& file) {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen && screen->grabWindow(0).save(file, "PNG");
}

// Photographs the window in its states; the window is at the screen's top left.
int shots(gui::App& app, const QString& prefix) {
  gui::mainWindow* w = app.mw;
  w->move(0, 0);
  w->resize(1100, 720);
  settle();
  bool ok = shoot(prefix + "-wide.png");
  ok = gui::appIconImage(256).save(prefix + "-icon256.png") && ok;
  ok = gui::appIconImage(32).save(prefix + "-icon32.png") && ok;
  const QList<QAction*> menus = w->menuBar()->actions();
  for (qsizetype i = 0; i < menus.size(); ++i) {
    QMenu* m = menus[i]->menu();
    w->menuBar()->setActiveAction(menus[i]);
    settle();
    ok = shoot(prefix + QStringLiteral("-menu%1.png").arg(i + 1)) && ok;
    m->hide();
    settle();
  }
  w->resize(520, 600);
  settle();
  ok = shoot(prefix + "-narrow.png") && ok;
  return ok ? 0 : 5;
}

QStringList boxTexts;
int welcomes = 0;

// Closes each message box once its own event loop runs, keeping its text.
class boxCloser : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      auto* box = qobject_cast<QMessageBox*>(o);
      if (box && std::getenv("QMT_DRIVER_REPORT")) {
        boxTexts << box->text();
        QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
      }
      if (auto* w = dynamic_cast<gui::welcomeScreen*>(o)) {
        ++welcomes;
        QTimer::singleShot(0, w, [w] { w->reject(); });
      }
    }
    return false;
  }
};

void closeBoxes() { qApp->installEventFilter(new boxCloser(qApp)); }

bool report(gui::App& app, const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QString text;
  text += "book=" + (app.s ? QString::fromStdString(app.s->Path()) : QString()) + "\n";
  text += QStringLiteral("placeholder=%1\n").arg(app.empty && app.empty->isVisible() ? 1 : 0);
  text += "title=" + app.mw->windowTitle() + "\n";
  for (const QString& b : boxTexts) text += "box=" + b + "\n";
  text += QStringLiteral("welcome=%1\n").arg(welcomes);
  return f.write(text.toUtf8()) > 0;
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(closeBoxes)

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::getenv("QMT_DRIVER_CHILD")) {
    const char* record = std::getenv("QMT_DRIVER_RECORD");
    if (!record) return 3;
    std::FILE* f = std::fopen(record, "wb");
    if (!f) return 3;
    for (const std::string& a : args) std::fprintf(f, "%s\n", a.c_str());
    std::fclose(f);
    return 0;
  }
  if (const char* fresh = std::getenv("QMT_DRIVER_CREATE")) {
    if (auto st = raru::Create(fresh); !st) {
      std::fprintf(stderr, "%s\n", st.error().Text().c_str());
      return 3;
    }
  }
  gui::cmdLine cl = gui::parseCommandLine(args, argv[0]);
  if (cl.exitCode >= 0) {
    std::fputs(cl.message.c_str(), stderr);
    return cl.exitCode;
  }
  return gui::Run(cl.path, cl.readOnly, argc, argv, [](gui::App& app) {
    if (const char* other = std::getenv("QMT_DRIVER_OPEN")) {
      setenv("QMT_DRIVER_CHILD", "1", 1);
      if (!app.open(other)) std::exit(4);
    }
    if (const char* prefix = std::getenv("QMT_DRIVER_SHOT")) {
      int code = shots(app, QString::fromLocal8Bit(prefix));
      app.mw->close();
      if (code != 0) std::exit(code);
    }
    if (const char* file = std::getenv("QMT_DRIVER_REPORT")) {
      bool ok = report(app, QString::fromLocal8Bit(file));
      app.mw->close();
      if (!ok) std::exit(6);
    }
    if (std::getenv("QMT_DRIVER_CLOSE")) app.mw->close();
  });
}
