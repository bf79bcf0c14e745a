// The two settings dialogs: the book's own settings, kept in the book file,
// and the program's theme and interface scale, kept in "settings.ini".
#pragma once

#include <QStringList>
#include <functional>

#include "raru/backend.h"
#include "raru/data.h"

class QWidget;

namespace gui {

class settingsStore;

// "Настройки базы данных", filled from `current`; "OK" saves all ten values
// with one b.SaveSettings, whose error (a read-only or busy book, say)
// keeps the dialog open. True when the settings were saved.
bool bookSettingsForm(QWidget* owner, raru::backend& b, const raru::Settings& current);

// The entries of the scale drop-down: "100 %" to "200 %" in steps of 25,
// and `current` as a sixth entry when it is not one of them.
QStringList scaleItems(int current);
// The scale an entry of scaleItems(current) stands for; `current` for the
// sixth entry or none (-1).
int scaleOf(int index, int current);

// "Настройки программы" for the running theme and scale. "OK" with a
// choice that differs from them stores Theme and Scale in `s`, saves the
// file and then calls `restart`; the same choice does nothing. A file that
// cannot be written is reported in the dialog, and nothing restarts.
// True when the settings changed.
bool programSettingsForm(QWidget* owner, settingsStore& s, bool dark, int scale,
                         const std::function<void()>& restart);

}  // namespace gui
