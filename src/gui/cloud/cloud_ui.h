// cloudUI: the desktop side of the Skyfold cloud. It keeps the account
// settings and the session, builds the menu "О&блако", signs the user in and
// out, lists, creates and uploads cloud books and turns a chosen one into a
// local replica path that the shell opens like any book file. Once the shell
// has opened a replica, attach() connects the cloud book: its status goes to
// the status-bar label, every journaled change schedules one synchronisation
// 300 ms after the last, and a listener schedules one whenever another
// device changed the book.
//
// Threads: everything here runs on the GUI thread except the listener and
// the synchronisation, which run on threads of their own, never touch
// widgets and hand their results back through queued calls. Account work
// started from a dialog runs on a worker thread while the GUI thread keeps
// painting (user input waits until it ends). The synchronisation timer
// lives on the GUI thread.
//
// Signed in exactly when the token is not empty. The token reaches the
// settings only through protectToken; it is never logged.
#pragma once

#include <QAction>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cloud/book.h"
#include "cloud/client.h"
#include "raru/backend.h"
#include "raru/error.h"

class QWidget;

namespace gui {

class App;

class cloudUI {
 public:
  // Reads the cloud settings of the app's settings store; a missing
  // "CloudClientID" is made and put into the settings.
  explicit cloudUI(App& a);
  // Stops the listener and waits for a running synchronisation.
  ~cloudUI();
  cloudUI(const cloudUI&) = delete;
  cloudUI& operator=(const cloudUI&) = delete;

  // The items of the menu "О&блако" (separators included), made on the first
  // call; the actions are owned by `parent`.
  std::vector<QAction*> menu(QObject* parent);
  // A cloud book for a replica path; nullptr for a plain book file.
  raru::Result<std::unique_ptr<raru::backend>> openBook(const std::string& path, bool readOnly);
  // Connects a cloud book that openBook gave (anything else is ignored).
  void attach(raru::backend* book);
  // Recomputes the menu states.
  void updateMenu();
  // The main window was activated: a synchronisation when the last one
  // this scheduled is more than 30 seconds ago.
  void activated();
  // The window is about to close, or the program restarts: the listener
  // stops and pending edits are sent within 8 seconds; what is not sent
  // stays in the journal.
  void closing();
  // Forgets the session in memory only (the settings file keeps it).
  void dropTokenInMemory();

  // --- Account work, GUI thread ---
  // The sign-in dialog; true when it signed in.
  bool login(QWidget* owner);
  // Signs in; the error is the service's refusal, the network's, or the
  // one of an open book of another account.
  raru::Status signIn(const std::string& email, const std::string& password);
  // Asks first when edits wait to be sent; then ends the session.
  void logout(QWidget* owner);
  // Forgets the session: the token goes from memory and from the settings.
  void dropSession();
  // The account's books (a lost session is dropped and given as ErrSession).
  raru::Result<std::vector<::cloud::BookInfo>> books();
  // The replica path of `info`: an existing replica as it is, else made from
  // `bytes` (after an upload) or from a download.
  raru::Result<std::string> replica(const ::cloud::BookInfo& info,
                                    const std::optional<raru::Blob>& bytes = std::nullopt);
  // A new, empty cloud book and its replica path; a lost session is dropped.
  raru::Result<std::string> createBook(const std::string& name);
  // The menu's dialogs.
  void openDialog();
  void newBook();
  void uploadCurrent();

  // --- Synchronisation ---
  // Starts (or restarts) the one-shot timer of the next synchronisation;
  // nothing without an attached book or when signed out. Any thread.
  void syncSoon(std::chrono::milliseconds delay);
  // A synchronisation is scheduled or under way.
  bool syncBusy() const { return syncing_ || (timer_ && timer_->isActive()); }
  // The label's text for `st`; nothing without an attached book.
  void showStatus(const ::cloud::Status& st);

  const std::string& server() const { return server_; }
  const std::string& email() const { return email_; }
  const std::string& clientID() const { return clientID_; }
  // The session token in memory; empty when signed out.
  const std::string& token() const { return token_; }
  const std::filesystem::path& root() const { return root_; }
  bool signedIn() const { return !token_.empty(); }
  ::cloud::Book* book() const { return book_; }
  // The web application's address for the service's address `server`.
  static std::string webAddress(const std::string& server);

  // The status-bar label; the shell creates it and hands it over.
  QLabel* status = nullptr;

 private:
  // A client for one piece of work, with the current session.
  ::cloud::Client client() const;
  ::cloud::Client client(const std::string& base, const std::string& token) const;
  // Runs `work` with a client; on a lost session signs in again and runs it
  // once more, or gives "нужно войти в облако" when that is cancelled.
  raru::Status call(QWidget* owner,
                    const std::function<raru::Status(const ::cloud::Client&)>& work);
  // Signs in first when signed out; false when that was cancelled.
  bool ensureSignedIn(QWidget* owner);
  void saveSession();
  void setStatusText(const QString& text);
  // Runs `fn` on the GUI thread, unless this object is gone by then.
  void post(std::function<void()> fn);
  void startSync();
  void syncEnded(bool sessionLost, const std::string& token);
  void listen();
  void stopListener();
  // Waits for a running synchronisation, giving it up at `until`; with
  // `pump` the GUI thread's queued work runs meanwhile (no user input).
  void waitSync(std::chrono::steady_clock::time_point until, bool pump);
  // The attached book synchronises under this sign-in: its server and
  // account are the signed-in ones.
  bool ours() const;
  QWidget* owner() const;

  App& a_;
  std::string server_;
  std::filesystem::path root_;
  std::string email_;
  std::string token_;
  std::string clientID_;
  ::cloud::Book* book_ = nullptr;
  // The receiver of queued calls and the timers' owner; deleted last.
  std::unique_ptr<QObject> guard_;
  QTimer* timer_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> lastSync_;

  std::stop_source listenStop_;
  std::thread listener_;
  std::stop_source syncStop_;
  std::thread syncer_;
  std::atomic<bool> syncRunning_{false};
  bool syncing_ = false;
  bool again_ = false;
  bool closed_ = false;

  QAction* loginA_ = nullptr;
  QAction* logoutA_ = nullptr;
  QAction* openA_ = nullptr;
  QAction* newA_ = nullptr;
  QAction* uploadA_ = nullptr;
  QAction* syncA_ = nullptr;
  std::vector<QAction*> items_;
};

}  // namespace gui
