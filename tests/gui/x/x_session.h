// The tests that need a real X server: real pointer presses and releases
// sent through the XTEST extension (xdotool) and real changes of the input
// focus, which Qt's offscreen platform cannot show. main() starts an Xvfb
// of its own on a free display and runs the widgets on Qt's xcb platform
// there; where Xvfb or xdotool cannot be had, every test skips, saying why.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <memory>

namespace gui::test {

// Empty while the tests run under their own X server; else why they cannot.
QString& xMissing();

// Skips the calling test when there is no X server to run it on.
#define QMT_NEED_X()                                                                               \
  do {                                                                                             \
    if (!::gui::test::xMissing().isEmpty()) GTEST_SKIP() << ::gui::test::xMissing().toStdString(); \
  } while (0)

// Runs xdotool with `args` and waits for it, the GUI's events still
// delivered meanwhile; true when it exited cleanly.
inline bool xdo(const QStringList& args, int timeoutMs = 10000) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForStarted(timeoutMs)) return false;
  QElapsedTimer t;
  t.start();
  while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    p.waitForFinished(5);
  }
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The xdotool words that move the pointer to `global`. The server takes the
// pointer there before any button word that follows (no --sync: it waits
// for a motion that never comes when the pointer is there already).
inline QStringList at(QPoint global) {
  return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
}

// Delivers events until `done` holds or `ms` pass; whether it held.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Delivers events for `ms`.
inline void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace gui::test
