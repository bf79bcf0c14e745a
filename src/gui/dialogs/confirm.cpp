#include "gui/dialogs/confirm.h"

#include <QMessageBox>
#include <QPushButton>

namespace gui {

bool confirm(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8("Подтверждение"), text,
                  QMessageBox::Yes | QMessageBox::No, owner);
  // Set here as well, so that a missing translation never shows "&Yes".
  box.button(QMessageBox::Yes)->setText(QString::fromUtf8("Да"));
  box.button(QMessageBox::No)->setText(QString::fromUtf8("Нет"));
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace gui
