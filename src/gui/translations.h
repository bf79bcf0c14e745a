// Russian texts in the toolkit's own controls (the buttons of its message
// boxes and file dialogs, the edit menus of text fields, the calendar).
#pragma once

namespace gui {

// Makes Russian the default locale and installs the toolkit's "qtbase_ru"
// translation, looked for in the toolkit's translations folder and then in
// "translations" beside the program. False when no file was found; the
// texts the program sets itself are Russian either way. Needs the
// QApplication; call once, before any window is built.
bool loadTranslations();

}  // namespace gui
