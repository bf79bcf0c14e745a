// The makers of the main window's pages. Each builds its page inside the
// container `tp` (which then owns it) and returns it; nothing is read from
// the book until the page's first refresh.
#pragma once

#include <QWidget>

#include "gui/page.h"

namespace gui {

class App;
class opsPage;

page* newAccountsPage(App& a, QWidget* tp);
opsPage* newOpsPage(App& a, QWidget* tp);
page* newReportsPage(App& a, QWidget* tp);
page* newCurrenciesPage(App& a, QWidget* tp);
page* newClassifiersPage(App& a, QWidget* tp);
page* newBudgetPage(App& a, QWidget* tp);
// The categories of one classifier.
page* newCategoryPage(App& a, QWidget* tp, raru::Id classifier);

}  // namespace gui
