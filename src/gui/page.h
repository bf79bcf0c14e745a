// page: one page of the main window's tab strip, and the record that ties it
// to its tab.
#pragma once

#include <QWidget>

#include "raru/data.h"

namespace gui {

// A page rebuilds its widgets from App::d in refresh(). It lives inside its
// tab's container (as a QObject child of it) and dies with it.
class page {
 public:
  virtual ~page() = default;
  virtual void refresh() = 0;
};

struct tab {
  QWidget* tp = nullptr;  // the page's container in the tab strip
  page* p = nullptr;
  raru::Id cl = 0;  // the classifier of a category page, 0 for the fixed pages
};

}  // namespace gui
