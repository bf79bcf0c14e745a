/*
 * Runs the two modal forms that edit or add a currency and an exchange rate. Each fills its fields
 * from the given record or from defaults, and its save callback packs the field texts into one
 * input struct for the update or add call of `a.s`. The error of that call goes back to the form
 * as its status, so amounts and codes are not checked here.
 */
#include "gui/dialogs/currency_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <vector>

#include "gui/app.h"
#include "gui/text.h"
#include "gui/widgets/form.h"
#include "raru/dates.h"
#include "raru/inputs.h"

namespace gui {

bool currencyDialog(App& a, const raru::Currency* c) {
  if (!a.s) return false;
  // The id is copied up front; the callback chooses update or add by it and never reads `c` again.
  const std::optional<raru::Id> self = c ? std::optional(c->ID) : std::nullopt;
  form f(a.owner(), u8(c ? "Изменить валюту" : "Добавить валюту"));
  QLineEdit* name = f.text(u8("Название валюты:"), c ? QString::fromStdString(c->Name) : QString());
  QLineEdit* code = f.text(u8("Обозначение:"), c ? QString::fromStdString(c->Code) : QString());
  QSpinBox* prec =
      f.number(u8("Знаков после запятой:"), c ? static_cast<int>(c->Precision) : 2, 0, 4);
  return f.run(a.onView([&]() -> raru::Status {
    const raru::CurrencyInput in{code->text().toStdString(), name->text().toStdString(),
                                 prec->value()};
    if (self) return a.s->UpdateCurrency(*self, in);
    auto added = a.s->AddCurrency(in);
    if (!added) return std::unexpected(added.error());
    return {};
  }));
}

bool rateDialog(App& a, const raru::Rate* r) {
  if (!a.s || !a.d) return false;
  const raru::DataPtr d = a.d;
  const std::optional<raru::Id> self = r ? std::optional(r->ID) : std::nullopt;
  // Filled in one loop, so drop-down entry i stands for ids[i].
  QStringList names;
  std::vector<raru::Id> ids;
  for (const raru::Currency& c : d->Currencies) {
    names << QString::fromStdString(c.Code) + u8(" — ") + QString::fromStdString(c.Name);
    ids.push_back(c.ID);
  }
  auto indexOf = [&](raru::Id id) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return static_cast<int>(i);
    }
    return -1;
  };
  // A new rate offers the second currency priced in the first; with a single currency both boxes
  // start at 0. An id missing from the list gives -1.
  const int priced = r ? indexOf(r->Currency2) : (ids.size() > 1 ? 1 : 0);
  const int price = r ? indexOf(r->Currency1) : 0;

  form f(a.owner(), u8(r ? "Изменить курс валют" : "Добавить курс валют"));
  dateField* day = f.date(u8("Дата:"), r ? r->Date : raru::NowNaive(), false);
  QComboBox* c2 = f.choice(u8("Единицы валюты:"), names, priced);
  QLineEdit* v2 = f.text(u8("Количество:"), r ? plain(r->Value2) : QStringLiteral("1"));
  QComboBox* c1 = f.choice(u8("Стоят в валюте:"), names, price);
  QLineEdit* v1 = f.text(u8("Значение:"), r ? plain(r->Value1) : QString());
  auto idAt = [&](const QComboBox* box) -> raru::Id {
    const int i = box->currentIndex();
    return i >= 0 && i < static_cast<int>(ids.size()) ? ids[size_t(i)] : 0;
  };
  return f.run(a.onView([&]() -> raru::Status {
    // The order is the reverse of the form's: "1" of c2 costing "90" in c1 gives v1 "90" and v2
    // "1".
    const raru::RateInput in{pickerISO(day), idAt(c1), idAt(c2), v1->text().toStdString(),
                             v2->text().toStdString()};
    if (self) return a.s->UpdateRate(*self, in);
    auto added = a.s->AddRate(in);
    if (!added) return std::unexpected(added.error());
    return {};
  }));
}

}  // namespace gui
