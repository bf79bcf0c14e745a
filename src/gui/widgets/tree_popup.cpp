/*
 * Runs the picker's popup: turns the shared node list into rows, lets the user search, open
 * branches and add a record, and hands the chosen key back to the field. start() settles which
 * branches are open and calls build(), which runs again on each change of the search text and
 * swaps in a new model over the full tree or a filtered copy. Keys and clicks reach pick() through
 * the event filter. firstMatch_ and hovered_ point into the current rows or their nodes, so they
 * must not be kept past the next build().
 */
#include "gui/widgets/tree_popup.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/palette.h"
#include "gui/widgets/tree_picker.h"

namespace gui {

tsModel::tsModel(const nodeList& nodes, const QString& emptyText, QObject* parent)
    : QAbstractItemModel(parent) {
  if (!emptyText.isEmpty()) {
    // This row has no node behind it (n stays nullptr), which is how pick() and the delegate tell
    // it apart. It takes row 0, so the first real node gets row 1.
    tsItem& e = items_.emplace_back();
    e.key = emptyEntryKey();
    e.text = emptyText;
    e.row = 0;
    roots_.push_back(&e);
    order_.push_back(&e);
    byKey_.insert(e.key, &e);
  }
  for (const node& n : nodes) add(n, nullptr, QString());
}

// Adds the node and then its children, depth first. `it` stays good through the recursion because
// items_ is a deque, whose emplace_back leaves existing elements in place; a vector would break it
// and the pointers kept in kids, roots_, order_, byKey_ and the model indexes.
void tsModel::add(const node& n, tsItem* parent, const QString& prefix) {
  tsItem& it = items_.emplace_back();
  it.n = &n;
  it.key = prefix + pathPart(n);
  it.parent = parent;
  it.text = n.hint.isEmpty() ? n.label : n.label + QStringLiteral("   ") + n.hint;
  std::vector<tsItem*>& siblings = parent ? parent->kids : roots_;
  it.row = static_cast<int>(siblings.size());
  siblings.push_back(&it);
  order_.push_back(&it);
  // When two siblings share a path part, the first keeps the key: the later row is still shown,
  // but byKey() does not find it.
  if (!byKey_.contains(it.key)) byKey_.insert(it.key, &it);
  if (n.kids.empty()) return;
  it.kids.reserve(n.kids.size());
  const QString sub = it.key + u'/';
  for (const node& k : n.kids) add(k, &it, sub);
}

tsItem* tsModel::item(const QModelIndex& ix) const {
  return ix.isValid() ? static_cast<tsItem*>(ix.internalPointer()) : nullptr;
}

// The index carries the item's address, so item() gets the row back without a search. An index
// must therefore not be used after its model is deleted.
QModelIndex tsModel::indexOf(const tsItem* it) const {
  return it ? createIndex(it->row, 0, const_cast<tsItem*>(it)) : QModelIndex();
}

tsItem* tsModel::byKey(const QString& key) const { return byKey_.value(key, nullptr); }

// Positions outside the single column or past the last sibling give an invalid index instead of
// reading beyond the list.
QModelIndex tsModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const std::vector<tsItem*>& list = parent.isValid() ? item(parent)->kids : roots_;
  if (row >= static_cast<int>(list.size())) return {};
  return createIndex(row, 0, list[row]);
}

QModelIndex tsModel::parent(const QModelIndex& child) const {
  tsItem* it = item(child);
  return it && it->parent ? indexOf(it->parent) : QModelIndex();
}

int tsModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(parent.isValid() ? item(parent)->kids.size() : roots_.size());
}

int tsModel::columnCount(const QModelIndex&) const { return 1; }

QVariant tsModel::data(const QModelIndex& ix, int role) const {
  if (role != Qt::DisplayRole) return {};
  tsItem* it = item(ix);
  return it ? QVariant(it->text) : QVariant();
}

namespace {

// The one-pixel line under the search box.
class rule : public QWidget {
 public:
  explicit rule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    QPalette q = palette();
    q.setColor(QPalette::Window, currentPalette().axis);
    setPalette(q);
    setAutoFillBackground(true);
  }
};

