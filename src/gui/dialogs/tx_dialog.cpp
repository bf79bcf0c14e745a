// App::txDialog: the one dialog that adds and edits every kind of operation.
// It only gathers texts into a TxInput; the ledger core parses and checks
// them, and its refusal stays in the dialog's error line.
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "gui/app.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/form.h"
#include "gui/widgets/tree_picker.h"
#include "raru/dates.h"
#include "raru/tx_input.h"

namespace gui {

namespace {

// kKinds, kKindTexts and kindBtn share one index. These strings are also compared in adapt() and
// stored in TxInput::Kind, so they must match what the ledger core reads.
constexpr std::array<const char*, 4> kKinds{"expense", "income", "transfer", "balance"};
constexpr std::array<const char*, 4> kKindTexts{"Расход", "Приход", "Перевод", "Фиксация остатка"};
// The "Повторение:" entries and the rule type each stands for.
constexpr std::array<int64_t, 4> kRecTypes{raru::kMonthlyOnDay, raru::kYearlyOnDate,
                                           raru::kEveryNDays, raru::kWeekly};

// The category row of one classifier. `initial` is the operation's own category as id text, empty
// when it has none here; `root` is the root whose tree the picker now shows, unset while the row
// is hidden.
struct clsField {
  raru::Classifier c;
  treeSelect* ts = nullptr;
  std::string initial;
  std::optional<raru::Id> root;
};

// Gives the index in the "Состояние:" list. The order of the tests matters: an operation both
// recurrent and locked gives 3, not 1, and a locked one gives 1 whether or not it is executed.
int stateOf(const raru::Tx& t) {
  if (t.Recurrent) return 3;
  if (t.Locked) return 1;
  return t.Executed ? 0 : 2;
}

// "balance" has no root, which is what hides every category row for that kind.
std::optional<raru::Id> rootFor(const raru::Classifier& c, const std::string& kind) {
  if (kind == "income") return c.IncomeRoot;
  if (kind == "expense") return c.ExpenseRoot;
  if (kind == "transfer") return c.TransferRoot;
  return std::nullopt;
}

QString dateTimeText(int64_t t) {
  const raru::CivilTime c = raru::DateOf(t);
  return QString::asprintf("%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                           c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

// Does nothing without an open book. `t` is read again when saving, so it must stay valid for as
// long as the form is open.
void App::txDialog(const raru::Tx* t) {
  if (!d || !s) return;
  // Keeps this snapshot alive while the form runs: the "+" dialogs may reload the book and replace
  // `d`. The pickers' refresh callbacks read `d` instead, to see what was just added.
  const raru::DataPtr data = d;
  const raru::Settings set = data->GetSettings();
  const int64_t now = raru::NowNaive();

  std::string kind = t ? raru::KindName(t->Kind) : "expense";
  const int state = t ? stateOf(*t) : 0;
  raru::Recurrence rec;
  rec.Type = raru::kMonthlyOnDay;
  rec.Interval = 1;
  // A rule that does not parse as recurrent is passed over, leaving the default of every month
  // with interval 1.
  if (t && t->Recurrent) {
    raru::Recurrence read = raru::ParseRecurrence(t->Recurrence);
    if (read.Recurrent) rec = read;
  }
  const raru::CivilTime today = raru::DateOf(now);
  // Parts the rule leaves at zero get usable values, so switching a weekly rule to monthly on the
  // 17th offers day 17.
  if (rec.Interval <= 0) rec.Interval = 1;
  if (rec.DayOfMonth == 0) rec.DayOfMonth = today.day;
  if (rec.MonthOfYear == 0) rec.MonthOfYear = today.month;

  const int64_t when = t ? t->DateTime : (set.UseTime ? now : raru::DayStart(now));
  const bool balanceFix = t && t->Kind == raru::Kind::Balance;
  // The expense amount is shown with its sign turned, so a stored -1500 appears as 1500; a missing
  // amount gives an empty field.
  auto money = [](const raru::OptMoney& m, bool negate) {
    return m ? plain(negate ? -*m : *m) : QString();
  };

  form f(owner(), u8(t ? "Изменить операцию" : "Добавить операцию"));

  QWidget* kinds = hbox(f.grid);
  std::array<QRadioButton*, 4> kindBtn{};
  for (size_t i = 0; i < kKinds.size(); ++i) {
    kindBtn[i] = new QRadioButton(u8(kKindTexts[i]), kinds);
    kinds->layout()->addWidget(kindBtn[i]);
    darkText(kindBtn[i]);
    kindBtn[i]->setChecked(kind == kKinds[i]);
  }
  spacer(kinds);
  f.add(QString(), kinds);

  dateField* day = nullptr;
  QDateTimeEdit* clock = nullptr;
  if (set.UseTime) {
    clock = new QDateTimeEdit(f.grid);
    // UTC has no daylight-saving jumps, so every wall-clock time can be entered and none is
    // shifted.
    clock->setTimeSpec(Qt::UTC);
    clock->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    clock->setCalendarPopup(true);
    clock->setDateTime(toPicker(when));
    clock->setMinimumWidth(px(clock, scaled(170)));
    clock->setMinimumHeight(px(clock, ctlHeight()));
    inputColors(clock);
    f.add(u8("Дата и время:"), clock);
  } else {
    day = f.date(u8("Дата:"), when, false);
  }
  optDate* budget = nullptr;
  if (set.UseBudgetDate) budget = f.optDate(u8("Бюджетная дата:"), t ? t->BudgetDate : 0);

  QComboBox* stateBox = f.choice(u8("Состояние:"),
                                 {u8("Выполнена"), u8("Выполнена и заблокирована"),
                                  u8("Не выполнена"), u8("Не выполнена и повторяется")},
                                 state);

  // Shared by both account rows. The "+" callback returns the new account's id as text, or nothing
  // when the account dialog was cancelled or made no account.
  auto accountPicker = [&](const char* label, const raru::OptId& preset) {
    treeSelect* p = f.tree(u8(label), accountNodes(*data, false), preset ? id(*preset) : "",
                           u8("— не указан —"), QStringLiteral("accounts"));
    p->nodesFn = [this] { return d ? accountNodes(*d, false) : nodeList{}; };
    p->onAdd = [this, &f](const node& under) -> std::optional<std::string> {
      auto [made, ok] = accountDialog(f.dlg, nullptr, id(parseID(under.value)));
      if (!ok || made == 0) return std::nullopt;
      return id(made);
    };
    return p;
  };
  treeSelect* expAcc = accountPicker("Со счёта:", t ? t->ExpAcc : raru::OptId{});
  // A balance operation leaves both amount fields blank; its figure goes into "Остаток:" below.
  QLineEdit* expAmt =
      f.text(u8("Сумма расхода:"), t && !balanceFix ? money(t->ExpAmt, true) : QString());
  expAmt->setPlaceholderText(QStringLiteral("1500+200"));
  treeSelect* incAcc = accountPicker("На счёт:", t ? t->IncAcc : raru::OptId{});
  QLineEdit* incAmt =
      f.text(u8("Сумма прихода:"), t && !balanceFix ? money(t->IncAmt, false) : QString());
  incAmt->setPlaceholderText(QStringLiteral("1500+200"));
  QLineEdit* balance = f.text(u8("Остаток:"), balanceFix ? money(t->IncBal, false) : QString());

  std::vector<clsField> cls;
  cls.reserve(data->Classifiers.size());
  for (const raru::Classifier& c : data->Classifiers) {
    clsField cf;
    cf.c = c;
    if (t) {
      // Only the first category belonging to this classifier is taken, since the row can hold just
      // one.
      for (raru::Id cat : t->Categories) {
        const raru::Classifier* owner = classifierOf(*data, cat);
        if (owner && owner->ID == c.ID) {
          cf.initial = id(cat);
          break;
        }
      }
    }
    // Created with no nodes; adapt() fills the tree once it knows the kind.
    cf.ts = f.tree(QString::fromStdString(c.Singular) + u':', {}, "", u8("— не указано —"),
                   QStringLiteral("cat") + QString::number(c.ID));
    cls.push_back(std::move(cf));
  }
  // A second loop, because the callbacks keep pointers into `cls`: it must not grow from here on,
  // or they could dangle.
  for (clsField& cf : cls) {
    clsField* p = &cf;
    // `root` is read when the picker refreshes, so the list follows the kind chosen by then.
    cf.ts->nodesFn = [this, p] { return d ? treeNodes(*d, p->root) : nodeList{}; };
    cf.ts->onAdd = [this, &f, p](const node& under) -> std::optional<std::string> {
      auto [made, ok] = categoryDialog(f.dlg, p->c.ID, nullptr, under.value);
      if (!ok || made == 0) return std::nullopt;
      return id(made);
    };
  }

  QLineEdit* qty = nullptr;
  if (set.UseQuantity) {
    const QString q = t && t->Quantity ? plain(*t->Quantity) : QStringLiteral("1");
    qty = f.text(u8("Количество:"), q);
  }
  QLineEdit* comment =
      f.text(u8("Примечание:"), t ? QString::fromStdString(t->Comment) : QString());
  std::array<QLineEdit*, 4> extra{};
  for (size_t n = 0; n < 4; ++n) {
    // A hidden note leaves its pointer null, which tells the save step to carry the old text over.
    if (!set.ExtraVisible[n]) continue;
    QString caption = QString::fromStdString(set.ExtraCaption[n]);
    if (caption.isEmpty()) caption = u8("Примечание ") + QString::number(n + 1);
    extra[n] = f.text(caption + u':', t ? QString::fromStdString(t->Extra[n]) : QString());
  }

  // A rule type not in kRecTypes falls back to entry 0, monthly.
  int recPreset = 0;
  for (size_t i = 0; i < kRecTypes.size(); ++i) {
    if (kRecTypes[i] == rec.Type) recPreset = static_cast<int>(i);
  }
  QComboBox* recType =
      f.choice(u8("Повторение:"),
               {u8("Ежемесячно"), u8("Ежегодно"), u8("Ежедневно"), u8("Еженедельно")}, recPreset);
  // Stored values are forced into the range of the box: an interval of 200 is offered as 127.
  QSpinBox* interval =
      f.number(u8("Интервал:"), int(std::clamp<int64_t>(rec.Interval, 1, 127)), 1, 127);
  QSpinBox* dom =
      f.number(u8("День месяца:"), int(std::clamp<int64_t>(rec.DayOfMonth, 1, 31)), 1, 31);
  QSpinBox* month = f.number(u8("Месяц:"), int(std::clamp<int64_t>(rec.MonthOfYear, 1, 12)), 1, 12);
  int64_t until = 0;
  if (!rec.EndDate.empty()) {
    if (auto e = raru::ParseDate(rec.EndDate)) until = *e;
  }
  optDate* recEnd = f.optDate(u8("Повторять до:"), until);

  auto checkedKind = [&]() -> std::string {
    for (size_t i = 0; i < kKinds.size(); ++i) {
      if (kindBtn[i]->isChecked()) return kKinds[i];
    }
    return "expense";
  };

  // Brings the rows in line with the chosen kind, state and rule. Hidden rows keep their contents,
  // so switching the kind back and forth loses no typed amount.
  auto adapt = [&] {
    const std::string k = checkedKind();
    const bool transfer = k == "transfer";
    f.show(expAcc, k == "expense" || transfer);
    f.show(expAmt, k == "expense" || transfer);
    f.show(incAcc, k != "expense");
    f.show(incAmt, k == "income" || transfer);
    f.show(balance, k == "balance");
    // The income account row doubles as the account of a balance operation, hence the changing
    // caption.
    if (QLabel* l = f.labels[incAcc]) l->setText(u8(k == "balance" ? "По счёту:" : "На счёт:"));
    if (QLabel* l = f.labels[expAmt])
      l->setText(u8(transfer ? "Сумма списания:" : "Сумма расхода:"));
    if (QLabel* l = f.labels[incAmt])
      l->setText(u8(transfer ? "Сумма зачисления:" : "Сумма прихода:"));
    const bool recurring = stateBox->currentIndex() == 3;
    const int64_t type = kRecTypes[size_t(std::max(0, recType->currentIndex()))];
    f.show(recType, recurring);
    f.show(recEnd->box, recurring);
    // Weekly and every-N-days rules show only the interval, monthly adds the day, and yearly shows
    // day and month without an interval.
    f.show(interval, recurring && type != raru::kYearlyOnDate);
    f.show(dom, recurring && (type == raru::kMonthlyOnDay || type == raru::kYearlyOnDate));
    f.show(month, recurring && type == raru::kYearlyOnDate);
    for (clsField& cf : cls) {
      const std::optional<raru::Id> root = rootFor(cf.c, k);
      // Rebuilt only when the root really changes. Switching a radio button fires toggled for both
      // the old and the new one, and the second run then leaves the pickers alone.
      if (root != cf.root) {
        cf.root = root;
        const std::string kept = cf.ts->value();
        cf.ts->setNodes(root ? treeNodes(*data, root) : nodeList{});
        cf.ts->setValue(kept);
        // When the previous choice left the picker empty, the operation's own category is offered
        // again, as after going from expense to income and back.
        if (cf.ts->value().empty()) cf.ts->setValue(cf.initial);
      }
      f.show(cf.ts, root.has_value());
    }
  };
  // Connected only now, since adapt() uses every field above; the direct call below sets the first
  // state.
  for (QRadioButton* b : kindBtn)
    QObject::connect(b, &QRadioButton::toggled, f.dlg, [&] { adapt(); });
  QObject::connect(stateBox, &QComboBox::currentIndexChanged, f.dlg, [&] { adapt(); });
  QObject::connect(recType, &QComboBox::currentIndexChanged, f.dlg, [&] { adapt(); });
  adapt();
  // The form focuses its first text field; for a kind that hides the
  // expense amount that is the first amount the kind asks for.
  for (QLineEdit* e : {expAmt, incAmt, balance, comment}) {
    // isHidden() reflects the explicit hiding done by adapt(), whereas isVisible() would be false
    // for every field before the form is shown.
    if (!e->isHidden()) {
      f.first = e;
      break;
    }
  }

  // Runs on "OK". A refusal by the ledger core is returned as the status, so the form stays open
  // with the entered texts.
  const bool ok = f.run(onView([&]() -> raru::Status {
    raru::TxInput in;
    in.Kind = checkedKind();
    in.DateTime = clock ? dateTimeText(fromPicker(clock->dateTime())).toStdString()
                        : raru::FormatDate(pickerDay(day));
    // With the budget date switched off in the settings there is no field, and an edited operation
    // keeps the date it had.
    if (budget) {
      in.BudgetDate = budget->iso();
    } else if (t) {
      in.BudgetDate = raru::FormatDate(t->BudgetDate);
    }
    const int st = stateBox->currentIndex();
    // Entry 0 gives executed, 1 executed and locked, 2 neither; 3 is also neither and adds the
    // rule below.
    in.Executed = st == 0 || st == 1;
    in.Locked = st == 1;
    if (in.Kind != "expense") in.IncAcc = parseID(incAcc->value());
    if (in.Kind == "expense" || in.Kind == "transfer") in.ExpAcc = parseID(expAcc->value());
    in.IncAmt = incAmt->text().toStdString();
    in.ExpAmt = expAmt->text().toStdString();
    in.Balance = balance->text().toStdString();
    if (qty) in.Quantity = qty->text().toStdString();
    in.Comment = comment->text().toStdString();
    for (size_t n = 0; n < 4; ++n) {
      if (extra[n]) {
        // A visible field wins even when emptied; without a field the stored text is passed on, so
        // hiding a note does not erase it.
        in.Extra[n] = extra[n]->text().toStdString();
      } else if (t) {
        in.Extra[n] = t->Extra[n];
      }
    }
    if (in.Kind != "balance") {
      for (const clsField& cf : cls) {
        // The root is tested because a hidden picker may still hold a category of another kind.
        if (cf.root && !cf.ts->value().empty()) in.Categories.push_back(parseID(cf.ts->value()));
      }
    }
    // Only the parts the chosen rule uses are set. Weekly with interval 2 sends the type, the
    // interval and the end date, leaving day and month at their defaults.
    if (st == 3) {
      raru::Recurrence r;
      r.Recurrent = true;
      r.Type = kRecTypes[size_t(std::max(0, recType->currentIndex()))];
      r.EndDate = recEnd->iso();
      if (r.Type != raru::kYearlyOnDate) r.Interval = interval->value();
      if (r.Type == raru::kMonthlyOnDay || r.Type == raru::kYearlyOnDate)
        r.DayOfMonth = dom->value();
      if (r.Type == raru::kYearlyOnDate) r.MonthOfYear = month->value();
      in.Recurrence = r;
    }
    if (t) return s->UpdateTx(t->ID, in);
    auto added = s->AddTx(in);
    if (!added) return std::unexpected(added.error());
    return {};
  }));
  // Reached after the save has succeeded; a cancelled form leaves the view as it is.
  if (ok) reloadAll(false);
}

}  // namespace gui
