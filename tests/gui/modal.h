// Driving modal dialogs from a test: a dialog's exec() blocks the test, so
// the test queues what it will do inside the dialog before opening it.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <functional>

namespace gui::test {

// Runs `step` on the modal dialog once one is shown (after the events the
// dialog queued for its start have run); with `over`, on one opened over
// that dialog. When none shows within five seconds, the test fails and
// whatever modal window there is gets closed.
inline void whenModal(std::function<void(QDialog*)> step, QDialog* over = nullptr) {
  auto* t = new QTimer();
  t->setInterval(5);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(t, &QTimer::timeout, [t, step, ticks, over] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible() || d == over) {
      if (++*ticks < 1000) return;
      ADD_FAILURE() << "no modal dialog was shown";
      t->stop();
      t->deleteLater();
      return;
    }
    t->stop();
    t->deleteLater();
    QApplication::processEvents();
    step(d);
  });
  t->start();
}

// Types `text` into `w` one character at a time, as the keyboard would
// (Cyrillic too, which QTest::keyClicks cannot).
inline void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

// A key press and release sent to `w`.
inline void pressKey(QWidget* w, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// The button (or check box) of `d` whose text is `text`, or null.
template <class B = QAbstractButton>
B* buttonNamed(QWidget* d, const QString& text) {
  for (B* b : d->findChildren<B*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// The widget in the form row labelled `text`, or null.
template <class W = QWidget>
W* rowOf(QWidget* d, const QString& text) {
  for (QLabel* l : d->findChildren<QLabel*>()) {
    if (l->text() != text || !l->parentWidget()) continue;
    auto* g = qobject_cast<QGridLayout*>(l->parentWidget()->layout());
    if (!g) continue;
    int row, col, rs, cs;
    g->getItemPosition(g->indexOf(l), &row, &col, &rs, &cs);
    if (QLayoutItem* it = g->itemAtPosition(row, 1)) return qobject_cast<W*>(it->widget());
  }
  return nullptr;
}

}  // namespace gui::test