// A row's label in the text colour and the hint after it in the secondary
// one, so that a currency code does not read as part of the name. The label
// gives way (with an ellipsis) before the hint does.
class rowDelegate : public QStyledItemDelegate {
 public:
  // Takes the address of the popup's model pointer, not the pointer itself: build() replaces the
  // model while this delegate stays, so a copied pointer would dangle after the first search.
  rowDelegate(tsModel* const* model, QObject* parent) : QStyledItemDelegate(parent), m_(model) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& ix) const override {
    tsItem* it = *m_ ? (*m_)->item(ix) : nullptr;
    if (!it || !it->n || it->n->hint.isEmpty()) {
      QStyledItemDelegate::paint(p, option, ix);
      return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, ix);
    // With the text cleared, the style draws just the row's background and selection; the label
    // and the hint are then drawn over it in their own colours.
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);

    QRect box = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w);
    // The same margin Qt's common style puts beside item text, so these labels line up with rows
    // painted by the base class.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
    box.adjust(margin, 0, -margin, 0);
    const QFontMetrics& fm = opt.fontMetrics;
    const QString gap = QStringLiteral("   ");
    const int hintW = fm.horizontalAdvance(gap + it->n->hint);
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor ink =
        opt.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text);
    p->save();
    p->setFont(opt.font);
    p->setPen(ink);
    // The hint's width is set aside first: in a box of 200 with a hint of 60 the label gets 140.
    // If the hint alone is wider than the box, the label's share is 0 and the hint is cut below.
    QString label = fm.elidedText(it->n->label, Qt::ElideRight, std::max(box.width() - hintW, 0));
    p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    QRect rest = box.adjusted(fm.horizontalAdvance(label), 0, 0, 0);
    p->setPen(selected ? ink : currentPalette().ink2);
    p->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                fm.elidedText(gap + it->n->hint, Qt::ElideRight, rest.width()));
    p->restore();
  }

 private:
  tsModel* const* m_;
};

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Counts entries that can be chosen, stopping at stopAt so that a large tree is not walked in
// full. The recursion gets what is still missing: with stopAt 2 and one found, the children are
// searched with stopAt 1.
int countPickable(const nodeList& nodes, int stopAt) {
  int n = 0;
  for (const node& k : nodes) {
    if (k.pick && ++n >= stopAt) return n;
    n += countPickable(k.kids, stopAt - n);
    if (n >= stopAt) return n;
  }
  return n;
}

}  // namespace

// Sharing the list keeps its nodes alive while the popup is open, even if the field is given
// another tree meanwhile. No model exists until start() runs build().
tsPopup::tsPopup(treeSelect* field)
    : popup(field, field->title()), field_(field), all_(field->sharedNodes()) {
  setFont(programFont());
  auto* box = new QVBoxLayout(this);
  const int gap = px(this, scaled(6));
  box->setContentsMargins(gap, gap, gap, gap);
  box->setSpacing(gap);

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("search"));
  search_->setFrame(false);
  search_->setPlaceholderText(QStringLiteral("Поиск"));
  box->addWidget(search_);
  box->addWidget(new rule(this));

  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("tree"));
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setHeaderHidden(true);
  tree_->setUniformRowHeights(true);
  tree_->setExpandsOnDoubleClick(false);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setTextElideMode(Qt::ElideRight);
  tree_->setItemDelegate(new rowDelegate(&model_, tree_));
  box->addWidget(tree_, 1);

  // The children inherit the base's themed palette with its `surface`
  // background; the search box and the tree take it as their base too.
  const gui::palette& pal = currentPalette();
  for (QWidget* w : {static_cast<QWidget*>(search_), static_cast<QWidget*>(tree_)}) {
    QPalette q = w->palette();
    q.setColor(QPalette::Base, pal.surface);
    q.setColor(QPalette::Window, pal.surface);
    q.setColor(QPalette::Text, pal.ink);
    q.setColor(QPalette::PlaceholderText, pal.ink2);
    w->setPalette(q);
  }

  // The row clicks are watched before the overlay scroll bar is made: its
  // filter then runs first and keeps presses on the thumb and on the "+"
  // from reaching the rows beneath them.
  tree_->viewport()->installEventFilter(this);
  overlay_ = new overlayScroll(tree_);
  // Decided once, here: a handler set on the field later gives this popup no "+". The click has no
  // position of its own and relies on hovered_, as the last plusAt() call left it.
  if (field_->onAdd) {
    overlay_->hoverFn = [this](QPoint pos) { return plusAt(pos); };
    overlay_->clickFn = [this] {
      if (hovered_) addUnder(*hovered_);
    };
  }

  search_->installEventFilter(this);
  tree_->installEventFilter(this);
  connect(search_, &QLineEdit::textChanged, this, [this] { build(); });
  connect(tree_, &QTreeView::expanded, this,
          [this](const QModelIndex& ix) { branchToggled(ix, true); });
  connect(tree_, &QTreeView::collapsed, this,
          [this](const QModelIndex& ix) { branchToggled(ix, false); });
  onClosed = [this] {
    if (field_) field_->popupClosed();
  };
}

