// Helpers of the shell's tests.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <string>
#include <vector>

namespace gui::test {

// Answers every message box that opens while it lives, keeping its title,
// text, icon and button texts: with the button whose text is `answer`
// (a box without one stays open), or, given none, by closing it as OK.
class boxCatcher {
 public:
  explicit boxCatcher(const char* answer = nullptr)
      : answer_(answer ? QString::fromUtf8(answer) : QString()) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        titles << box->windowTitle();
        texts << box->text();
        icons.push_back(box->icon());
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons()) {
          buttons << b->text();
          if (!answer_.isNull() && b->text() == answer_) chosen = b;
        }
        if (chosen) {
          chosen->click();
        } else if (answer_.isNull()) {
          box->done(QMessageBox::Ok);
        }
      }
    });
    timer_.start();
  }
  QStringList titles, texts, buttons;
  std::vector<QMessageBox::Icon> icons;

 private:
  QString answer_;
  QTimer timer_;
};

}  // namespace gui::test
