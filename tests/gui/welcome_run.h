// Running the welcome screen from a test: the step acts inside it once no
// cloud step is waiting for the service (the user could not act during that
// wait either).
#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

#include "gui/app.h"
#include "gui/cloud/service.h"
#include "gui/welcome.h"
#include "modal.h"

namespace gui::test {

// whenModal, and then also until no cloud step waits for the service.
inline void whenIdle(std::function<void(QDialog*)> step) {
  whenModal([step](QDialog* d) {
    QPointer<QDialog> dlg(d);
    auto* t = new QTimer();
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, dlg, step] {
      if (dlg && gui::cloud::awayBusy()) return;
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
