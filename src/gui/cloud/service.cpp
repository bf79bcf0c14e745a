/*
 * Runs blocking work on a worker thread while a local event loop keeps the GUI painting, and
 * formats sizes, times and e-mail comparisons for the cloud dialogs.
 */
#include "gui/cloud/service.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <thread>

namespace gui::cloud {

void awayFromGui(const std::function<void()>& work) {
  QEventLoop loop;
  QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  std::thread worker([&] {
    work();
    // Queued, so it also ends a loop that has not started yet.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The worker refers to loop and work, so it must have ended before this function returns.
  worker.join();
  QApplication::restoreOverrideCursor();
}

bool sameEmail(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

QString sizeText(int64_t bytes) {
  if (bytes < 1024) return QString::fromUtf8("%1 Б").arg(bytes);
  // Whole kilobytes, rounded down: 2047 gives 1 КБ, while 1572864 goes on to the next line and
  // gives 1,5 МБ.
  if (bytes < 1048576) return QString::fromUtf8("%1 КБ").arg(bytes / 1024);
  return QString::fromUtf8("%1 МБ").arg(double(bytes) / 1048576.0, 0, 'f', 1).replace(u'.', u',');
}

QString changedText(const QDateTime& t) {
  return t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

}  // namespace gui::cloud
