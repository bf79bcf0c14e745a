// App: the one application object of the desktop program. It holds the open
// book, its current Data, the main window with its tab strip and pages, and
// the cloud UI, and it is how every page reaches the book. GUI thread only.
//
// Pages read `d` while they refresh and change the book only through
// `s`; after a dialog of theirs succeeded they call reloadAll(false), for a
// one-step change they call act(), and they never refresh other pages.
#pragma once

#include <QAction>
#include <QLabel>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/page.h"
#include "gui/tabs.h"
#include "raru/backend.h"
#include "raru/error.h"

namespace gui {

class cloudUI;
class mainWindow;
class opsPage;
class settingsStore;

// The main window's placeholder when no book is open.
extern const char* const kNoBookText;

class App {
 public:
  App(bool readOnly, settingsStore* settings);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  mainWindow* mw = nullptr;
  std::unique_ptr<raru::backend> s;
  raru::DataPtr d;
  bool readOnly = false;
  bool shown = false;
  settingsStore* settings = nullptr;
  std::unique_ptr<gui::tabs> tabs;
  QLabel* empty = nullptr;
  std::vector<tab> list;
  std::set<page*> dirty;
  QAction* undoA = nullptr;
  QAction* redoA = nullptr;
  QAction* settingsA = nullptr;
  std::vector<QAction*> fileActs;
  QLabel* sbFile = nullptr;
  QLabel* sbInfo = nullptr;
  opsPage* ops = nullptr;
  std::unique_ptr<cloudUI> cloud;

  // Builds the main window (menus, tab strip, status bar) without showing it.
  void build();
  // Shows the main window for the first time with its stored placement and
  // sets `shown`.
  void show();

  // Before the window is shown: opens the book in this process (a replica
  // through the cloud UI, else a local file) and builds the pages; true on
  // success, else the error was shown and no book is open. Once the window
  // is shown: relaunch(path).
  bool open(const std::string& path);
  // Proves that `path` opens (same read-only state), remembers it and
  // restarts the program on it; false (error shown) when it does not open.
  bool relaunch(const std::string& path);
  // Starts the program again on `path` ("-readonly" first when this process
  // is read-only) after closing the book, saves the settings and makes the
  // event loop end with code 0. When the start fails, the error is shown,
  // the window returns to the no-book state and false comes back.
  bool restart(const std::string& path);
  // Stores the absolute form of `path` as LastFile and saves the settings.
  void remember(const std::string& path);

  // File dialogs; "" means cancelled (or refused, with the error shown).
  std::string askPath();
  std::string askNewPath();
  void openDialog();
  void createDialog();
  // The welcome screen: a path to open, or "".
  std::string welcome();
  // Asks for a file and exports the open book to it as "xlsx" or "xml".
  void exportBook(const std::string& format);
  // Writes the open book to `path` as "xlsx" or "xml"; a failed export
  // removes the file.
  raru::Status exportTo(const std::string& path, const std::string& format);

  // The six fixed pages, then syncClassifierTabs's ones.
  void buildTabs();
  void syncClassifierTabs();
  // Re-reads the book; when it handed over a new Data (or force), marks
  // every page dirty and rebuilds the visible one. Nothing without a book.
  void reloadAll(bool force);
  // Rebuilds the current page when it is dirty, and traces how long it took.
  void refreshCurrent();
  // Runs a change of the book, shows its error, and reloads. Its ids are
  // read from `seen` (a slot takes d before it reads them, and before any
  // question it asks, during which a download may replace the book); the
  // book refuses the change when a download replaced it since. act(m) is
  // act(d, m), for a slot that reads and acts with nothing in between.
  void act(const raru::DataPtr& seen, const std::function<raru::Status()>& mutation);
  void act(const std::function<raru::Status()>& mutation);
  // A form's accept step bound to d as it is now, which the form was built
  // from: it keeps that Data alive while the form is open (the records the
  // form was given live there) and the book refuses the change when a
  // download replaced the book meanwhile.
  std::function<raru::Status()> onView(std::function<raru::Status()> accept);
  // Title, action states and labels, status bar.
  void updateChrome();
  // Switches to the operations page showing one account ("a" + id) or
  // folder ("f" + id).
  void showOps(const std::string& key);
  // The operation dialog: edits `t`, or adds an operation when it is
  // nullptr, and reloads after "OK".
  void txDialog(const raru::Tx* t);
  // The account dialog: edits `acc`, or adds an account placed in the folder
  // whose decimal id is `folderKey` ("": none). Gives the new account's id
  // (0 when editing) and whether it closed with "OK".
  std::pair<raru::Id, bool> accountDialog(QWidget* owner, const raru::Account* acc,
                                          const std::string& folderKey);
  // The category dialog of a classifier: edits `cat`, or adds a category
  // under the one whose decimal id is `parentKey`. Gives the new category's
  // id (0 when editing) and whether it closed with "OK".
  std::pair<raru::Id, bool> categoryDialog(QWidget* owner, raru::Id classifier,
                                           const raru::Category* cat, const std::string& parentKey);
  void settingsDialog();
  void programSettingsDialog();
  // The main window once it is shown, else nullptr.
  QWidget* owner() const;

  // What a chosen save name becomes: ".qmt" appended unless its extension is
  // ".qmt" in any case; refused when a file of that name exists; otherwise
  // the new book is created there.
  static raru::Result<std::string> newBookPath(const std::string& chosen);
  // `chosen` with "." and the format appended unless it already ends so
  // (in any letter case).
  static std::string exportFileName(const std::string& chosen, const std::string& format);

  // The state without a book: no pages, the placeholder text, chrome updated.
  void showNoBook();

 private:
  void reload(bool force, bool activation);
  void closeBook();
  void onActivated();
  void onClosing();

  std::string lastActivationError_;
};

// "text" when label is empty, else "text: " and the label with its first
// character in lower case.
QString withLabel(const QString& text, const QString& label);

// File-dialog filters written as "Description (*.a)|*.a|…" pairs, in the
// toolkit's form "Description (*.a);;…". Outside Windows "(*.*)" becomes
// "(*)", since the toolkit's own dialog would hide names without a dot.
QString fileFilter(const char* pairs);

// The application's settings store (set by Run), or nullptr.
settingsStore* appSettings();
void setAppSettings(settingsStore* s);

}  // namespace gui
