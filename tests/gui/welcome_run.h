// Running the welcome screen from a test: the step acts inside it once
// nothing the dialog started is still waiting (for the service, for the
// secret store): the user could not act during such a wait either.
#pragma once

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <functional>
#include <string>

#include "gui/app.h"
#include "gui/welcome.h"
#include "modal.h"

namespace gui::test {

// whenModal, and then also until the dialog's own event loop is the
// innermost one: every wait of the program on the GUI thread (awayFromGui,
// the secret store's jobs) runs a loop of its own inside it, and a step run
// from within one would hold that wait up until the step ended. The dialog
// must be opened right after this call, as the tests do.
inline void whenIdle(std::function<void(QDialog*)> step) {
  const int dialogLevel = QThread::currentThread()->loopLevel() + 1;
  whenModal([step, dialogLevel](QDialog* d) {
    QPointer<QDialog> dlg(d);
    auto* t = new QTimer();
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, dlg, step, dialogLevel] {
      if (dlg && QThread::currentThread()->loopLevel() > dialogLevel) return;
      t->stop();
      t->deleteLater();
      if (dlg) step(dlg);
    });
    t->start();
  });
}

// Runs app.welcome() with `step` inside it (the screen is closed after it
// unless the step chose a path); gives what the screen returned.
inline std::string runWelcome(App& app, std::function<void(welcomeScreen*)> step) {
  whenIdle([step](QDialog* d) {
    auto* w = dynamic_cast<welcomeScreen*>(d);
    if (!w) {
      ADD_FAILURE() << "not the welcome screen";
      d->reject();
      return;
    }
    step(w);
    if (w->isVisible()) w->reject();
  });
  return app.welcome();
}

}  // namespace gui::test
