/*
 * Shows the modal forms that add or change an account or a folder. Both follow one path: fill the
 * fields from the current data, let the form's callback build an input and hand it to the ledger,
 * then reload everything. The result pairs the new record's id with whether anything was saved.
 * The two are linked, since the folder field of either form can open the folder dialog to make a
 * new folder.
 */
#include "gui/dialogs/account_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <optional>
#include <vector>

#include "gui/app.h"
#include "gui/pages/picker_adds.h"
#include "gui/widgets/form.h"
#include "gui/widgets/tree_picker.h"
#include "raru/inputs.h"

namespace gui {

namespace {

// Scans every record, so their order does not matter; an empty list gives 0.
template <class T>
raru::Id largest(const std::vector<T>& records) {
  raru::Id most = 0;
  for (const T& r : records) most = std::max(most, r.ID);
  return most;
}

raru::Id largestAccount(const raru::DataPtr& d) { return d ? largest(d->Accounts) : 0; }
raru::Id largestFolder(const raru::DataPtr& d) { return d ? largest(d->Folders) : 0; }

// A folder picker on plain folder ids whose "+" makes a sub-folder through
// the folder dialog.
treeSelect* folderField(App& a, form& f, const QString& label, const QString& empty,
                        std::optional<raru::Id> excluded, const std::string& value) {
  treeSelect* t =
      f.tree(label, folderNodes(*a.d, excluded, ""), value, empty, QStringLiteral("folders"));
  folderPicker(a, t, excluded, "", f.dlg);
  return t;
}

}  // namespace

std::pair<raru::Id, bool> accountDialog(App& a, QWidget* owner, const raru::Account* acc,
                                        const std::string& folderKey) {
  if (!a.d || !a.s) return {0, false};
  // Holds on to the data the form is filled from, as creating a folder from the picker reloads the
  // app's data while this dialog is open.
  const raru::DataPtr d = a.d;
  std::string folder = acc ? std::string() : folderKey;
  std::vector<raru::Id> further;
  // An account may lie in several folders, but the form edits only the first. With layouts in
  // folders 4, 7 and 9 the field shows 4 and the others are kept aside; choosing 5 saves 5, 7, 9,
  // and clearing the field saves 7, 9. Without the kept list, saving would lose the other
  // placements.
  if (acc) {
    bool first = true;
    for (const raru::Layout& l : d->Layouts) {
      if (l.Account != acc->ID) continue;
      if (first) {
        folder = id(l.Folder);
        first = false;
      } else {
        further.push_back(l.Folder);
      }
    }
  }
  // Taken before the form opens, so that an account added by it can be recognised by a larger id
  // afterwards.
  const raru::Id before = largestAccount(d);
  form f(owner, QString::fromUtf8(acc ? "Изменить счёт" : "Добавить счёт"));
  QLineEdit* name =
      f.text(QString::fromUtf8("Название счёта:"), acc ? QString::fromStdString(acc->Name) : "");
  QStringList items;
  std::vector<raru::Id> curIDs;
  int preset = d->Currencies.empty() ? -1 : 0;
  for (const raru::Currency& c : d->Currencies) {
    // The list size before the append is this currency's own index: the third one gives 2. Without
    // a match the first currency stays chosen, or none (-1) when there are no currencies.
    if (acc && acc->Currency == c.ID) preset = static_cast<int>(items.size());
    items << QString::fromStdString(c.Code) + QString::fromUtf8(" — ") +
                 QString::fromStdString(c.Name);
    curIDs.push_back(c.ID);
  }
  QComboBox* cur = f.choice(QString::fromUtf8("Валюта счёта:"), items, preset);
  QLineEdit* start = f.text(QString::fromUtf8("Начальный остаток:"),
                            acc ? plain(acc->Start) : QStringLiteral("0"));
  treeSelect* fold = folderField(a, f, QString::fromUtf8("Папка:"),
                                 QString::fromUtf8("— без папки —"), std::nullopt, folder);
  QPlainTextEdit* comment =
      f.memo(QString::fromUtf8("Примечание:"), acc ? QString::fromStdString(acc->Comment) : "");
  QCheckBox* locked = f.check(QString::fromUtf8("Заблокирован"), acc && acc->Locked);
  const std::optional<raru::Id> self = acc ? std::optional(acc->ID) : std::nullopt;
  const bool ok = f.run(a.onView([&]() -> raru::Status {
    raru::AccountInput in;
    in.Name = name->text().toStdString();
    const int i = cur->currentIndex();
    // The combo box and the id list were filled in step, so the index serves both; with nothing
    // selected the currency goes on as 0.
    in.Currency = i >= 0 && i < static_cast<int>(curIDs.size()) ? curIDs[size_t(i)] : 0;
    // Passed on as typed; no number is parsed here.
    in.Start = start->text().toStdString();
    in.Comment = comment->toPlainText().toStdString();
    in.Locked = locked->isChecked();
    if (!fold->value().empty()) in.Folders.push_back(parseID(fold->value()));
    in.Folders.insert(in.Folders.end(), further.begin(), further.end());
    if (self) return a.s->UpdateAccount(*self, in);
    auto made = a.s->AddAccount(in);
    if (!made) return std::unexpected(made.error());
    return {};
  }));
  if (!ok) return {0, false};
  a.reloadAll(false);
  const raru::Id after = largestAccount(a.d);
  // If the largest id was 12 and is 13 after the reload, 13 is returned. A changed account gives 0
  // with true, so callers must test the second value for success.
  return {!acc && after > before ? after : 0, true};
}

std::pair<raru::Id, bool> folderDialog(App& a, QWidget* owner, const raru::Folder* fo,
                                       const std::string& parentKey) {
  if (!a.d || !a.s) return {0, false};
  const raru::Id before = largestFolder(a.d);
  const std::optional<raru::Id> self = fo ? std::optional(fo->ID) : std::nullopt;
  // An empty key stands for the top level, both for a folder without a parent and in the picker's
  // value.
  const std::string parentValue = fo ? (fo->Parent ? id(*fo->Parent) : std::string()) : parentKey;
  form f(owner, QString::fromUtf8(fo ? "Изменить папку" : "Добавить папку"));
  QLineEdit* name =
      f.text(QString::fromUtf8("Название:"), fo ? QString::fromStdString(fo->Name) : "");
  // The folder's own id is passed as the excluded one, because a folder must not become its own
  // parent; a new folder has nothing to exclude.
  treeSelect* parent = folderField(a, f, QString::fromUtf8("Родительская папка:"),
                                   QString::fromUtf8("— верхний уровень —"), self, parentValue);
  QLineEdit* comment =
      f.text(QString::fromUtf8("Примечание:"), fo ? QString::fromStdString(fo->Comment) : "");
  const bool ok = f.run(a.onView([&]() -> raru::Status {
    raru::FolderInput in;
    in.Name = name->text().toStdString();
    in.Comment = comment->text().toStdString();
    // With an empty choice the parent stays unset, which puts the folder at the top level.
    if (!parent->value().empty()) in.Parent = parseID(parent->value());
    if (self) return a.s->UpdateFolder(*self, in);
    auto made = a.s->AddFolder(in);
    if (!made) return std::unexpected(made.error());
    return {};
  }));
  if (!ok) return {0, false};
  a.reloadAll(false);
  // Read from the reloaded data, not from the snapshot before the form; the reload must therefore
  // come first.
  const raru::Id after = largestFolder(a.d);
  return {!fo && after > before ? after : 0, true};
}

}  // namespace gui
