// The program's yes/no question, asked before a change the user may regret.
#pragma once

#include <QString>

class QWidget;

namespace gui {

// A modal question titled "Подтверждение" with `text` and the buttons "Да"
// (the default) and "Нет", owned by `owner` (may be null). True only for
// "Да"; "Нет", Esc and the close box give false.
bool confirm(QWidget* owner, const QString& text);

}  // namespace gui
