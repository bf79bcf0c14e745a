// Placeholder pages: each is an empty widget until its real page is built.
// Their refresh does nothing beyond being timed and traced by the shell.
#include <QVBoxLayout>

#include "gui/pages.h"

namespace gui {

namespace {

class placeholderPage : public QWidget, public page {
 public:
  explicit placeholderPage(QWidget* tp) : QWidget(tp) {
    if (tp->layout()) tp->layout()->addWidget(this);
  }
  void refresh() override {}
};

class accountsPlaceholder : public placeholderPage {
  using placeholderPage::placeholderPage;
};
class classifiersPlaceholder : public placeholderPage {
  using placeholderPage::placeholderPage;
};
class categoryPlaceholder : public placeholderPage {
 public:
  categoryPlaceholder(QWidget* tp, raru::Id cl) : placeholderPage(tp), cl_(cl) {}

 private:
  raru::Id cl_;
};

}  // namespace

page* newAccountsPage(App&, QWidget* tp) { return new accountsPlaceholder(tp); }
page* newClassifiersPage(App&, QWidget* tp) { return new classifiersPlaceholder(tp); }
page* newCategoryPage(App&, QWidget* tp, raru::Id classifier) {
  return new categoryPlaceholder(tp, classifier);
}

}  // namespace gui
