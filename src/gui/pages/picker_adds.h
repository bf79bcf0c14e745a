// The trees and add commands of the account and category pickers that pages
// and dialogs share: the "+" on an account tree makes an account through the
// account dialog, on a category tree a category through the category dialog,
// and the picker then chooses the new record.
#pragma once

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

}  // namespace gui
