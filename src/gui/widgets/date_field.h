// dateField: the program's date picker, "dd.MM.yyyy" with a calendar popup.
// An emptiable field carries a check box at its left: unchecked means no
// date (the day stays visible, greyed, to be switched on again). Its value
// is kept in Qt::UTC, so it is a naive day that no zone rule moves.
// GUI thread only.
#pragma once

#include <QDate>
#include <QDateEdit>

class QCheckBox;

namespace gui {

class dateField : public QDateEdit {
  Q_OBJECT

 public:
  dateField(QWidget* parent, bool emptiable);

  bool emptiable() const { return chk_ != nullptr; }
  // True only for an emptiable field whose box is unchecked.
  bool isEmpty() const;
  // Empties the field; a field that cannot be empty shows today instead.
  // setEmpty(false) checks the box and keeps the shown day.
  void setEmpty(bool empty);
  // Shows the day and makes the field non-empty.
  void setDay(const QDate& d);

  // The earliest and latest days a field takes.
  static QDate minimumDay();
  static QDate maximumDay();

 signals:
  // The box was checked or unchecked, by the user or by the program.
  void emptyChanged(bool empty);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void placeBox();
  void showEmptyState();

  QCheckBox* chk_ = nullptr;
  bool setting_ = false;
};

// Today's naive date.
QDate today();

}  // namespace gui
