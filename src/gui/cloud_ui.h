// cloudUI: the desktop side of the cloud service as the shell sees it: the
// menu "О&блако", the status-bar label and the hooks the shell calls.
//
// This is the placeholder the shell runs with until the cloud client is
// wired in: every menu item is present and disabled, no path is a replica,
// and the hooks do nothing. GUI thread only.
#pragma once

#include <QAction>
#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "raru/backend.h"
#include "raru/error.h"

namespace gui {

class App;

class cloudUI {
 public:
  // Reads the cloud settings of the app's settings store.
  explicit cloudUI(App& a);

  // The items of the menu "О&блако" (separators included), made on the first
  // call; the actions are owned by `parent`.
  std::vector<QAction*> menu(QObject* parent);
  // A cloud book for a replica path; nullptr for a plain book file.
  raru::Result<std::unique_ptr<raru::backend>> openBook(const std::string& path, bool readOnly);
  // Connects an opened cloud book to the interface.
  void attach(raru::backend* book);
  // Recomputes the menu states.
  void updateMenu();
  // The main window was activated.
  void activated();
  // The window is about to close, or the program restarts.
  void closing();
  // Forgets the session token in memory only (the settings file keeps it).
  void dropTokenInMemory();

  // The service's address ("CloudURL" without trailing "/", or the default).
  const std::string& server() const { return server_; }
  const std::string& email() const { return email_; }
  const std::string& token() const { return token_; }
  bool signedIn() const { return !token_.empty(); }
  // A new session: the e-mail goes into the settings, the token stays in
  // memory, since no protected store for it is connected yet.
  void setSession(const std::string& email, const std::string& token);
  // Sign-out: the token goes from memory and from the settings.
  void signOut();

  // The status-bar label; the shell creates it and hands it over.
  QLabel* status = nullptr;

 private:
  App& a_;
  std::vector<QAction*> items_;
  std::string server_;
  std::string email_;
  std::string token_;
};

}  // namespace gui
