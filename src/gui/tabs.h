// tabs: the main window's own tab strip. A painted bar of titles that wraps
// into rows when narrow, above a page area in which exactly the current
// page container is visible. GUI thread only.
#pragma once

#include <QRect>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace gui {

class tabs;

// The painted title bar; all its state lives in the owning tabs.
class tabBar : public QWidget {
 public:
  explicit tabBar(tabs* owner, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  tabs* owner_;
};

class tabs {
 public:
  // Creates the bar and, below it, the page host inside `parent`, appending
  // both to the parent's box layout when it has one (the host stretching).
  static std::unique_ptr<tabs> newTabs(QWidget* parent);

  tabs(const tabs&) = delete;
  tabs& operator=(const tabs&) = delete;

  // Appends a page container titled `title` (owned by the host) and lays
  // the bar out. The first page becomes current; later ones start hidden.
  QWidget* add(const QString& title);
  // Destroys the page at `index` with everything in it; the current index
  // moves back when it is now past the end. Does not call `changed`.
  void remove(int index);
  // Makes `index` current and calls `changed`; nothing for an index outside
  // the pages or equal to the current one.
  void setCurrent(int index);
  // Makes page (n + (cur + step) mod n) mod n current; nothing without pages.
  void next(int step);
  // Recomputes the title rectangles and the number of rows from the bar's
  // width; call after changing a title.
  void relayout();

  int count() const { return static_cast<int>(pages.size()); }
  int current() const { return cur; }
  // Index of the first title rectangle holding the point, -1 for none.
  int hit(int x, int y) const;
  // The height of one row of titles, in 96-dpi units.
  static int rowHeight96();

  tabBar* bar = nullptr;
  QWidget* host = nullptr;
  QStringList titles;  // may be changed in place; relayout() afterwards
  std::vector<QWidget*> pages;
  int cur = -1;
  int hover = -1;
  std::vector<QRect> rects;
  int rows = 1;
  std::function<void()> changed;

 private:
  tabs() = default;
  void setBarRows(int n);
  friend class tabBar;
};

}  // namespace gui
