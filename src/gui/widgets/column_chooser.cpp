/*
 * Links a table's column visibility to a set of hidden labels. The factory fills that set from the
 * settings, hooks up the menu item and the header, and applies it to the view. A tick changed in
 * the popup goes to setHidden, which edits the set, saves it, hides or shows the columns and
 * updates which boxes may be changed. Labels are held by column index but hidden by text, so
 * columns with equal labels hide together.
 */
#include "gui/widgets/column_chooser.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/widgets/popup.h"
#include "gui/widgets/table.h"

namespace gui {

namespace {

// The style's check box is sized for 96 dpi at 100 %; this one grows with
// the scale like the labels beside it.
class scaledBoxStyle : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of its base, so it gets a fresh style of the same name rather than
  // the application's own instance.
  explicit scaledBoxStyle(int side)
      : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), side_(side) {}
  int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
    if (m == PM_IndicatorWidth || m == PM_IndicatorHeight) return side_;
    return QProxyStyle::pixelMetric(m, o, w);
  }

 private:
  int side_;
};

}  // namespace

columnChooser::columnChooser(table* tbl, settingsStore* store, std::string k)
    : QObject(tbl->tv), t(tbl), st(store), key(std::move(k)) {}

columnChooser* columnChooser::newColumnChooser(table* t, QMenu* menu, settingsStore* st,
                                               std::string key,
                                               const std::map<int, QString>& labels) {
  auto* c = new columnChooser(t, st, std::move(key));
  const auto& cols = t->m->columns();
  for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
    auto it = labels.find(i);
    c->labels << (it != labels.end() ? it->second : cols[static_cast<size_t>(i)].title);
  }
  if (st) {
    QString v = QString::fromStdString(st->get(c->key));
    // Splitting an empty text yields one empty part, which would otherwise enter the set as a
    // label.
    if (!v.isEmpty()) {
      for (const QString& part : v.split(QLatin1Char('|'))) c->hidden.insert(part);
    }
  }
  if (menu) {
    menu->addSeparator();
    QAction* a = menu->addAction(QStringLiteral("Столбцы…"));
    connect(a, &QAction::triggered, c, [c] { c->open(QCursor::pos()); });
  }
  QHeaderView* h = t->tv->horizontalHeader();
  h->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(h, &QWidget::customContextMenuRequested, c,
          [c, h](const QPoint& at) { c->open(h->mapToGlobal(at)); });
  // allowed is not set yet, so this first pass goes by the saved labels alone.
  c->apply();
  return c;
}

bool columnChooser::listed(int c) const {
  if (c < 0 || c >= labels.size()) return false;
  return !allowed || allowed(c);
}

bool columnChooser::shown(int c) const { return listed(c) && !hidden.contains(labels[c]); }

void columnChooser::apply() {
  for (int c = 0; c < labels.size(); ++c) t->tv->setColumnHidden(c, !shown(c));
}

void columnChooser::save() {
  if (!st) return;
  QStringList out;
  // Goes over all labels, listed or not, so the choice for a column that allowed now refuses is
  // kept; saved labels that match no column are dropped.
  for (const QString& l : labels) {
    if (hidden.contains(l)) out << l;
  }
  st->put(key, out.join(QLatin1Char('|')).toStdString());
}

void columnChooser::setHidden(int c, bool hide) {
  if (c < 0 || c >= labels.size()) return;
  if (hide) {
    hidden.insert(labels[c]);
  } else {
    hidden.remove(labels[c]);
  }
  save();
  apply();
  refreshBoxes();
}

void columnChooser::open(QPoint global) {
  if (isOpen) return;
  // Set on the request, not when the popup appears, so a second request before the timer fires is
  // ignored too.
  isOpen = true;
  // Queued, so that the context-menu event that asked is over first.
  QTimer::singleShot(0, this, [this, global] { show(global); });
}

QList<QCheckBox*> columnChooser::boxes() const {
  if (!popup_) return {};
  return popup_->findChildren<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly);
}

void columnChooser::refreshBoxes() {
  QList<QCheckBox*> list = boxes();
  int checked = 0;
  for (QCheckBox* b : list) checked += b->isChecked() ? 1 : 0;
  // The last ticked box is disabled so that the user cannot clear it; once another is ticked, it
  // is enabled again.
  for (QCheckBox* b : list) b->setEnabled(!(checked == 1 && b->isChecked()));
}

void columnChooser::show(QPoint global) {
  auto* p = new popup(t->tv, QStringLiteral("Столбцы"));
  popup_ = p;
  p->setFont(programFont());
  auto* box = new QVBoxLayout(p);
  int side = px(p, scaled(8) + scaled(2));
  int edge = px(p, scaled(8));
  box->setContentsMargins(side, edge, side, edge);
  box->setSpacing(0);
  const int rowH = ctlHeight();
  auto* boxStyle = new scaledBoxStyle(px(p, scaled(13)));
  // setStyle takes no ownership, so the popup is made the style's owner.
  boxStyle->setParent(p);
  int n = 0;
  QString longest;
  for (int c = 0; c < labels.size(); ++c) {
    if (!listed(c)) continue;
    auto* b = new QCheckBox(labels[c], p);
    // Set before toggled is connected, or filling the popup would already call setHidden and save.
    b->setChecked(shown(c));
    b->setFixedHeight(px(p, rowH));
    b->setStyle(boxStyle);
    if (currentPalette().dark) {
      QPalette q = b->palette();
      q.setColor(QPalette::Text, currentPalette().accent);  // the tick
      b->setPalette(q);
    }
    connect(b, &QCheckBox::toggled, this, [this, c](bool on) { setHidden(c, !on); });
    box->addWidget(b);
    // Longest by character count, which stands in for the widest label when the popup's width is
    // measured.
    if (labels[c].size() > longest.size()) longest = labels[c];
    ++n;
  }
  refreshBoxes();
  int w = measure(p, programFont(), longest) + px(p, scaled(30) + 2 * (scaled(8) + scaled(2)));
  int h = px(p, n * rowH + 2 * scaled(8));
  p->setRadius(0);
  p->setShadowSize(px(p, scaled(16)));
  p->onClosed = [this] {
    isOpen = false;
    popup_ = nullptr;
  };
  QList<QCheckBox*> list = boxes();
  p->showAt(global, QSize(w, h));
  if (!list.isEmpty()) list.first()->setFocus();
}

}  // namespace gui
