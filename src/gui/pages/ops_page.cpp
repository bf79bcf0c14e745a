#include "gui/pages/ops_page.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <algorithm>

#include "gui/app.h"
#include "gui/pages.h"
#include "gui/pages/ops_interim.h"
#include "gui/palette.h"
#include "raru/dates.h"

namespace gui {

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

int64_t dayOf(const QDate& d) { return raru::FromCivil(d.year(), d.month(), d.day()); }

QDate qdate(int64_t t) {
  raru::CivilTime c = raru::DateOf(t);
  return QDate(static_cast<int>(c.year), c.month, c.day);
}

// Enter, Insert and Delete on the table.
class tableKeys : public QObject {
 public:
  tableKeys(opsPage* p) : QObject(p), p_(p) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(o, e);
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->modifiers() & ~Qt::KeypadModifier) return false;
    switch (k->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        p_->editCurrent();
        return true;
      case Qt::Key_Insert:
        if (p_->add->isEnabled()) p_->a.txDialog(nullptr);
        return true;
      case Qt::Key_Delete:
        p_->action("delete");
        return true;
      default:
        return false;
    }
  }

 private:
  opsPage* p_;
};

}  // namespace

opsPage::opsPage(App& app, QWidget* tp) : QWidget(tp), a(app) {
  if (tp->layout()) tp->layout()->addWidget(this);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);

  auto* filters = new QHBoxLayout();
  filters->setSpacing(6);
  auto optDate = [&](QCheckBox*& on, QDateEdit*& de) {
    on = new QCheckBox(this);
    on->setToolTip(u8("Учитывать дату"));
    de = new QDateEdit(QDate::currentDate(), this);
    de->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    de->setCalendarPopup(true);
    de->setEnabled(false);
    filters->addWidget(on);
    filters->addWidget(de);
    connect(on, &QCheckBox::toggled, this, [this, de](bool b) {
      de->setEnabled(b);
      changed();
    });
    connect(de, &QDateEdit::dateChanged, this, [this, on] {
      if (on->isChecked()) changed();
    });
  };
  optDate(fromOn, from);
  filters->addWidget(new QLabel(u8("—"), this));
  optDate(toOn, to);

  period = new QComboBox(this);
  for (const char* s :
       {"Период…", "Весь период", "Текущий месяц", "Текущий квартал", "Текущий год"}) {
    period->addItem(u8(s));
  }
  connect(period, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!busy && i > 0) applyPreset(i);
  });
  filters->addWidget(period);

  state = new QComboBox(this);
  for (const opsStateItem& s : kOpsStates) state->addItem(u8(s.text));
  connect(state, &QComboBox::currentIndexChanged, this, [this] { changed(); });
  filters->addWidget(state);

  search = new QLineEdit(this);
  search->setPlaceholderText(u8("Поиск в примечаниях"));
  search->setMinimumWidth(px(this, scaled(160)));
  connect(search, &QLineEdit::editingFinished, this, [this] { changed(); });
  filters->addWidget(search);

  byBudget = new QCheckBox(u8("по бюджетной дате"), this);
  connect(byBudget, &QCheckBox::toggled, this, [this] { changed(); });
  filters->addWidget(byBudget);
  filters->addStretch(1);
  v->addLayout(filters);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  auto button = [&](const char* text, auto handler) {
    auto* b = new QPushButton(u8(text), this);
    connect(b, &QPushButton::clicked, this, handler);
    buttons->addWidget(b);
    return b;
  };
  add = button("Добавить…", [this] { a.txDialog(nullptr); });
  edit = button("Изменить…", [this] { editCurrent(); });
  dup = button("Дублировать", [this] { action("duplicate"); });
  exec = button("Выполнить", [this] { action("exec"); });
  lock = button("Заблокировать", [this] { action("lock"); });
  del = button("Удалить", [this] { action("delete"); });
  buttons->addStretch(1);
  v->addLayout(buttons);

  t = new QTableView(this);
  m = new opsModel(t);
  t->setModel(m);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->verticalHeader()->hide();
  for (int c = 0; c < kOpsColumns; ++c)
    t->setColumnWidth(c, px(this, scaled(kOpsColumnSpecs[c].width)));
  t->installEventFilter(new tableKeys(this));
  connect(t, &QTableView::doubleClicked, this, [this] { editCurrent(); });
  connect(t->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { updateButtons(); });
  v->addWidget(t, 1000);

  status = new QLabel(this);
  v->addWidget(status);
  updateButtons();
}

opsFilterBar opsPage::bar() const {
  opsFilterBar b;
  b.from = fromOn->isChecked() ? dayOf(from->date()) : 0;
  b.to = toOn->isChecked() ? dayOf(to->date()) : 0;
  b.byBudget = byBudget->isChecked();
  b.scope = scope;
  b.cats = cats;
  b.state = state->currentIndex();
  b.search = search->text();
  return b;
}

raru::Filter opsPage::filter() const {
  if (!a.d) return {};
  return opsFilterOf(*a.d, bar());
}

void opsPage::changed() {
  if (!busy) refresh();
}

