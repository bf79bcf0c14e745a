// form: the one way this program builds a dialog. A modal window with a
// two-column grid of labelled rows, an error line and "OK" / "Отмена". The
// accept step run() is given validates and saves (usually one backend
// call); its error is shown in the error line and the dialog stays open
// with everything the user typed.
//
//   auto f = newForm(a.owner(), "Счёт");
//   QLineEdit* name = f.text("Название:", "");
//   if (f.run([&] { return a.s->SetSomething(name->text().toStdString()); }))
//     a.reloadAll(false);
//
// The widgets a form returns live until the form is destroyed, so they may
// be read by the accept step and after run() returned true. GUI thread only.
#pragma once

#include <QDialog>
#include <QGridLayout>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>

#include "gui/widgets/build.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/opt_date.h"
#include "gui/widgets/tree_nodes.h"
#include "gui/widgets/values.h"
#include "raru/error.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace gui {

class treeSelect;

// Once `dlg` has closed (a close that was not vetoed), `owner` is enabled
// and made the active window again, so that it, not another program, comes
// to the front. Nothing without an owner.
void keepOwnerActive(QDialog* dlg, QWidget* owner);

class form {
 public:
  // A modal, resizable dialog titled `title`, owned by `owner` (may be null).
  form(QWidget* owner, const QString& title);
  ~form();
  form(const form&) = delete;
  form& operator=(const form&) = delete;

  // Places a row: with a label, the label in column 0 and `w` in column 1;
  // with an empty label, `w` across both. The first text field added gets
  // the focus when the dialog opens. Returns the row's label, or null.
  QLabel* add(const QString& label, QWidget* w);
  // Shows or hides `w` together with its row label.
  void show(QWidget* w, bool visible);

  // Row makers: each makes the widget in the grid and adds its row.
  QLineEdit* text(const QString& label, const QString& value);
  // Multi-line, at least Scale × 60 / 100 high.
  QPlainTextEdit* memo(const QString& label, const QString& value);
  // A check box across both columns; `text` is the box's own.
  QCheckBox* check(const QString& text, bool checked);
  QComboBox* choice(const QString& label, const QStringList& items, int preset);
  dateField* date(const QString& label, int64_t t, bool emptiable);
  gui::optDate* optDate(const QString& label, int64_t t);
  // Whole numbers from `min` to `max` with spin buttons.
  QSpinBox* number(const QString& label, int value, int min, int max);
  // A tree picker on `nodes` set to `value`, `empty` shown when nothing is
  // chosen, its open branches remembered under `key`; the popup is titled
  // with the label without its colon.
  treeSelect* tree(const QString& label, nodeList nodes, const std::string& value,
                   const QString& empty, const QString& key);

  // Adds the error line and the buttons, shows the dialog modally and runs
  // `accept` on each "OK" until it succeeds. True when the dialog closed
  // through "OK"; Esc, "Отмена" and the close box give false and never run
  // `accept`. Call once.
  bool run(const std::function<raru::Status()>& accept);

  QDialog* dlg = nullptr;
  QWidget* grid = nullptr;
  QGridLayout* gl = nullptr;
  int row = 0;
  std::map<QWidget*, QLabel*> labels;
  QWidget* first = nullptr;
  // Made by run(): the error line (hidden until an accept fails; it keeps
  // the last message) and the two buttons.
  QLabel* err = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;

 private:
  QPointer<QDialog> owned_;
};

// form(owner, title).
inline form newForm(QWidget* owner, const QString& title) { return form(owner, title); }

}  // namespace gui