// opened_ must be set before build(), which reads it. What is opened here goes into the same set,
// so with a memo it stays open for later popups too.
void tsPopup::start() {
  const QString& memo = field_->memo();
  opened_ = memo.isEmpty() ? &own_ : &rememberedBranches(memo);
  // A lone top entry is opened, and so on down while that holds.
  const nodeList* level = all_.get();
  QString prefix;
  while (level->size() == 1 && !level->front().kids.empty()) {
    QString path = prefix + pathPart(level->front());
    opened_->insert(path);
    prefix = path + u'/';
    level = &level->front().kids;
  }
  if (!field_->value().empty()) {
    // Opens the branches above the chosen entry, so that its row is in view even if the user had
    // closed one of them earlier.
    if (auto up = ancestorKeys(*all_, field_->value())) {
      for (const QString& k : *up) opened_->insert(k);
    }
  }
  build();

  const int w = std::max(field_->width(), px(this, scaled(340)));
  const int h = px(this, scaled(380));
  roundBottom();
  setShadowSize(px(this, scaled(16)));
  showAt(field_->mapToGlobal(QPoint(0, field_->height())), QSize(w, h));
  search_->setFocus(Qt::PopupFocusReason);
}

void tsPopup::build() {
  // setExpanded() below fires the view's expanded signal; the flag makes branchToggled() ignore
  // it, so opened_ is not changed while the loop walks it.
  building_ = true;
  needle_ = norm(search_->text().trimmed());
  QSet<QString> matched;
  nodeList filtered;
  const nodeList* shown = all_.get();
  if (!needle_.isEmpty()) {
    filtered = filterNodes(*all_, needle_, QString(), matched);
    shown = &filtered;
  }
  auto* m = new tsModel(*shown, needle_.isEmpty() ? field_->emptyText() : QString(), this);
  // setModel() deletes neither the old selection model nor the old model, so both are deleted by
  // hand, once the view no longer uses them. Deleting the model also invalidates pressed_, so a
  // press begun before the rebuild picks nothing.
  QItemSelectionModel* oldSelection = tree_->selectionModel();
  tree_->setModel(m);
  delete oldSelection;
  delete model_;
  model_ = m;
  // Moving the vector keeps its elements where they are, so the model's
  // pointers into it stay good.
  filtered_ = std::move(filtered);
  // It may point into the filtered list that was just replaced.
  hovered_ = nullptr;

  const QSet<QString>& open = needle_.isEmpty() ? *opened_ : matched;
  // Keys with no row in this tree, or whose row has no children, are passed over but stay in the
  // set.
  for (const QString& k : open) {
    tsItem* it = m->byKey(k);
    if (it && !it->kids.empty()) tree_->setExpanded(m->indexOf(it), true);
  }

  firstMatch_ = nullptr;
  tsItem* current = nullptr;
  if (!needle_.isEmpty()) {
    // Rows shown just because something below them matches are skipped, so Enter goes to the
    // topmost entry whose own label holds the text.
    for (tsItem* it : m->order()) {
      if (it->n && it->n->pick && norm(it->n->label).contains(needle_)) {
        firstMatch_ = it;
        break;
      }
    }
    current = firstMatch_;
  } else if (!field_->value().empty()) {
    for (tsItem* it : m->order()) {
      if (it->n && it->n->pick && it->n->value == field_->value()) {
        current = it;
        break;
      }
    }
  }
  // Without a match or a chosen entry the first row becomes current: the empty entry if there is
  // one. A tree without rows gets no current row.
  if (!current && !m->roots().empty()) current = m->roots().front();
  if (current) {
    QModelIndex ix = m->indexOf(current);
    tree_->setCurrentIndex(ix);
    tree_->scrollTo(ix);
  }
  building_ = false;
}

void tsPopup::branchToggled(const QModelIndex& ix, bool open) {
  // Branches opened or closed during a search are not recorded, so clearing the search text brings
  // back the earlier state.
  if (building_ || !needle_.isEmpty() || !model_) return;
  tsItem* it = model_->item(ix);
  if (!it) return;
  if (open) {
    opened_->insert(it->key);
  } else {
    opened_->remove(it->key);
  }
}

void tsPopup::pick(tsItem* it) {
  if (!it) return;
  if (it->n && !it->n->pick) {
    QModelIndex ix = model_->indexOf(it);
    tree_->setExpanded(ix, !tree_->isExpanded(ix));
    return;
  }
  // The key and the field are copied before accept() closes the popup, and no member is touched
  // after it. A row without a node gives "", which clears the choice.
  std::string key = it->n ? it->n->value : std::string();
  QPointer<treeSelect> f = field_;
  accept();
  if (f) f->choose(key);
}

