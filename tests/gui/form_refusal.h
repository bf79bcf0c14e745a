// The check every dialog test makes of a refused form: the refusal stays in
// the dialog's error line and the book is left as it was.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "form_fill.h"
#include "gui/app.h"

namespace gui::test {

// Runs the dialog through `open` (as fillAndAccept does), fills `texts` and
// presses "OK"; expects the dialog not to close, to show `error`, and the
// book, read afresh, and its undo step to be what they were before.
template <class Open>
void expectRefused(App& app, const std::vector<std::pair<QString, QString>>& texts, Open open,
                   const QString& error) {
  const raru::DataPtr d0 = app.d;
  const std::string undo0 = app.s->UndoLabels().undo;
  const formOutcome o = fillAndAccept(texts, open);
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(o.stayedOpen);
  EXPECT_EQ(o.error, error);
  app.reloadAll(false);
  EXPECT_EQ(app.d, d0);
  EXPECT_EQ(app.s->UndoLabels().undo, undo0);
}

}  // namespace gui::test
