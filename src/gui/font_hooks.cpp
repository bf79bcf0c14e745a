#include "gui/font_hooks.h"

#include <QToolTip>
#include <QWidget>

#include "gui/palette.h"

namespace gui {

std::vector<std::function<void()>> fontHooks;

void queueFontHook(std::function<void()> step) { fontHooks.push_back(std::move(step)); }

void applyProgramFont(QWidget* w) {
  if (!w) return;
  const QFont& f = programFont();
  w->setFont(f);
  for (QWidget* c : w->findChildren<QWidget*>()) c->setFont(f);
  // A tooltip is a window of its own, which no widget's font reaches, and
  // the toolkit sets its font anew whenever the style changes.
  QToolTip::setFont(f);
}

void runFontHooks() {
  // A step may queue another; those run too.
  while (!fontHooks.empty()) {
    // The batch is taken out first, because a step that queues another would otherwise grow the
    // vector being looped over. An empty function is skipped, since calling it would throw.
    auto steps = std::move(fontHooks);
    fontHooks.clear();
    for (auto& s : steps) {
      if (s) s();
    }
  }
}

}  // namespace gui
