// Menu actions and menus of the main window.
#pragma once

#include <QAction>
#include <QMenuBar>
#include <functional>
#include <vector>

namespace gui {

// A menu action owned by `parent` with the text (UTF-8), a shortcut of `key`
// with `mods` (none when key is 0) and the handler run when triggered.
QAction* action(QObject* parent, const char* text, int key, Qt::KeyboardModifiers mods,
                std::function<void()> handler);
// Appends a top-level menu titled `title` holding `actions` to the bar.
QMenu* addMenu(QMenuBar* bar, const char* title, const std::vector<QAction*>& actions);
// A separator action owned by `parent`.
QAction* separator(QObject* parent);

}  // namespace gui
