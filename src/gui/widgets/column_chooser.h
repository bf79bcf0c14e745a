// columnChooser: lets the user hide columns of a table through the small
// popup "Столбцы", opened by a right click on the column header or by the
// item "Столбцы…" of the table's context menu. The labels of hidden columns
// are kept in the program settings under one key (for example
// "OpsHiddenColumns"), joined with "|". At least one listed column always
// stays shown. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QMenu;

namespace gui {

class popup;
class settingsStore;
class table;

class columnChooser : public QObject {
 public:
  // Labels come from `labels` by column index, else from the column title;
  // the value under `key` in `st` names the hidden labels. Appends a
  // separator and "Столбцы…" to `menu` (when given) and makes a right click
  // on the header open the popup. The chooser belongs to the table's view;
  // `st` must outlive it.
  static columnChooser* newColumnChooser(table* t, QMenu* menu, settingsStore* st, std::string key,
                                         const std::map<int, QString>& labels = {});

  // Whether column `c` may be shown at all, and whether it is.
  bool listed(int c) const;
  bool shown(int c) const;
  // Shows exactly the shown columns.
  void apply();
  // Puts the hidden labels of existing columns, in column order, under
  // `key` (the file is written at the program's next saving point).
  void save();
  // Changes whether column `c` is hidden, then saves and applies.
  void setHidden(int c, bool hide);
  // Opens the popup at `global` (screen pixels) once the event loop gets to
  // it; ignored while it is open.
  void open(QPoint global);

  // The open popup and its check boxes (one per listed column), or none.
  popup* shownPopup() const { return popup_; }
  QList<QCheckBox*> boxes() const;

  table* t;
  QStringList labels;
  QSet<QString> hidden;
  // Columns that may be shown at all; none: every column. Call apply()
  // after changing it.
  std::function<bool(int)> allowed;
  settingsStore* st;
  std::string key;
  bool isOpen = false;

 private:
  columnChooser(table* t, settingsStore* st, std::string key);
  void show(QPoint global);
  void refreshBoxes();
  QPointer<popup> popup_;
};

}  // namespace gui
