/*
 * Draws a strip of tab titles and shows the page that belongs to the current one. relayout turns
 * the titles into rectangles, which painting and hit testing then share, so it must run after each
 * change to titles, and the bar calls it on resize. Mouse presses go through hit to setCurrent,
 * which swaps the visible page and then reports through changed. Titles, pages and rectangles are
 * parallel lists under one index.
 */
#include "gui/tabs.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "gui/palette.h"

namespace gui {

tabBar::tabBar(tabs* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  // Without tracking, move events would come only while a button is held, and hovering would not
  // light a title.
  setMouseTracking(true);
  // Qt no longer clears the background, so paintEvent has to fill the whole bar itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void tabBar::paintEvent(QPaintEvent*) {
  const gui::palette& pal = currentPalette();
  QPainter p(this);
  p.fillRect(rect(), pal.plane);
  p.fillRect(QRect(0, height() - 1, width(), 1), pal.axis);
  p.setFont(programFont());
  const int accentH = px(this, 3);
  const tabs& t = *owner_;
  // Titles may have changed since the last relayout, so only indexes present in both lists are
  // drawn.
  const size_t n = std::min(t.rects.size(), static_cast<size_t>(t.titles.size()));
  for (size_t i = 0; i < n; ++i) {
    const QRect& r = t.rects[i];
    const int idx = static_cast<int>(i);
    if (idx == t.cur) {
      p.fillRect(QRect(r.x(), r.y(), r.width(), r.height() - 1), pal.raised);
      // QRect::bottom() is the last row inside, hence the + 1: for y 0, height 60 and accentH 6
      // the strip starts at 54 and ends with the rectangle.
      p.fillRect(QRect(r.x(), r.bottom() + 1 - accentH, r.width(), accentH), pal.accent);
      p.setPen(pal.ink);
    } else {
      p.setPen(idx == t.hover ? pal.ink : pal.ink2);
    }
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, t.titles[idx]);
  }
}

void tabBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // relayout may change the bar's height and so cause another resize; the row count depends on the
  // width, so the second pass changes nothing.
  owner_->relayout();
}

void tabBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  int i = owner_->hit(at.x(), at.y());
  if (i >= 0) owner_->setCurrent(i);
}

void tabBar::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  int i = owner_->hit(at.x(), at.y());
  if (i != owner_->hover) {
    owner_->hover = i;
    update();
  }
}

// Without this a title would stay lit after the pointer left the bar.
void tabBar::leaveEvent(QEvent*) {
  if (owner_->hover != -1) {
    owner_->hover = -1;
    update();
  }
}

std::unique_ptr<tabs> tabs::newTabs(QWidget* parent) {
  std::unique_ptr<tabs> t(new tabs());
  // The parent widget owns the bar, which keeps a plain pointer back, so the tabs object must live
  // as long as the bar gets events.
  t->bar = new tabBar(t.get(), parent);
  t->bar->setMinimumWidth(0);
  t->bar->setMaximumWidth(100000);
  t->bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  t->host = new QWidget(parent);
  t->host->setAutoFillBackground(true);
  QPalette pal = t->host->palette();
  pal.setColor(QPalette::Window, currentPalette().plane);
  t->host->setPalette(pal);
  auto* box = new QVBoxLayout(t->host);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(px(t->host, 6));
  // Matches the initial value of rows; relayout sets the height only when that count changes.
  t->setBarRows(1);
  if (auto* outer = qobject_cast<QBoxLayout*>(parent->layout())) {
    outer->addWidget(t->bar);
    outer->addWidget(t->host, 1);
  }
  return t;
}

int tabs::rowHeight96() { return scaled(30); }

void tabs::setBarRows(int n) {
  // Equal minimum and maximum fix the height, so the layout can't stretch the bar.
  int h = px(bar, n * rowHeight96());
  bar->setMinimumHeight(h);
  bar->setMaximumHeight(h);
}

QWidget* tabs::add(const QString& title) {
  auto* page = new QWidget(host);
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, currentPalette().plane);
  page->setPalette(pal);
  auto* box = new QVBoxLayout(page);
  int m = px(page, scaled(8));
  box->setContentsMargins(m, m, m, m);
  box->setSpacing(px(page, scaled(6)));
  host->layout()->addWidget(page);
  titles.append(title);
  pages.push_back(page);
  if (cur < 0) {
    cur = 0;
    page->show();
  } else {
    page->hide();
  }
  relayout();
  return page;
}

void tabs::remove(int index) {
  if (index < 0 || index >= count()) return;
  QWidget* page = pages[index];
  titles.removeAt(index);
  pages.erase(pages.begin() + index);
  delete page;
  // Removing the last remaining page gives -1, so the next add makes its page current again.
  if (cur >= count()) cur = count() - 1;
  if (cur >= 0) pages[cur]->show();
  relayout();
}

void tabs::setCurrent(int index) {
  if (index < 0 || index >= count() || index == cur) return;
  if (cur >= 0) pages[cur]->hide();
  cur = index;
  pages[cur]->show();
  // Gives the new page its geometry now. Its drop-down boxes were passed over while hidden, as
  // only visible ones are fitted, so a fitting is queued.
  host->layout()->activate();
  queueFitCombos();
  bar->update();
  if (changed) changed();
}

void tabs::next(int step) {
  int n = count();
  if (n == 0) return;
  // The outer step lifts a negative remainder: with 3 pages, cur 0 and step -1, -1 % 3 is -1, and
  // (3 - 1) % 3 is 2.
  setCurrent((n + (cur + step) % n) % n);
}

int tabs::hit(int x, int y) const {
  for (size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

void tabs::relayout() {
  const int width = bar->width();
  // Before the bar has a width the old rectangles stay.
  if (width <= 0) return;
  const int dpi = dpiOf(bar);
  const int h = unitsToPx(dpi, rowHeight96());
  const int m = unitsToPx(dpi, scaled(12));
  const QFont& font = programFont();
  rects.clear();
  int x = 0, y = 0;
  for (const QString& title : titles) {
    int w = measure(bar, font, title) + 2 * m;
    // Wraps only when the row already holds a title, so one wider than the bar gets its own row.
    // At width 300, titles of 120, 120 and 100 put the third on row two, as 240 + 100 is too much.
    if (x > 0 && x + w > width) {
      y += h;
      x = 0;
    }
    rects.emplace_back(x, y, w, h);
    x += w;
  }
  int n = h > 0 ? y / h + 1 : 1;
  if (n != rows) {
    // Stored before the height changes, because that can call relayout again through resizeEvent,
    // which must then find the count settled.
    rows = n;
    setBarRows(rows);
  }
  bar->update();
}

}  // namespace gui
