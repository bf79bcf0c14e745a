// currenciesPage: the book's currencies and exchange rates side by side,
// their dialogs, and the download of the central bank's rates. It reads
// only App::d and changes the book only through App's backend. GUI thread
// only.
#pragma once

#include <QPushButton>
#include <QWidget>

#include "gui/page.h"
#include "raru/data.h"

namespace gui {

class App;
class table;

class currenciesPage : public QWidget, public page {
 public:
  currenciesPage(App& a, QWidget* tp);

  // Refills both tables from App::d, keeping their selections.
  void refresh() override;
  // The currency dialog for `c`, or for a new currency when null.
  void editCurrency(const raru::Currency* c);
  // Asks, then deletes the current currency.
  void deleteCurrency();
  // The rate dialog for `r`, or for a new rate when null.
  void editRate(const raru::Rate* r);
  // Asks, then deletes the current rate.
  void deleteRate();
  // The rate download dialog; the download runs on a thread of its own.
  void fetchDialog();

  App& a;
  table* curs = nullptr;
  table* rates = nullptr;
  QPushButton* fetch = nullptr;  // disabled while a download runs

 private:
  const raru::Currency* currentCurrency() const;
  const raru::Rate* currentRate() const;
  raru::DataPtr shown_;  // the image the rows point into
};

}  // namespace gui
