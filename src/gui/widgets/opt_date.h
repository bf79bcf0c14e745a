// optDate: a date that can be switched off. A round-cornered check square
// beside a date field; while the square is off the date does not count
// (day() and iso() give 0 and ""), whatever the field shows.
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QPainter;

namespace gui {

class dateField;
class optDate;

// The check square of an optDate: focusable, three quarters of a control
// height wide and one high. A left click or Space toggles its owner.
class checkSquare : public QWidget {
 public:
  checkSquare(QWidget* parent, optDate* owner);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  optDate* owner_;
};

class optDate : public QObject {
 public:
  // Makes the row inside `parent` (appended to its box layout, if any) and
  // sets it to `t`. The object belongs to its row.
  optDate(QWidget* parent, int64_t t);

  QWidget* box = nullptr;
  checkSquare* chk = nullptr;
  dateField* de = nullptr;
  bool on = false;
  // Called when the square is toggled, and when the date changes while on.
  std::function<void()> onChange;

  // On exactly when t is not 0; with 0 the field shows today. The field is
  // enabled only while on. onChange is not called.
  void set(int64_t t);
  // Flips the switch; switching on gives the field the focus. Calls onChange.
  void toggle();
  // The shown day at midnight, or 0 while off.
  int64_t day() const;
  // The shown day as "YYYY-MM-DD", or "" while off.
  std::string iso() const;
  // Paints the square into `r` (pixels); `focused` draws the focus outline.
  void draw(QPainter& p, const QRect& r, bool focused) const;
};

}  // namespace gui
