/*
 * Takes a book from a path to the screen and keeps the pages in step with it. Opening asks the
 * cloud UI first, then the local store, and fills `s`; a reload takes the current Data into `d`,
 * marks pages dirty and rebuilds only the visible one, while the others wait until refreshCurrent
 * runs for them. Changes go to `s` together with the Data they were based on, so that the book can
 * refuse stale ones. Once the window has been shown, another path is opened by starting a new
 * process and ending this one.
 */
#include "gui/app.h"

#include <cxxabi.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QVBoxLayout>
#include <chrono>
#include <typeinfo>

#include "gui/cloud/cloud_ui.h"
#include "gui/diag.h"
#include "gui/dialogs/account_dialog.h"
#include "gui/dialogs/category_dialog.h"
#include "gui/font_hooks.h"
#include "gui/main_window.h"
#include "gui/pages.h"
#include "gui/pages/ops_page.h"
#include "gui/settings_store.h"
#include "gui/text.h"
#include "gui/theme.h"
#include "raru/book.h"
#include "raru/store.h"

namespace gui {

const char* const kNoBookText =
    "Откройте файл .qmt: Файл → Открыть (Ctrl+O), или перетащите его в это окно.";

namespace {

settingsStore* theSettings = nullptr;

// The page's class name without its namespaces, for the trace.
std::string typeName(const page& p) {
  const char* mangled = typeid(p).name();
  int status = 0;
  // The demangler returns a malloc'ed buffer, or null when it fails; the mangled name then stands
  // in, and free accepts null.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && plain) ? plain : mangled;
  std::free(plain);
  if (size_t colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

}  // namespace

settingsStore* appSettings() { return theSettings; }
void setAppSettings(settingsStore* s) { theSettings = s; }

QString withLabel(const QString& text, const QString& label) {
  if (label.isEmpty()) return text;
  // A character outside the basic plane takes two QChars, and both halves must reach toLower
  // together to be converted. "&Отменить" with the label "Удаление счёта" gives "&Отменить:
  // удаление счёта".
  qsizetype first = label.at(0).isHighSurrogate() && label.size() > 1 ? 2 : 1;
  return text + QStringLiteral(": ") + label.left(first).toLower() + label.mid(first);
}

App::App(bool ro, settingsStore* st) : readOnly(ro), settings(st) {
  // The cloud UI receives a reference to this App, so it is created in the body, when every member
  // is already initialised.
  cloud = std::make_unique<cloudUI>(*this);
}

// Defined here because unique_ptr needs the complete cloudUI, which the header only declares.
// Members go in reverse order of declaration, so the cloud UI is destroyed before the tabs and the
// book.
App::~App() = default;

QWidget* App::owner() const { return shown ? mw : nullptr; }

bool App::open(const std::string& given) {
  if (shown) return relaunch(given);
  // The book keeps the path it was opened by, and the status bar shows it:
  // a path relative to the working directory is made absolute first.
  std::string path = given;
  if (QString abs = QFileInfo(qs(given)).absoluteFilePath(); !given.empty() && !abs.isEmpty()) {
    path = abs.toStdString();
  }
  // Three outcomes: an error ends the attempt, a null backend means that the path is not a
  // replica, and a non-null one is the opened replica.
  auto replica = cloud->openBook(path, readOnly);
  if (!replica) {
    errBox(nullptr, replica.error());
    return false;
  }
  // Must be read before the move below, which leaves this pointer null.
  bool isCloud = *replica != nullptr;
  if (isCloud) {
    s = std::move(*replica);
  } else {
    auto store = raru::Open(path, readOnly);
    if (!store) {
      errBox(nullptr, store.error());
      return false;
    }
    s = std::move(*store);
  }
  d.reset();
  remember(path);
  // The tabs come before the reload, which marks the pages found in `list` and adds the classifier
  // tabs behind the fixed ones.
  buildTabs();
  reloadAll(true);
  if (isCloud) cloud->attach(s.get());
  cloud->updateMenu();
  return true;
}

bool App::relaunch(const std::string& path) {
  // On failure nothing has changed here and the current book stays open. The probe is closed and
  // released before the restart, because the new process opens the path itself.
  auto probe = raru::Open(path, readOnly);
  if (!probe) {
    errBox(owner(), probe.error());
    return false;
  }
  (void)(*probe)->Close();
  probe->reset();
  remember(path);
  return restart(path);
}

bool App::restart(const std::string& path) {
  const QString exe = QCoreApplication::applicationFilePath();
  if (exe.isEmpty()) {
    errBox(owner(), raru::Error("не удалось найти исполняемый файл программы"));
    return false;
  }
  // A read-only process restarting on "-x.qmt" passes "-readonly", "--", "-x.qmt"; an empty path
  // adds no argument.
  QStringList args;
  if (readOnly) args << QStringLiteral("-readonly");
  if (!path.empty()) {
    // A path that begins with "-" would otherwise be read as a flag.
    if (path[0] == '-') args << QStringLiteral("--");
    args << qs(path);
  }
  // The cloud UI is told while the book still exists, and the book is closed before another
  // process opens the path. A failed start therefore cannot return to the book and ends in the
  // no-book state.
  cloud->closing();
  closeBook();
  if (!QProcess::startDetached(exe, args)) {
    errBox(owner(),
           raru::Error("запуск " + exe.toStdString() + ": не удалось запустить программу"));
    showNoBook();
    return false;
  }
  if (settings) (void)settings->save();
  // This only asks the event loop to end: the callers still run on after the return, with `s`
  // already null.
  QCoreApplication::exit(0);
  return true;
}

void App::remember(const std::string& path) {
  if (path.empty() || !settings) return;
  QString abs = QFileInfo(qs(path)).absoluteFilePath();
  if (abs.isEmpty()) return;
  settings->put("LastFile", abs.toStdString());
  (void)settings->save();
}

void App::closeBook() {
  // `d` is left alone, so the last Data outlives the book until showNoBook drops it.
  if (s) (void)s->Close();
  s.reset();
}

void App::showNoBook() {
  // Going from the last tab to the first keeps the remaining indexes valid.
  for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i) tabs->remove(i);
  list.clear();
  dirty.clear();
  ops = nullptr;
  d.reset();
  if (!empty) {
    empty = new QLabel(QString::fromUtf8(kNoBookText), tabs->host);
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    tabs->host->layout()->addWidget(empty);
    if (shown) applyProgramFont(empty);
  }
  empty->show();
  updateChrome();
}

void App::buildTabs() {
  for (int i = tabs->count() - 1; i >= 0; --i) tabs->remove(i);
  list.clear();
  dirty.clear();
  if (empty) {
    delete empty;
    empty = nullptr;
  }
  // Hands back the factory's own pointer type, so `ops` gets an opsPage* without a cast. The 0
  // marks a page that belongs to no classifier.
  auto add = [&](const char* title, auto make) {
    QWidget* tp = tabs->add(QString::fromUtf8(title));
    auto* p = make(*this, tp);
    list.push_back(tab{tp, p, 0});
    return p;
  };
  // Other code relies on this order: showOps selects index 1, and syncClassifierTabs takes index 6
  // and up for classifier tabs.
  add("Счета", newAccountsPage);
  ops = add("Операции", newOpsPage);
  add("Отчёты", newReportsPage);
  add("Валюты", newCurrenciesPage);
  add("Классификаторы", newClassifiersPage);
  add("Бюджет", newBudgetPage);
}

void App::syncClassifierTabs() {
  if (!d || list.size() < 6) return;
  const int remembered = tabs->current();
  const auto& cls = d->Classifiers;
  // Ids must match in order as well as in number. With classifiers 3 and 7 the list holds 8 tabs,
  // with 3 at index 6 and 7 at index 7; if the book swaps them, both tabs are rebuilt, while a
  // mere renaming only changes titles.
  bool same = list.size() == 6 + cls.size();
  for (size_t i = 0; same && i < cls.size(); ++i) same = list[6 + i].cl == cls[i].ID;
  if (same) {
    bool retitled = false;
    for (size_t i = 0; i < cls.size(); ++i) {
      QString title = qs(cls[i].Plural);
      if (tabs->titles[6 + i] != title) {
        tabs->titles[6 + i] = title;
        retitled = true;
      }
    }
    if (retitled) tabs->relayout();
    return;
  }
  for (int i = static_cast<int>(list.size()) - 1; i >= 6; --i) {
    // The page leaves `dirty` and `list` before its tab goes, so a refresh set off by the removal
    // cannot reach it through either.
    dirty.erase(list[i].p);
    list.pop_back();
    tabs->remove(i);
  }
  for (const raru::Classifier& c : cls) {
    QWidget* tp = tabs->add(qs(c.Plural));
    page* p = newCategoryPage(*this, tp, c.ID);
    list.push_back(tab{tp, p, c.ID});
    // reload marked the pages before this one existed, so it has to be marked here to be built at
    // all.
    dirty.insert(p);
    if (shown) {
      applyProgramFont(tp);
      runFontHooks();
      themeForm(tp);
    }
  }
  if (remembered >= 0 && remembered < static_cast<int>(list.size()) &&
      remembered != tabs->current()) {
    tabs->setCurrent(remembered);
  }
}

void App::reloadAll(bool force) { reload(force, false); }

void App::reload(bool force, bool activation) {
  if (!s) return;
  raru::DataPtr got;
  auto st = s->Read([&](const raru::DataPtr& data) -> raru::Status {
    got = data;
    return {};
  });
  if (!st) {
    // Closing the box activates the window again; the same failure must not
    // come back on every activation.
    if (!activation || st.error().Text() != lastActivationError_) errBox(owner(), st.error());
    if (activation) lastActivationError_ = st.error().Text();
    return;
  }
  if (activation) lastActivationError_.clear();
  // Compares which Data object was handed over, not its contents.
  const bool changed = got != d;
  d = std::move(got);
  // Marked before the tabs are synchronised: when that makes another tab
  // current, it rebuilds the page, and the rebuild below finds it clean
  // instead of rebuilding it a second time.
  if (changed || force) {
    for (const tab& t : list) dirty.insert(t.p);
  }
  syncClassifierTabs();
  updateChrome();
  if (changed || force) refreshCurrent();
}

void App::refreshCurrent() {
  if (!d || !tabs) return;
  const int i = tabs->current();
  if (i < 0 || i >= static_cast<int>(list.size())) return;
  page* p = list[i].p;
  if (!dirty.contains(p)) return;
  // Cleared before the rebuild, so that a mark set while the page refreshes is kept for the next
  // time.
  dirty.erase(p);
  const auto start = std::chrono::steady_clock::now();
  p->refresh();
  const auto took = std::chrono::steady_clock::now() - start;
  debugf("refresh %s: %s", typeName(*p).c_str(), durationText(took).c_str());
}

void App::act(const raru::DataPtr& seen, const std::function<raru::Status()>& mutation) {
  if (!s) return;
  errBox(owner(), s->EditOn(seen, mutation));
  // Runs after a refused change too: when a download has replaced the book, this brings the new
  // Data into `d` and the pages.
  reloadAll(false);
}

void App::act(const std::function<raru::Status()>& mutation) { act(d, mutation); }

std::function<raru::Status()> App::onView(std::function<raru::Status()> accept) {
  // `d` is copied now, but `s` is looked at only on acceptance; without a book the step runs
  // unchecked, as there is nothing to compare with.
  return [this, seen = d, accept = std::move(accept)]() -> raru::Status {
    if (!s) return accept();
    return s->EditOn(seen, accept);
  };
}

void App::updateChrome() {
  if (!mw) return;
  const bool open = s != nullptr;
  settingsA->setEnabled(open);
  for (QAction* a : fileActs) a->setEnabled(open);
  const QString undoText = QString::fromUtf8("&Отменить");
  const QString redoText = QString::fromUtf8("&Повторить");
  if (!open) {
    mw->setWindowTitle(QStringLiteral("Quillmerton"));
    undoA->setEnabled(false);
    undoA->setText(undoText);
    redoA->setEnabled(false);
    redoA->setText(redoText);
    sbFile->clear();
    return;
  }
  QString title = QFileInfo(qs(s->Path())).fileName() + QString::fromUtf8(" — Quillmerton");
  if (s->ReadOnly()) title += QString::fromUtf8(" [только чтение]");
  mw->setWindowTitle(title);
  const raru::UndoLabelPair labels = s->UndoLabels();
  undoA->setEnabled(!labels.undo.empty());
  undoA->setText(withLabel(undoText, qs(labels.undo)));
  redoA->setEnabled(!labels.redo.empty());
  redoA->setText(withLabel(redoText, qs(labels.redo)));
  sbFile->setText(qs(s->Path()));
  // Without a backup path the field keeps its text, such as the note left by exportBook.
  if (std::string backup = s->BackupPath(); !backup.empty()) {
    sbInfo->setText(QString::fromUtf8("Резервная копия: ") + QFileInfo(qs(backup)).fileName());
  }
}

void App::showOps(const std::string& key) {
  if (!ops || list.size() < 2) return;
  ops->showScope(key);
  // If switching the tab already rebuilds the page, the last call finds it clean; if the tab was
  // current before, that call does the rebuild.
  dirty.insert(ops);
  tabs->setCurrent(1);
  refreshCurrent();
}

std::pair<raru::Id, bool> App::accountDialog(QWidget* owner, const raru::Account* acc,
                                             const std::string& folderKey) {
  // The gui:: prefix is needed, since an unqualified call would find this member instead of the
  // free function.
  return gui::accountDialog(*this, owner, acc, folderKey);
}
std::pair<raru::Id, bool> App::categoryDialog(QWidget* owner, raru::Id classifier,
                                              const raru::Category* cat,
                                              const std::string& parentKey) {
  return gui::categoryDialog(*this, owner, classifier, cat, parentKey);
}

void App::onActivated() {
  reload(false, true);
  cloud->activated();
}

void App::onClosing() { cloud->closing(); }

}  // namespace gui