// Enter in the search box picks the first match, or with no search text the tree's sole pickable
// entry; counting up to 2 is enough to tell one from several. In other cases the focus moves to
// the tree.
void tsPopup::searchEnter() {
  if (!needle_.isEmpty()) {
    if (firstMatch_) {
      pick(firstMatch_);
      return;
    }
  } else if (countPickable(*all_, 2) == 1) {
    for (tsItem* it : model_->order()) {
      if (it->n && it->n->pick) {
        pick(it);
        return;
      }
    }
  }
  tree_->setFocus(Qt::OtherFocusReason);
}

// Also records the row's node in hovered_ for the click handler, and clears it when there is no
// "+". The pointer may be anywhere on the row, not just over the rectangle.
std::optional<QRect> tsPopup::plusAt(QPoint pos) {
  hovered_ = nullptr;
  if (!field_ || !field_->onAdd || !model_) return std::nullopt;
  QModelIndex ix = tree_->indexAt(pos);
  tsItem* it = model_->item(ix);
  if (!it || !it->n || !it->n->canAdd) return std::nullopt;
  QRect row = tree_->visualRect(ix);
  int top = row.top() + px(this, 2);
  // QRect's bottom() is the last row of pixels, hence the + 1. With px(this, 2) equal to 2, a row
  // of height 24 at 100 has bottom 123, giving top 102 and side 20: two pixels free above and
  // below.
  int side = row.bottom() - px(this, 2) - top + 1;
  if (side <= 0) return std::nullopt;
  int right = tree_->viewport()->width() - px(this, 14);
  hovered_ = it->n;
  return QRect(right - side, top, side, side);
}

// The node is captured by value because the popup, and the tree n belongs to, may be gone when the
// timer fires. With the field as context, the call is dropped if the field is destroyed first.
void tsPopup::addUnder(const node& n) {
  QPointer<treeSelect> f = field_;
  if (!f) return;
  // Queued, so that the press that got here is over before the popup goes
  // and the record's dialog opens.
  QTimer::singleShot(0, f, [f, parent = n] {
    if (!f) return;
    if (f->popup_) f->popup_->reject();
    if (!f->onAdd) return;
    // A copy runs: the dialog's save reloads the pages, which may replace
    // the handler or the whole field.
    auto add = f->onAdd;
    std::optional<std::string> key = add(parent);
    // The field is checked again because the handler may have destroyed it. The tree is rebuilt
    // before choose(), so that the new key is already in it.
    if (!key || !f) return;
    if (f->nodesFn) f->setNodes(f->nodesFn());
    f->choose(*key);
  });
}

bool tsPopup::eventFilter(QObject* o, QEvent* e) {
  if (o == search_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (isEnter(k->key())) {
      searchEnter();
      return true;
    }
    // Moves just the focus; the row build() made current stays so, and Enter there picks it.
    if (k->key() == Qt::Key_Down) {
      tree_->setFocus(Qt::OtherFocusReason);
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      reject();
      return true;
    }
    return false;
  }
  if (o == tree_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (isEnter(k->key())) {
      pick(model_ ? model_->item(tree_->currentIndex()) : nullptr);
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      reject();
      return true;
    }
    return false;
  }
  if (o == tree_->viewport() && model_) {
    // Finds the row under the mouse, leaving out its indentation, which visualRect() does not
    // cover. A click on a branch arrow is thus left to the view and does not choose the entry.
    auto onItem = [this](QMouseEvent* me) {
      QPoint pos = me->position().toPoint();
      QModelIndex ix = tree_->indexAt(pos);
      return ix.isValid() && tree_->visualRect(ix).contains(pos) ? ix : QModelIndex();
    };
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) pressed_ = onItem(me);
        return false;
      }
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        // A row is picked on release, and only if the press began on it; dragging off to another
        // row cancels. Returning false lets the view handle the event as well.
        if (me->button() != Qt::LeftButton || !pressed_.isValid()) return false;
        QModelIndex ix = onItem(me);
        bool same = ix.isValid() && ix == QModelIndex(pressed_);
        pressed_ = QPersistentModelIndex();
        if (same) pick(model_->item(ix));
        return false;
      }
      // The second press of a double click comes as this event and leaves pressed_ unset, so the
      // release after it does nothing: a branch that cannot be chosen toggles once, not twice.
      case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() != Qt::LeftButton) return false;
        tsItem* it = model_->item(onItem(me));
        if (it && (!it->n || it->n->pick)) {
          pick(it);
          return true;
        }
        return false;
      }
      default:
        return false;
    }
  }
  return popup::eventFilter(o, e);
}

}  // namespace gui
