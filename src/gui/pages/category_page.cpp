/*
 * Shows the categories of one classifier as a tree and turns buttons, keys, double clicks and the
 * context menu into calls to App's category dialog or to DeleteCategory. refresh() builds a new
 * item model from App::d; each item carries its category id and a root flag, which the other
 * methods read back through the view's current index. The map of opened branches outlives the
 * models, so a rebuild can open the same branches again.
 */
#include "gui/pages/category_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <unordered_set>
#include <vector>

#include "gui/app.h"
#include "gui/dialogs/confirm.h"
#include "gui/pages.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/key_actions.h"

namespace gui {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kRootRole = Qt::UserRole + 2;

const raru::Classifier* findClassifier(const raru::Data& d, raru::Id id) {
  for (const raru::Classifier& c : d.Classifiers) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

}  // namespace

categoryPage::categoryPage(App& app, QWidget* tp, raru::Id classifier)
    : QWidget(tp), a(app), cl(classifier) {
  QVBoxLayout* v = pageColumn(this, tp);
  QWidget* row = hbox(this);
  button(row, u8("Добавить…"), [this] { add(); });
  edit = button(row, u8("Изменить…"), [this] { editCurrent(); });
  del = button(row, u8("Удалить"), [this] { remove(); });
  spacer(row);
  tv = new QTreeView(this);
  tv->setHeaderHidden(true);
  tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tv->setUniformRowHeights(true);
  v->addWidget(tv, 1);
  model = new QStandardItemModel(this);
  tv->setModel(model);
  onKeys(tv, {{Qt::Key_Insert, [this] { add(); }},
              {Qt::Key_Delete, [this] { remove(); }},
              {Qt::Key_F2, [this] { editCurrent(); }}});
  connect(tv, &QTreeView::doubleClicked, this, [this] { editCurrent(); });
  // Makes the handler for both signals. While loading is set, the expanding done by refresh() is
  // not taken for the user's choice and stays out of the map.
  auto record = [this](bool open) {
    return [this, open](const QModelIndex& i) {
      if (!loading) expanded[i.data(kIdRole).toLongLong()] = open;
    };
  };
  connect(tv, &QTreeView::expanded, this, record(true));
  connect(tv, &QTreeView::collapsed, this, record(false));
  contextMenu(tv, {
                      {u8("Добавить вложенный…"), [this] { add(); }},
                      {u8("Изменить…"), [this] { editCurrent(); }},
                      {u8("Удалить"), [this] { remove(); }},
                  });
  comment = label(this, QString());
  comment->setWordWrap(true);
  QPalette p = comment->palette();
  p.setColor(QPalette::WindowText, currentPalette().ink2);
  comment->setPalette(p);
  comment->hide();
  updateButtons();
}

void categoryPage::refresh() {
  if (!a.d) return;
  const raru::Data& d = *a.d;
  const raru::Classifier* c = findClassifier(d, cl);
  if (!c) return;
  // Read before the model is swapped, because the current index belongs to the old one.
  const std::optional<raru::Id> was = current();

  loading = true;
  // A new model per rebuild: the view drops the old one's expansion state.
  auto* next = new QStandardItemModel(this);
  // A category reached twice is placed once, where it is met first, and the recursion ends even on
  // a loop: if 5 holds 7 and 7 holds 5, the second visit to 5 gives null and nothing is appended.
  std::unordered_set<raru::Id> seen;
  std::function<QStandardItem*(raru::Id, bool)> item = [&](raru::Id id,
                                                           bool root) -> QStandardItem* {
    const raru::Category* cat = d.CategoryByID(id);
    if (!cat || !seen.insert(id).second) return nullptr;
    auto* it = new QStandardItem(QString::fromStdString(cat->Name));
    it->setData(static_cast<qlonglong>(id), kIdRole);
    it->setData(root, kRootRole);
    for (raru::Id k : d.Children(id)) {
      if (QStandardItem* kid = item(k, false)) it->appendRow(kid);
    }
    return it;
  };
  std::vector<raru::Id> roots;
  // Kinds of operation may share a root: income 3, expense 3 and no transfer root give a single
  // tree under 3.
  for (const raru::OptId& r : {c->IncomeRoot, c->ExpenseRoot, c->TransferRoot}) {
    if (!r || std::find(roots.begin(), roots.end(), *r) != roots.end()) continue;
    roots.push_back(*r);
    if (QStandardItem* it = item(*r, true)) next->appendRow(it);
  }
  QStandardItemModel* old = model;
  model = next;
  tv->setModel(model);
  old->deleteLater();
  // setModel() gives the view a new selection model, so this connection has to be made again on
  // each rebuild.
  connect(tv->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateButtons(); });

