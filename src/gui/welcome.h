// welcomeScreen: the start screen, where the user picks where the book
// lives: in the cloud (sign in, then a cloud book) or in a file on this
// computer. App::welcome runs it; `chosen` is the path it closed with.
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>

#include "raru/error.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class App;
class table;

class welcomeScreen : public QDialog {
 public:
  welcomeScreen(App& a, QWidget* owner);

  // The cloud panel: the sign-in part when signed out, else the book list.
  void showCloud();
  // The file panel.
  void showFile();
  // The first step once the dialog runs: the cloud panel for a signed-in
  // user, else the focus on the cloud button.
  void start();

  std::string chosen;

  QLabel* heading = nullptr;
  QPushButton* cloudBtn = nullptr;
  QPushButton* fileBtn = nullptr;
  QWidget* cloudPanel = nullptr;
  QWidget* signPart = nullptr;
  QWidget* bookPart = nullptr;
  QLineEdit* email = nullptr;
  QLineEdit* password = nullptr;
  QPushButton* signInBtn = nullptr;
  QLabel* links = nullptr;
  QLabel* who = nullptr;
  table* books = nullptr;
  QPushButton* openBookBtn = nullptr;
  QLineEdit* newName = nullptr;
  QPushButton* createBtn = nullptr;
  QLabel* message = nullptr;
  QWidget* filePanel = nullptr;
  QPushButton* openFileBtn = nullptr;
  QPushButton* newFileBtn = nullptr;
  // Only when LastFile names a plain book file.
  QPushButton* continueBtn = nullptr;
  QPushButton* closeBtn = nullptr;

 private:
  void buildCloud(QWidget* parent);
  void buildFile(QWidget* parent);
  void loadBooks();
  void signIn();
  void otherAccount();
  void openBook();
  void create();
  void choose(const std::string& path);
  // Chooses the replica `path` names; when there is none, shows why (a lost
  // session back at the sign-in part).
  void chooseReplica(const raru::Result<std::string>& path);
  void setMessage(const QString& text, bool error);
  // The session went during a step: back to the sign-in part.
  void sessionGone();

  App& a_;
};

// True when LastFile may be offered for continuing: an existing file with
// no readable "book.json" beside it (that would make it a cloud replica).
bool plainBookFile(const std::string& path);

}  // namespace gui
