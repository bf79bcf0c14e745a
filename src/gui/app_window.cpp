// The main window of App: its menus, tab strip and status bar, and showing it.
#include <QBoxLayout>
#include <QLabel>
#include <QMenuBar>

#include "gui/app.h"
#include "gui/cloud/cloud_ui.h"
#include "gui/icon.h"
#include "gui/main_window.h"
#include "gui/menus.h"
#include "gui/palette.h"
#include "gui/placement.h"
#include "gui/settings_store.h"

namespace gui {

// Builds the main window, ties its menus, tabs, status bar and window events to methods of App,
// and later shows it at its saved place. The lambdas look at App's members when they fire, so the
// same actions serve whichever book is open by then. build() needs cloud to exist already, because
// it takes a menu from it and hands it a status label. It has to run before show(), which works on
// the mw made here.
void App::build() {
  mw = new mainWindow(settings);
  mw->setWindowTitle(QStringLiteral("Quillmerton"));
  mw->setWindowIcon(appIcon());
  auto* central = new QWidget(mw);
  auto* box = new QVBoxLayout(central);
  const int margin = px(mw, 6);
  box->setContentsMargins(margin, margin, margin, margin);
  mw->setCentralWidget(central);
  mw->resize(px(mw, scaled(1100)), px(mw, scaled(720)));

  QMenuBar* bar = mw->menuBar();
  QAction* xlsx = action(mw, "Экспорт в Excel…", 0, {}, [this] { exportBook("xlsx"); });
  QAction* xml = action(mw, "Экспорт в XML…", 0, {}, [this] { exportBook("xml"); });
  fileActs = {xlsx, xml};
  addMenu(bar, "&Файл",
          {
              action(mw, "&Начальный экран…", 0, {},
                     [this] {
                       // An empty result means the start screen was cancelled, and the current
                       // book simply stays open.
                       if (std::string p = welcome(); !p.empty()) open(p);
                     }),
              separator(mw),
              action(mw, "&Открыть…", Qt::Key_O, Qt::ControlModifier, [this] { openDialog(); }),
              action(mw, "&Создать…", Qt::Key_N, Qt::ControlModifier, [this] { createDialog(); }),
              separator(mw),
              xlsx,
              xml,
              separator(mw),
              action(mw, "В&ыход", 0, {}, [this] { mw->close(); }),
          });
  undoA = action(mw, "&Отменить", Qt::Key_Z, Qt::ControlModifier,
                 [this] { act([this] { return s->Undo(); }); });
  redoA = action(mw, "&Повторить", Qt::Key_Y, Qt::ControlModifier,
                 [this] { act([this] { return s->Redo(); }); });
  settingsA = action(mw, "&Настройки базы данных…", 0, {}, [this] { settingsDialog(); });
  addMenu(bar, "&Правка", {undoA, redoA, separator(mw), settingsA});
  addMenu(bar, "О&блако", cloud->menu(mw));
  QAction* programA =
      action(mw, "Настройки &программы…", 0, {}, [this] { programSettingsDialog(); });
  QAction* prevTab = action(mw, "Предыдущая вкладка", Qt::Key_Tab,
                            Qt::ControlModifier | Qt::ShiftModifier, [this] { tabs->next(-1); });
  // With Shift held the key arrives as Backtab.
  prevTab->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)});
  addMenu(bar, "&Вид",
          {
              action(mw, "&Обновить", Qt::Key_F5, {}, [this] { reloadAll(true); }),
              separator(mw),
              action(mw, "Следующая вкладка", Qt::Key_Tab, Qt::ControlModifier,
                     [this] { tabs->next(1); }),
              prevTab,
              separator(mw),
              programA,
          });

  tabs = gui::tabs::newTabs(central);
  tabs->changed = [this] { refreshCurrent(); };

  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  // A clipped path must not run into the cloud label.
  row->setSpacing(px(mw, scaled(14)));
  sbFile = new QLabel(central);
  // An explicit minimum overrides the label's own size hint. Without it a long path would keep the
  // window from being made narrow.
  sbFile->setMinimumWidth(px(mw, 50));
  sbFile->setMaximumWidth(px(mw, scaled(700)));
  sbFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(sbFile);
  // The stretch takes the spare width, so the file label stays on the left while the cloud and
  // info labels sit at the right edge.
  row->addStretch(1);
  // cloudUI::setStatusText() tests this pointer, so a status set before this point is dropped.
  cloud->status = new QLabel(central);
  cloud->status->setObjectName(QStringLiteral("cloudStatus"));
  row->addWidget(cloud->status);
  sbInfo = new QLabel(central);
  row->addWidget(sbInfo);
  box->addLayout(row);

  mw->onActivated = [this] { onActivated(); };
  mw->onClosing = [this] { onClosing(); };
  // A dropped file takes the same route as one picked in the open dialog.
  mw->onDrop = [this](const QString& path) { open(path.toStdString()); };
  updateChrome();
}

void App::show() {
  Qt::WindowStates state = Qt::WindowNoState;
  if (settings) {
    placement p;
    // Without settings or a readable placement, the window keeps the size from build() and the
    // normal state.
    if (parsePlacement(QString::fromStdString(settings->get("main")), &p)) {
      state = applyPlacement(mw, p);
    }
  }
  // Must come before the state is set: afterwards geometry() could be that of a maximised window,
  // and the normal size would be lost.
  mw->setShownNormal(mw->geometry());
  mw->setWindowState(state);
  mw->show();
  shown = true;
  if (mw->centralWidget() && mw->centralWidget()->layout()) {
    // Lays the widgets out at once instead of on a later event, so this is done before the combo
    // fitting is queued.
    mw->centralWidget()->layout()->activate();
  }
  queueFitCombos();
}

}  // namespace gui
