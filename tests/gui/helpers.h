// Helpers of the shell's tests.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <string>
#include <vector>

namespace gui::test {

// Closes every message box that opens while it lives, keeping the texts.
class boxCatcher {
 public:
  boxCatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        titles << box->windowTitle();
        texts << box->text();
        icons.push_back(box->icon());
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start();
  }
  QStringList titles;
  QStringList texts;
  std::vector<QMessageBox::Icon> icons;

 private:
  QTimer timer_;
};

}  // namespace gui::test
