// An X display for the tests that need a real one: the DISPLAY already set,
// or a private Xvfb (display :45, or the next free one when another run
// holds it), with a window manager on request. Everything it started ends
// with it.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <memory>

namespace testx {

class Display {
 public:
  Display() {
    name_ = qEnvironmentVariable("DISPLAY");
    if (!name_.isEmpty()) return;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
      why_ = QStringLiteral("no DISPLAY and no Xvfb");
      return;
    }
    for (int n = 45; n < 100 && name_.isEmpty(); ++n) {
      if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
      auto p = std::make_unique<QProcess>();
      p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p->setStandardOutputFile(QProcess::nullDevice());
      p->start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
      if (!p->waitForStarted(5000)) continue;
      const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
      // Up when its socket is there; gone at once when the number was taken
      // between the look and the start.
      for (int i = 0; i < 100 && p->state() == QProcess::Running && !QFile::exists(socket); ++i)
        QThread::msleep(50);
      // Two runs may pick one number at once: the display is ours only when
      // the server's lock file names our process.
      QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(n));
      const bool ours =
          lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed().toLongLong() == p->processId();
      if (p->state() != QProcess::Running || !QFile::exists(socket) || !ours) {
        stop(*p);
        continue;
      }
      name_ = QStringLiteral(":%1").arg(n);
      server_ = std::move(p);
    }
    if (name_.isEmpty()) why_ = QStringLiteral("Xvfb did not start");
  }
  ~Display() {
    if (wm_) stop(*wm_);
    if (server_) stop(*server_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Empty when there is no display; why() then says what is missing.
  const QString& name() const { return name_; }
  const QString& why() const { return why_; }
  // True when this display is a private Xvfb (nothing else draws on it).
  bool isPrivate() const { return server_ != nullptr; }

  // Starts twm, which frames every window with a title bar and places new
  // ones without asking; false when it is not installed or would not start.
  bool startWindowManager(const QString& scratch) {
    const QString twm = QStandardPaths::findExecutable(QStringLiteral("twm"));
    if (twm.isEmpty() || !server_) return false;
    const QString rc = QDir(scratch).filePath(QStringLiteral("twmrc"));
    QFile f(rc);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Xvfb has no font files, only its built-in "fixed"; transient windows
    // (every dialog) get a title bar too.
    f.write(
        "RandomPlacement\nUsePPosition \"on\"\nNoGrabServer\nDecorateTransients\n"
        "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
        "IconFont \"fixed\"\nIconManagerFont \"fixed\"\n");
    f.close();
    wm_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name_);
    wm_->setProcessEnvironment(env);
    wm_->setStandardOutputFile(QProcess::nullDevice());
    wm_->setStandardErrorFile(QProcess::nullDevice());
    wm_->start(twm, {QStringLiteral("-f"), rc});
    if (!wm_->waitForStarted(5000)) return false;
    QThread::msleep(500);
    return wm_->state() == QProcess::Running;
  }

 private:
  static void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
      p.kill();
      p.waitForFinished(3000);
    }
  }

  QString name_;
  QString why_;
  std::unique_ptr<QProcess> server_;
  std::unique_ptr<QProcess> wm_;
};

}  // namespace testx