void opsPage::refresh() {
  const raru::DataPtr d = a.d;
  if (!d) return;
  const raru::Settings st = d->GetSettings();
  busy = true;
  if (!interim::hasNode(*d, scope)) scope.clear();
  if (!interim::hasNode(*d, cats)) cats.clear();
  byBudget->setVisible(st.UseBudgetDate);
  busy = false;
  t->setColumnHidden(colQty, !st.UseQuantity);
  raru::Page p = raru::Query(*d, filter(), 0, 0);
  status->setText(opsStatusLine(*d, p));
  setRows(d, std::move(p));
  updateButtons();
}

void opsPage::setRows(const raru::DataPtr& d, raru::Page p) {
  // Selection and current row survive by operation id.
  std::vector<raru::Id> selected;
  for (const raru::Tx* tx : selection()) selected.push_back(tx->ID);
  const raru::Tx* cur = m->tx(t->currentIndex().row());
  const raru::Id curID = cur ? cur->ID : 0;
  const int top = t->rowAt(0);
  m->set(d, std::move(p.Items), d->GetSettings().UseTime);
  std::vector<int> rows;
  for (raru::Id id : selected) {
    if (int r = m->rowOf(id); r >= 0) rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end());
  QItemSelection sel;
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    sel.select(m->index(rows[i], 0), m->index(rows[j], kOpsColumns - 1));
    i = j + 1;
  }
  if (int r = curID ? m->rowOf(curID) : -1; r >= 0) {
    t->selectionModel()->setCurrentIndex(m->index(r, 0), QItemSelectionModel::NoUpdate);
  }
  t->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  if (top > 0)
    t->scrollTo(m->index(std::min(top, m->rowCount() - 1), 0), QAbstractItemView::PositionAtTop);
}

std::vector<const raru::Tx*> opsPage::selection() const {
  std::vector<std::pair<int, int>> runs;
  for (const QItemSelectionRange& r : t->selectionModel()->selection()) {
    runs.emplace_back(r.top(), r.bottom());
  }
  std::sort(runs.begin(), runs.end());
  std::vector<const raru::Tx*> out;
  int next = 0;
  for (auto [top, bottom] : runs) {
    for (int r = std::max(top, next); r <= bottom; ++r) {
      if (const raru::Tx* tx = m->tx(r)) out.push_back(tx);
    }
    next = std::max(next, bottom + 1);
  }
  return out;
}

const raru::Tx* opsPage::current() const {
  auto sel = selection();
  return sel.size() == 1 ? sel.front() : nullptr;
}

void opsPage::updateButtons() {
  const auto sel = selection();
  const opsButtons b = opsButtonsFor(sel);
  const bool writable = a.s && !a.s->ReadOnly();
  add->setEnabled(writable);
  edit->setEnabled(writable && b.edit);
  for (QPushButton* w : {dup, exec, lock, del}) w->setEnabled(writable && b.any);
  exec->setText(b.execText);
  lock->setText(b.lockText);
}

void opsPage::editCurrent() {
  if (const raru::Tx* tx = current(); tx && edit->isEnabled()) a.txDialog(tx);
}

void opsPage::action(const std::string& name) {
  const auto sel = selection();
  if (sel.empty() || !a.s || a.s->ReadOnly()) return;
  std::vector<raru::Id> ids;
  ids.reserve(sel.size());
  for (const raru::Tx* tx : sel) ids.push_back(tx->ID);
  const opsButtons b = opsButtonsFor(sel);
  if (name == "exec") {
    a.act([&] { return a.s->SetExecuted(ids, !b.allExecuted); });
  } else if (name == "lock") {
    a.act([&] { return a.s->SetLocked(ids, !b.allLocked); });
  } else if (name == "delete") {
    QMessageBox box(QMessageBox::Question, u8("Подтверждение"),
                    u8("Выбранные операции (%1) будут удалены. Продолжить?").arg(ids.size()),
                    QMessageBox::Yes | QMessageBox::No, a.owner());
    box.button(QMessageBox::Yes)->setText(u8("Да"));
    box.button(QMessageBox::No)->setText(u8("Нет"));
    if (box.exec() != QMessageBox::Yes) return;
    a.act([&] { return a.s->DeleteTxs(ids); });
  } else if (name == "duplicate") {
    a.act([&] { return a.s->Duplicate(ids, false); });
  }
}

void opsPage::showScope(const std::string& key) { scope = key; }

void opsPage::applyPreset(int preset) {
  const opsPeriod p = periodOf(preset, raru::NowNaive());
  busy = true;
  fromOn->setChecked(p.from != 0);
  from->setEnabled(p.from != 0);
  if (p.from) from->setDate(qdate(p.from));
  toOn->setChecked(p.to != 0);
  to->setEnabled(p.to != 0);
  if (p.to) to->setDate(qdate(p.to));
  period->setCurrentIndex(presetPick);
  busy = false;
  refresh();
}

opsPage* newOpsPage(App& a, QWidget* tp) { return new opsPage(a, tp); }

}  // namespace gui
