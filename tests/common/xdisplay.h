// An X display for the tests that need a real one: the DISPLAY already set,
// or a private Xvfb (xvfb.h) on whichever display is free, with a window
// manager on request. Everything it started ends with it.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <memory>
#include <string>

#include "xvfb.h"

namespace testx {

class Display {
 public:
  Display() {
    name_ = qEnvironmentVariable("DISPLAY");
    if (!name_.isEmpty()) return;
    std::string why;
    if (!server_.start(why)) {
      why_ = QString::fromStdString(why);
      return;
    }
    name_ = QString::fromStdString(server_.display);
  }
  ~Display() {
    if (wm_) stop(*wm_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Empty when there is no display; why() then says what is missing.
  const QString& name() const { return name_; }
  const QString& why() const { return why_; }
  // True when this display is a private Xvfb (nothing else draws on it).
  bool isPrivate() const { return server_.running(); }

  // Starts twm, which frames every window with a title bar and places new
  // ones without asking; false when it is not installed or would not start.
  bool startWindowManager(const QString& scratch) {
    const QString twm = QStandardPaths::findExecutable(QStringLiteral("twm"));
    if (twm.isEmpty() || !server_.running()) return false;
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
  Xvfb server_;  // ends after the window manager
  std::unique_ptr<QProcess> wm_;
};

}  // namespace testx
