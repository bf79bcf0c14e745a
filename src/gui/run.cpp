/*
 * Runs the desktop program within one function: the settings are loaded first, then fonts and
 * theme are set up, then the App and its window are built, and the event loop blocks until the
 * program ends. The locals are declared in order of dependency, because they are destroyed in
 * reverse. With both screenshot variables set, the welcome screen is run and the function returns
 * without opening a book.
 */
#include "gui/run.h"

#include <QApplication>
#include <QFileInfo>
#include <QLayout>
#include <QTimer>
#include <memory>

#include "gui/app.h"
#include "gui/cloud/cloud_ui.h"
#include "gui/font_hooks.h"
#include "gui/icon.h"
#include "gui/main_window.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/theme.h"
#include "gui/translations.h"
#include "gui/widgets/input_style.h"

namespace gui {

namespace {

// Saves the settings on every way out of Run.
struct saveOnReturn {
  settingsStore& s;
  ~saveOnReturn() { (void)s.save(); }
};

}  // namespace

int Run(const std::string& givenPath, bool readOnly, int& argc, char** argv,
        const std::function<void(App&)>& onShown) {
  std::unique_ptr<QApplication> qapp;
  try {
    qapp = std::make_unique<QApplication>(argc, argv);
  } catch (...) {
    return 1;
  }
  // Both names become folders in the settings path, so they must be set before defaultPath is
  // asked.
  QCoreApplication::setOrganizationName(QStringLiteral("Quillmerton Tern"));
  QCoreApplication::setApplicationName(QStringLiteral("Quillmerton Tern"));
  (void)loadTranslations();

  settingsStore settings(settingsStore::defaultPath());
  (void)settings.load();
  setAppSettings(&settings);
  // Declared after the store, so its destructor saves while the store still exists.
  saveOnReturn saver{settings};

  loadProgramSettings(settings);
  installInputStyle();
  QApplication::setWindowIcon(appIcon());

  App app(readOnly, &settings);
  app.build();
  // Owns the window from here on; being declared after app, it is destroyed first.
  std::unique_ptr<mainWindow> window(app.mw);

  if (!qEnvironmentVariableIsEmpty("QUILLMERTON_SHOT") &&
      !qEnvironmentVariableIsEmpty("QUILLMERTON_SHOT_PAGE")) {
    if (qgetenv("QUILLMERTON_SHOT_PAGE") == "signin") app.cloud->dropTokenInMemory();
    (void)app.welcome();
    return 0;
  }

  std::string path = givenPath;
  if (path.empty()) {
    std::string last = settings.get("LastFile");
    if (!last.empty() && QFileInfo(QString::fromStdString(last)).isFile()) path = last;
  }
  if (path.empty()) path = app.welcome();
  bool opened = !path.empty() && app.open(path);
  if (!opened) app.showNoBook();

  applyProgramFont(app.mw);
  runFontHooks();
  themeForm(app.mw);
  darkMenuBar(app.mw);

  app.show();
  // Using the window as context drops the call if the window is gone.
  if (onShown) QTimer::singleShot(0, app.mw, [&app, onShown] { onShown(app); });

  int code = QApplication::exec();
  // The listener and a running synchronisation end before the book closes.
  app.cloud->closing();
  if (app.s) (void)app.s->Close();
  app.s.reset();
  (void)settings.save();
  setAppSettings(nullptr);
  return code;
}

}  // namespace gui
