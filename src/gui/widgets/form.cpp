/*
 * Assembles a modal dialog row by row and then runs it. The constructor makes the dialog with an
 * empty grid; each row maker creates its widget inside that grid and hands it to add(), which
 * places it at `row`, remembers its label for show() and notes the first text field. run() comes
 * last: it puts the error line and buttons below the grid, applies font and theme to everything
 * added so far, and blocks in exec() until the dialog closes.
 */
#include "gui/widgets/form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/font_hooks.h"
#include "gui/palette.h"
#include "gui/theme.h"

namespace gui {

void keepOwnerActive(QDialog* dlg, QWidget* owner) {
  if (!dlg || !owner) return;
  QPointer<QWidget> o(owner);
  // With `owner` as the context object, the connection goes away when the owner is destroyed.
  QObject::connect(dlg, &QDialog::finished, owner, [o] {
    if (!o) return;
    QWidget* top = o->window();
    top->setEnabled(true);
    top->activateWindow();
    top->raise();
  });
}

form::form(QWidget* owner, const QString& title) {
  dlg = new QDialog(owner ? owner->window() : nullptr);
  owned_ = dlg;
  dlg->setWindowTitle(title);
  dlg->setModal(true);
  dlg->setSizeGripEnabled(false);
  keepOwnerActive(dlg, owner);
  auto* v = new QVBoxLayout(dlg);
  v->setSpacing(px(dlg, 8));
  v->setContentsMargins(px(dlg, 9), px(dlg, 9), px(dlg, 9), px(dlg, 9));
  grid = new QWidget(dlg);
  gl = new QGridLayout(grid);
  gl->setContentsMargins(0, 0, 0, 0);
  gl->setSpacing(px(grid, 6));
  gl->setColumnStretch(1, 1);
  v->addWidget(grid);
}

// The owner's window is the dialog's parent and may delete it first; the QPointer is then null and
// this delete does nothing. Otherwise every widget of the form goes here together with the dialog.
form::~form() { delete owned_.data(); }

QLabel* form::add(const QString& text, QWidget* w) {
  // Spin boxes, combo boxes and date fields match neither cast, so a form made only of those
  // leaves `first` null and run() sets no focus.
  if (!first && (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))) first = w;
  QLabel* l = nullptr;
  if (!text.isEmpty()) {
    l = label(grid, text);
    // Beside a multi-line field the label stands at its first line.
    const bool tall = qobject_cast<QPlainTextEdit*>(w) != nullptr;
    gl->addWidget(l, row, 0, tall ? Qt::AlignTop : Qt::Alignment());
    if (tall) l->setContentsMargins(0, px(l, 4), 0, 0);
    gl->addWidget(w, row, 1);
    // Only labelled rows are recorded, so show() on a widget without a label changes just the
    // widget.
    labels[w] = l;
  } else {
    gl->addWidget(w, row, 0, 1, 2);
  }
  ++row;
  return l;
}

void form::show(QWidget* w, bool visible) {
  if (!w) return;
  w->setVisible(visible);
  if (auto it = labels.find(w); it != labels.end()) it->second->setVisible(visible);
}

QLineEdit* form::text(const QString& label, const QString& value) {
  QLineEdit* e = lineEdit(grid, value);
  add(label, e);
  return e;
}

QPlainTextEdit* form::memo(const QString& label, const QString& value) {
  auto* m = new QPlainTextEdit(value, grid);
  m->setMinimumHeight(px(m, scaled(60)));
  // Tab moves on to the next field instead of inserting a tab character.
  m->setTabChangesFocus(true);
  inputColors(m);
  add(label, m);
  return m;
}

QCheckBox* form::check(const QString& text, bool checked) {
  QCheckBox* c = checkbox(grid, text, checked);
  add(QString(), c);
  return c;
}

QComboBox* form::choice(const QString& label, const QStringList& items, int preset) {
  QComboBox* c = dropdown(grid, items, preset);
  add(label, c);
  return c;
}

dateField* form::date(const QString& label, int64_t t, bool emptiable) {
  dateField* d = dateEdit(grid, t, emptiable);
  add(label, d);
  return d;
}

gui::optDate* form::optDate(const QString& label, int64_t t) {
  auto* o = new gui::optDate(grid, t);
  // The row holds the `box` widget, since optDate itself is no widget; pass `box` to show() to
  // hide the row. The optDate is a child of that box and is deleted with it.
  add(label, o->box);
  return o;
}

QSpinBox* form::number(const QString& label, int value, int min, int max) {
  auto* s = new QSpinBox(grid);
  // The range must come before the value, because setValue clamps to the range in force: with the
  // toolkit's default of 0 to 99, a value of 250 would be cut to 99.
  s->setRange(min, max);
  s->setValue(value);
  s->setKeyboardTracking(false);
  s->setFixedHeight(px(s, ctlHeight()));
  inputColors(s);
  add(label, s);
  return s;
}

bool form::run(const std::function<raru::Status()>& accept) {
  auto* v = static_cast<QVBoxLayout*>(dlg->layout());
  err = new QLabel(dlg);
  err->setObjectName(QStringLiteral("formError"));
  err->setWordWrap(true);
  err->setTextInteractionFlags(Qt::TextSelectableByMouse);
  {
    QPalette p = err->palette();
    p.setColor(QPalette::WindowText, currentPalette().neg);
    err->setPalette(p);
  }
  err->hide();
  v->addWidget(err);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(px(dlg, 6));
  buttons->addStretch(1);
  ok = new QPushButton(QStringLiteral("OK"), dlg);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  cancel = new QPushButton(QString::fromUtf8("Отмена"), dlg);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  v->addLayout(buttons);

  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
  // `accept` is captured by reference, which holds because run() stays in exec() for as long as
  // the button can be clicked.
  QObject::connect(ok, &QPushButton::clicked, dlg, [this, &accept] {
    raru::Status st = accept ? accept() : raru::Status{};
    if (!st) {
      err->setText(QString::fromStdString(st.error().Text()));
      err->show();
      return;
    }
    dlg->accept();
  });

  dlg->setMinimumWidth(px(dlg, scaled(480)));
  // The font has to be in place before the buttons are measured below, as their size hints depend
  // on it. With a minimum of 75 and hints of 70 and 88, both buttons become 88 wide.
  applyProgramFont(dlg);
  runFontHooks();
  themeForm(dlg);
  // Both buttons as wide as the wider text needs, and never narrower than
  // the usual 75 units.
  const int w = std::max({px(dlg, scaled(75)), ok->sizeHint().width(), cancel->sizeHint().width()});
  ok->setMinimumWidth(w);
  cancel->setMinimumWidth(w);

  // Both wait for the dialog's first layout, which happens once exec() runs.
  QTimer::singleShot(0, dlg, [] { fitCombos(); });
  if (first) {
    QPointer<QWidget> f(first);
    QTimer::singleShot(0, dlg, [f] {
      if (!f) return;
      f->setFocus(Qt::OtherFocusReason);
      if (auto* e = qobject_cast<QLineEdit*>(f.data())) e->selectAll();
    });
  }
  const bool accepted = dlg->exec() == QDialog::Accepted;
  dlg->hide();
  return accepted;
}

}  // namespace gui
