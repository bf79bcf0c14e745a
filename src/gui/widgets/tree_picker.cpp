/*
 * A closed field that shows the chosen tree entry and opens a popup to pick another. Each change
 * of nodes or value ends in refreshText(), which looks the key up again and derives the text,
 * tooltip and colour flag that painting uses. Keys and clicks both lead to open(), and
 * popupClosed() clears the pointer and notes the time so that a click can tell whether it has just
 * closed the popup. The opened branches are kept outside the fields, in one map by memo name, so
 * they outlast any single field.
 */
#include "gui/widgets/tree_picker.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <chrono>
#include <map>

#include "gui/palette.h"
#include "gui/widgets/tree_popup.h"

namespace gui {

namespace {

std::map<QString, QSet<QString>>& branchMemory() {
  static std::map<QString, QSet<QString>> m;
  return m;
}

qint64 steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The press that closed the popup (by taking activation from it) reaches
// the field right after; within this time it does not open it again.
constexpr qint64 kReopenGuardMs = 300;

}  // namespace

// Creates an empty set on first use. Adding other memos does not move it, as std::map keeps its
// elements in place, but forgetBranches() ends the reference.
QSet<QString>& rememberedBranches(const QString& memo) { return branchMemory()[memo]; }

void forgetBranches() { branchMemory().clear(); }

// The leading null character keeps this key apart from paths built of ids and ordinary labels.
QString emptyEntryKey() { return QString(QChar(0)) + QStringLiteral("empty"); }

treeSelect::treeSelect(QWidget* container, const QString& title, const QString& empty,
                       const QString& memo)
    : QWidget(container),
      nodes_(std::make_shared<const nodeList>()),
      empty_(empty),
      title_(title),
      memo_(memo) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(px(this, ctlHeight()));
  setMinimumWidth(px(this, scaled(200)));
  setMaximumWidth(px(this, 4000));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  refreshText();
}

treeSelect::~treeSelect() {
  // The popup was given `this` in open(), so a field that goes away with its popup open detaches
  // it and then deletes it.
  if (popup_) {
    popup_->detach();
    delete popup_;
  }
}

treeSelect* newTreeSelect(QWidget* container, const QString& title, const QString& empty,
                          const QString& memo) {
  return new treeSelect(container, title, empty, memo);
}

void treeSelect::setNodes(nodeList nodes) {
  // A new list replaces the pointer instead of changing the old one, so another holder of the old
  // list keeps it intact. A value missing from the new nodes is cleared without calling onChange.
  nodes_ = std::make_shared<const nodeList>(std::move(nodes));
  if (!findNode(*nodes_, value_)) value_.clear();
  refreshText();
}

void treeSelect::setValue(const std::string& key) {
  value_ = findNode(*nodes_, key) ? key : std::string();
  refreshText();
}

void treeSelect::choose(const std::string& key) {
  std::string before = value_;
  setValue(key);
  // Compared after setValue(), which turns an unknown key into "": with "12" chosen, an unknown
  // "99" reports "", and with nothing chosen it reports nothing.
  if (value_ == before || !onChange) return;
  // Copies: the handler may rebuild the page and with it this field.
  std::string now = value_;
  auto changed = onChange;
  changed(now);
}

QString treeSelect::text() const { return text_; }

void treeSelect::refreshText() {
  auto found = value_.empty() ? std::nullopt : findNode(*nodes_, value_);
  chosen_ = found.has_value();
  if (found) {
    text_ = found->n->label;
    setToolTip(found->labels.join(QStringLiteral(" \\ ")));
  } else {
    text_ = empty_.isEmpty() ? QStringLiteral("—") : empty_;
    setToolTip(QString());
  }
  update();
}

void treeSelect::open() {
  // One popup at a time; popupClosed() has to reset the pointer before the field can open again.
  if (popup_) return;
  popup_ = new tsPopup(this);
  popup_->start();
}

void treeSelect::popupClosed() {
  popup_ = nullptr;
  closedAt_ = steadyMs();
}

void treeSelect::paintEvent(QPaintEvent*) {
  const gui::palette& pal = currentPalette();
  QPainter p(this);
  const int w = width();
  const int h = height();
  p.fillRect(rect(), pal.raised);
  p.setPen(hasFocus() ? pal.accent : pal.axis);
  // The outline is drawn one pixel beyond the given size, hence the minus one to stay inside the
  // widget.
  p.drawRect(0, 0, w - 1, h - 1);

  p.setFont(programFont());
  p.setPen(chosen_ ? pal.ink : pal.ink2);
  const int left = px(this, 6);
  const int right = w - px(this, 3 * 6 + 10);
  // A field narrower than its margins would give a negative width, so it stops at 0.
  QRect textBox(left, 0, std::max(right - left, 0), h);
  QString shown = p.fontMetrics().elidedText(text_, Qt::ElideRight, textBox.width());
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);

  // The arrow: one-pixel lines, each a pixel shorter on both sides.
  const int dpi = dpiOf(this);
  const int lines = dpi * 10 / 192 + 1;
  const int top = (h - lines) / 2;
  int x0 = w - px(this, 6) - px(this, 10);
  int x1 = w - px(this, 6);
  // Each step narrows the line by two pixels; the second condition ends the arrow before a width
  // reaches zero.
  for (int i = 0; i < lines && x0 < x1; ++i, ++x0, --x1) {
    p.fillRect(QRect(x0, top + i, x1 - x0, 1), pal.ink2);
  }
}

void treeSelect::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Down:
    case Qt::Key_F4:
      // With Ctrl held the key goes on to the base class and does not open the popup.
      if (e->modifiers() & Qt::ControlModifier) break;
      // Accepted here, so the dialog's default button does not fire.
      e->accept();
      open();
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(e);
}

void treeSelect::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  e->accept();
  if (popup_) return;
  // If the popup closed at 5000 ms, a press at 5120 is ignored and one at 5400 opens it. A
  // negative time skips the guard. Keys are not held back by it.
  if (closedAt_ >= 0 && steadyMs() - closedAt_ < kReopenGuardMs) return;
  open();
}

void treeSelect::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The frame colour depends on the focus, so gaining or losing it needs a repaint.
  update();
}

void treeSelect::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

void treeSelect::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  update();
}

}  // namespace gui
