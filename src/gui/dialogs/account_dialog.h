// The account dialog and the folder dialog: opened from the accounts page
// and from the "+" of every account or folder picker.
#pragma once

#include <string>
#include <utility>

#include "raru/data.h"

class QWidget;

namespace gui {

class App;

// Edits `acc`, or adds an account placed in the folder whose decimal id is
// `folderKey` ("": none), saving through UpdateAccount or AddAccount; an
// error keeps the dialog open in its error line. After "OK" the book is
// reloaded. Gives the new account's id (0 when editing or when none was
// made) and whether the dialog closed with "OK".
std::pair<raru::Id, bool> accountDialog(App& a, QWidget* owner, const raru::Account* acc,
                                        const std::string& folderKey);

// The same for a folder; `parentKey` presets the parent of a new folder.
// The parent picker leaves out the edited folder and its sub-folders.
std::pair<raru::Id, bool> folderDialog(App& a, QWidget* owner, const raru::Folder* f,
                                       const std::string& parentKey);

}  // namespace gui