  QModelIndex noted;
  std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& i) {
    const raru::Id id = i.data(kIdRole).toLongLong();
    if (was && *was == id) noted = i;
    if (model->rowCount(i) > 0) {
      auto e = expanded.find(id);
      // Roots open regardless of the map. Another branch opens only if its entry is true; a
      // missing entry and false both leave it closed.
      if (i.data(kRootRole).toBool() || (e != expanded.end() && e->second)) tv->expand(i);
    }
    for (int r = 0; r < model->rowCount(i); ++r) visit(model->index(r, 0, i));
  };
  for (int r = 0; r < model->rowCount(); ++r) visit(model->index(r, 0));
  // Done while loading is still set, since making an index current may scroll to it and open its
  // parents.
  if (noted.isValid()) tv->setCurrentIndex(noted);
  loading = false;
  updateButtons();
}

std::optional<raru::Id> categoryPage::current() const {
  const QModelIndex i = tv->currentIndex();
  if (!i.isValid()) return std::nullopt;
  return i.data(kIdRole).toLongLong();
}

bool categoryPage::currentIsRoot() const {
  const QModelIndex i = tv->currentIndex();
  return i.isValid() && i.data(kRootRole).toBool();
}

void categoryPage::updateButtons() {
  const std::optional<raru::Id> id = current();
  const bool editable = id && !currentIsRoot();
  edit->setEnabled(editable);
  del->setEnabled(editable);
  const raru::Category* c = id && a.d ? a.d->CategoryByID(*id) : nullptr;
  const QString text = c ? QString::fromStdString(c->Comment) : QString();
  comment->setText(text);
  comment->setVisible(!text.isEmpty());
}

void categoryPage::add() {
  const std::optional<raru::Id> parent = current();
  if (parent) expanded[*parent] = true;
  // A null category asks for a new one. The parent travels as decimal text, "12" for id 12, and is
  // empty when nothing is current. Unlike editing and deleting, this also works on a root.
  a.categoryDialog(a.owner(), cl, nullptr, parent ? std::to_string(*parent) : std::string());
}

void categoryPage::editCurrent() {
  const std::optional<raru::Id> id = current();
  if (!id || currentIsRoot() || !a.d) return;
  const raru::Category* c = a.d->CategoryByID(*id);
  if (!c) return;
  // The dialog gets a pointer to this copy, which lasts for the whole call even if App::d is
  // replaced meanwhile.
  const raru::Category copy = *c;
  a.categoryDialog(a.owner(), cl, &copy, copy.Parent ? std::to_string(*copy.Parent) : "");
}

void categoryPage::remove() {
  // Taken before the question, so that act() gets the image the user was looking at even if App::d
  // changes while the question is open.
  const raru::DataPtr seen = a.d;
  const std::optional<raru::Id> id = current();
  if (!id || currentIsRoot() || !a.d) return;
  const raru::Category* c = a.d->CategoryByID(*id);
  if (!c) return;
  if (!confirm(a.owner(), u8("Удалить «") + QString::fromStdString(c->Name) +
                              u8("» со всеми вложенными? В операциях это поле будет очищено."))) {
    return;
  }
  const raru::Id gone = *id;
  a.act(seen, [this, gone] { return a.s->DeleteCategory(gone); });
}

page* newCategoryPage(App& a, QWidget* tp, raru::Id classifier) {
  return new categoryPage(a, tp, classifier);
}

}  // namespace gui
