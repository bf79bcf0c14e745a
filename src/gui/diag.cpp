/*
 * Gives the shell a debug log that is switched by the environment, readable durations and modal
 * error boxes. The log keeps no state: each call reads the variable, formats its line, then opens
 * and closes the file.
 */
#include "gui/diag.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace gui {

void debugf(const char* format, ...) {
  const QByteArray path = qgetenv("QUILLMERTON_DEBUG");
  if (path.isEmpty()) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring the length uses up an argument list, so it runs on a copy and the original is left
  // for the real formatting.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One extra byte holds the terminating zero, which is not written to the file.
  std::vector<char> buf(n > 0 ? n + 1 : 1);
  if (n > 0) std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  QByteArray line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
  line += ' ';
  line += QByteArray(buf.data(), n > 0 ? n : 0);
  line += '\n';
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  f.write(line);
}

std::string durationText(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  char buf[48];
  // Negative durations also take this branch and are printed in nanoseconds.
  if (d.count() < 1000) {
    std::snprintf(buf, sizeof buf, "%lldns", static_cast<long long>(d.count()));
  } else if (ns < 1e6) {
    std::snprintf(buf, sizeof buf, "%.1fµs", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(buf, sizeof buf, "%.1fms", ns / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.2fs", ns / 1e9);
  }
  return buf;
}

void errBox(QWidget* owner, const raru::Error& e) {
  if (e.Text().empty()) return;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillmerton"),
                  QString::fromStdString(e.Text()), QMessageBox::Ok, owner);
  // Replaces the button's standard caption, which Qt may translate.
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box.exec();
}

void errBox(QWidget* owner, const raru::Status& st) {
  if (!st) errBox(owner, st.error());
}

}  // namespace gui
