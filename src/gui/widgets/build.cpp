/*
 * Builds the program's common controls, places them in their parents and adjusts windows and
 * controls that already exist. A maker creates its widget, applies sizes and colours, then passes
 * it to a shared helper that appends it to the parent's box layout, so widgets appear there in
 * call order. Colours are read from the current palette at that moment; nothing here repaints a
 * control when the palette changes later.
 */
#include "gui/widgets/build.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "gui/palette.h"
#include "gui/widgets/dark_controls.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/values.h"

namespace gui {

namespace {

// Without a layout, or with one that is not a box, the cast gives null and `w` stays an unplaced
// child. Returning `w` with its own type lets the makers end with this call.
template <class W>
W* place(QWidget* parent, W* w) {
  if (parent) {
    if (auto* b = qobject_cast<QBoxLayout*>(parent->layout())) b->addWidget(w);
  }
  return w;
}

// Without a colour group, setColor covers active, inactive and disabled alike, so a disabled label
// keeps the same colour.
void setRole(QWidget* w, QPalette::ColorRole role, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(role, c);
  w->setPalette(p);
}

}  // namespace

QWidget* box(QWidget* parent, QBoxLayout::Direction dir, bool keepMargins) {
  auto* w = new QWidget(parent);
  // Constructing the layout on `w` installs it there, which is how later makers given `w` as
  // parent find it.
  auto* l = new QBoxLayout(dir, w);
  l->setSpacing(px(w, 6));
  if (!keepMargins) l->setContentsMargins(0, 0, 0, 0);
  return place(parent, w);
}

QWidget* hbox(QWidget* parent) { return box(parent, QBoxLayout::LeftToRight, false); }
QWidget* vbox(QWidget* parent) { return box(parent, QBoxLayout::TopToBottom, false); }

QVBoxLayout* pageColumn(QWidget* page, QWidget* tp) {
  if (tp->layout()) tp->layout()->addWidget(page);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  return v;
}

void spacer(QWidget* parent) {
  if (!parent) return;
  if (auto* b = qobject_cast<QBoxLayout*>(parent->layout())) b->addStretch(1);
}

// `w` must already be in the layout, otherwise no factor is set. Beside one spacer, whose stretch
// is 1, it gets about 1000 of 1001 parts of the spare room.
void grow(QWidget* parent, QWidget* w) {
  if (!parent || !w) return;
  if (auto* b = qobject_cast<QBoxLayout*>(parent->layout())) b->setStretchFactor(w, 1000);
}

QLabel* label(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  setRole(l, QPalette::WindowText, currentPalette().ink);
  return place(parent, l);
}

QPushButton* button(QWidget* parent, const QString& text, std::function<void()> onClick) {
  auto* b = new QPushButton(text, parent);
  b->setAutoDefault(false);
  if (onClick) QObject::connect(b, &QPushButton::clicked, b, [f = std::move(onClick)] { f(); });
  return place(parent, b);
}

QCheckBox* checkbox(QWidget* parent, const QString& text, bool checked) {
  auto* c = new QCheckBox(text, parent);
  c->setChecked(checked);
  darkText(c);
  return place(parent, c);
}

QLineEdit* lineEdit(QWidget* parent, const QString& text) {
  auto* e = new QLineEdit(text, parent);
  e->setFixedHeight(px(e, ctlHeight()));
  inputColors(e);
  return place(parent, e);
}

QComboBox* dropdown(QWidget* parent, const QStringList& items, int preset,
                    std::function<void(int)> onChange) {
  auto* c = new QComboBox(parent);
  c->setEditable(false);
  c->addItems(items);
  if (preset >= 0 && preset < items.size()) c->setCurrentIndex(preset);
  // Connected only after the items and preset are in, since both can change the current index and
  // `onChange` would hear the setup. With three items, a preset of 3 or -1 is skipped and the
  // first item stays current.
  if (onChange) {
    QObject::connect(c, &QComboBox::currentIndexChanged, c,
                     [f = std::move(onChange)](int i) { f(i); });
  }
  inputColors(c);
  registerCombo(c);
  setComboHeight(c);
  return place(parent, c);
}

dateField* dateEdit(QWidget* parent, int64_t t, bool emptiable) {
  auto* d = new dateField(parent, emptiable);
  d->setMinimumWidth(px(d, scaled(120)));
  d->setFixedHeight(px(d, ctlHeight()));
  inputColors(d);
  setPicker(d, t);
  return place(parent, d);
}

QMenu* contextMenu(QWidget* w, const std::vector<menuItem>& items) {
  auto* m = new QMenu(w);
  for (const menuItem& it : items) {
    // The text of an entry without a handler is dropped.
    if (!it.handler) {
      m->addSeparator();
      continue;
    }
    QAction* a = m->addAction(it.text);
    // The handler is copied, so `items` may be a temporary.
    QObject::connect(a, &QAction::triggered, a, [f = it.handler] { f(); });
  }
  // Without this policy the widget never emits the signal connected below.
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  // A scroll area (every table) names the point in its viewport's
  // coordinates, below the header.
  auto* area = qobject_cast<QAbstractScrollArea*>(w);
  // Under a 24-pixel header, mapping a viewport point through `w` itself would open the menu 24
  // pixels too high.
  QWidget* origin = area ? area->viewport() : w;
  QObject::connect(w, &QWidget::customContextMenuRequested, m,
                   [origin, m](const QPoint& at) { m->popup(origin->mapToGlobal(at)); });
  return m;
}

void setVisible(QWidget* w, bool visible) {
  if (!w) return;
  if (visible) {
    // Must be set before show(), and it stays set for later shows.
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
  } else {
    w->hide();
  }
  QWidget* host = w->parentWidget() ? w->parentWidget() : w;
  if (QLayout* l = host->layout()) l->invalidate();
  host->updateGeometry();
}

void flatEdges(QWidget* w) {
  if (auto* f = qobject_cast<QFrame*>(w)) {
    f->setFrameShape(QFrame::NoFrame);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setFrame(false);
  } else if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
    s->setFrame(false);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setFrame(false);
  }
}

void setStyle(QWidget* w, Qt::WindowFlags add, Qt::WindowFlags remove) {
  if (!w) return;
  // Changing the flags recreates the window hidden; its geometry and
  // visibility are put back as they were.
  const QRect at = w->geometry();
  const bool shown = w->isVisible();
  // `remove` is masked out first, so a flag named in both arguments ends up set.
  w->setWindowFlags((w->windowFlags() & ~remove) | add);
  w->setGeometry(at);
  if (shown) setVisible(w, true);
}

void inputColors(QWidget* edit) {
  const palette& p = currentPalette();
  if (!edit || !p.dark) return;
  QPalette q = edit->palette();
  // Both groups get the same colours, so a field looks unchanged when its window loses activation.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    q.setColor(group, QPalette::Base, p.raised);
    q.setColor(group, QPalette::Text, p.ink);
    q.setColor(group, QPalette::PlaceholderText, p.ink2);
  }
  // A switched-off field sinks into the window and its text dims.
  q.setColor(QPalette::Disabled, QPalette::Base, p.plane);
  q.setColor(QPalette::Disabled, QPalette::Text, p.muted);
  q.setColor(QPalette::Disabled, QPalette::PlaceholderText, p.muted);
  edit->setPalette(q);
}

void darkText(QWidget* w) { themeControl(w); }

}  // namespace gui
