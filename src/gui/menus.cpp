/*
 * Small builders for the menu bar, which leave ownership of actions to the parent passed in.
 */
#include "gui/menus.h"

#include <QMenu>

namespace gui {

QAction* action(QObject* parent, const char* text, int key, Qt::KeyboardModifiers mods,
                std::function<void()> handler) {
  auto* a = new QAction(QString::fromUtf8(text), parent);
  if (key != 0) a->setShortcut(QKeySequence(QKeyCombination(mods, Qt::Key(key))));
  // The action is its own context, so the handler, held by the connection, goes away with it.
  QObject::connect(a, &QAction::triggered, a, [h = std::move(handler)] {
    if (h) h();
  });
  return a;
}

QMenu* addMenu(QMenuBar* bar, const char* title, const std::vector<QAction*>& actions) {
  QMenu* m = bar->addMenu(QString::fromUtf8(title));
  // addAction does not take ownership, so the actions must have a parent of their own.
  for (QAction* a : actions) m->addAction(a);
  return m;
}

QAction* separator(QObject* parent) {
  auto* s = new QAction(parent);
  s->setSeparator(true);
  return s;
}

}  // namespace gui
