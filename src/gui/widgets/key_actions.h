// onKeys: plain (unmodified, keypad allowed) key presses on a widget run
// the action bound to their key and are eaten; any other key and any key
// with Ctrl, Alt, Shift or Meta passes on untouched. The filter is owned by
// `w`. GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <initializer_list>
#include <utility>

namespace gui {

using keyAction = std::pair<int, std::function<void()>>;

void onKeys(QWidget* w, std::initializer_list<keyAction> actions);

}  // namespace gui
