// Filling a form's text rows and pressing "OK", for the dialogs' tests.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <utility>
#include <vector>

#include "modal.h"

namespace gui::test {

struct formOutcome {
  bool ok = false;          // what the dialog's call gave
  bool stayedOpen = false;  // after "OK"
  QString error;            // the error line, when shown
  QString title;
};

// Replaces the texts of the rows labelled as in `texts`, presses "OK" and
// reads the error line, then cancels the dialog unless it closed. `open`
// runs the dialog and gives whether it closed through "OK".
template <class Open>
formOutcome fillAndAccept(const std::vector<std::pair<QString, QString>>& texts, Open open) {
  formOutcome o;
  whenModal([&](QDialog* d) {
    o.title = d->windowTitle();
    for (const auto& [label, value] : texts) {
      auto* e = rowOf<QLineEdit>(d, label);
      ASSERT_NE(e, nullptr) << label.toStdString();
      e->clear();
      typeText(e, value);
    }
    QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
    o.stayedOpen = d->isVisible();
    auto* err = d->findChild<QLabel*>("formError");
    if (err && err->isVisible()) o.error = err->text();
    if (d->isVisible()) d->reject();
  });
  o.ok = open();
  return o;
}

}  // namespace gui::test
