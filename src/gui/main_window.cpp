/*
 * Passes activation, closing and file drops on to the owner's hooks and skips a hook that is not
 * set. Drags and drops share one test, the first local path, so both agree on what is accepted.
 */
#include "gui/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "gui/placement.h"
#include "gui/settings_store.h"

namespace gui {

namespace {

QString firstLocalPath(const QMimeData* m) {
  if (!m || !m->hasUrls()) return {};
  for (const QUrl& u : m->urls()) {
    if (u.isLocalFile()) return u.toLocalFile();
  }
  return {};
}

}  // namespace

mainWindow::mainWindow(settingsStore* settings) : settings_(settings) {
  setObjectName(QStringLiteral("main"));
  setAcceptDrops(true);
}

bool mainWindow::event(QEvent* e) {
  // The base class goes first, so the hook runs after Qt has handled the activation.
  bool r = QMainWindow::event(e);
  if (e->type() == QEvent::WindowActivate && onActivated) onActivated();
  return r;
}

void mainWindow::closeEvent(QCloseEvent* e) {
  // The hook cannot stop the close: the event is accepted at the end in any case.
  if (onClosing) onClosing();
  if (settings_) {
    settings_->putDated("main", QDate::currentDate(),
                        placementText(placementOf(this, shownNormal_)).toStdString());
  }
  e->accept();
}

void mainWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Without this acceptance Qt delivers no drop, so a drag without a local file ends here.
  if (!firstLocalPath(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void mainWindow::dropEvent(QDropEvent* e) {
  if (dropped(e->mimeData())) e->acceptProposedAction();
}

bool mainWindow::dropped(const QMimeData* m) {
  QString path = firstLocalPath(m);
  if (path.isEmpty()) return false;
  // The drop counts as taken even when no hook is set.
  if (onDrop) onDrop(path);
  return true;
}

}  // namespace gui
