// The trees and add commands of the account, folder and category pickers
// that pages and dialogs share: the "+" on an account tree makes an account
// through the account dialog, on a folder tree a sub-folder through the
// folder dialog, on a category tree a category through the category dialog,
// and the picker then chooses the new record.
#pragma once

#include <optional>
#include <string>

#include "raru/data.h"

class QWidget;

namespace gui {

class App;
class treeSelect;

// Accounts and folders (folders pickable) of App::d at every rebuild; new
// accounts go in the folder the "+" was pressed on. Their dialog is owned by
// `owner`, or by the main window when null.
void accountPicker(App& a, treeSelect* t, QWidget* owner = nullptr);
// The categories of every classifier; a new category goes under the one the
// "+" was pressed on, in that category's classifier.
void categoryPicker(App& a, treeSelect* t, QWidget* owner = nullptr);
// The folders of App::d without `excluded`'s subtree, keyed `prefix` + id; a
// new folder goes under the one the "+" was pressed on.
void folderPicker(App& a, treeSelect* t, std::optional<raru::Id> excluded,
                  const std::string& prefix, QWidget* owner = nullptr);

}  // namespace gui
