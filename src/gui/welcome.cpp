/*
 * Lets the user pick where the book is kept and hands the pick back as a file path. The
 * constructor builds a cloud panel and a file panel, both hidden; start() or one of the two big
 * buttons then shows one of them. Cloud books become a path through chooseReplica(), local files
 * come as a path already, and both end in choose(), which stores it in `chosen` and accepts the
 * dialog. Changes of the session go back through showCloud(), which asks the service anew whether
 * to show the sign-in fields or the book list.
 */
#include "gui/welcome.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <any>

#include "gui/app.h"
#include "gui/cloud/cloud_ui.h"
#include "gui/cloud/service.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/table.h"

namespace gui {

namespace {

// Changes a copy of the widget's palette and sets it back, so the other colour roles stay as they
// were. WindowText is the role a label draws its text with.
void setInk(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

// A large button of several lines; the toolkit's push button draws "\n".
QPushButton* bigButton(QWidget* parent, const char* text, std::function<void()> onClick) {
  QPushButton* b = button(parent, u8(text), std::move(onClick));
  // At the default scale of 150 this gives 150 × 260 / 100 = 390 wide and 150 × 84 / 100 = 126
  // high. The height is fixed, so a longer text needs a larger number here.
  b->setMinimumWidth(scaled(260));
  b->setFixedHeight(scaled(84));
  return b;
}

// The dark palette's default link blue is too dark to read on `plane`.
QLabel* linkLabel(QWidget* parent, const QString& html) {
  QLabel* l = label(parent, html);
  l->setTextFormat(Qt::RichText);
  QPalette p = l->palette();
  p.setColor(QPalette::Link, currentPalette().accent);
  l->setPalette(p);
  return l;
}

}  // namespace

// True for an existing regular file whose folder has no book.json that can be opened for reading.
// For "/a/x.qmt" the file tested is "/a/book.json": if it opens, the result is false. An empty
// path, a missing file and a folder give false too.
bool plainBookFile(const std::string& path) {
  if (path.empty()) return false;
  QFileInfo info(QString::fromStdString(path));
  if (!info.isFile()) return false;
  QFile manifest(info.absoluteDir().filePath(QStringLiteral("book.json")));
  return !manifest.open(QIODevice::ReadOnly);
}

// Needs `a.cloud` to be set, since buildCloud() reads the e-mail from it. No books are listed
// here; that waits until showCloud() runs.
welcomeScreen::welcomeScreen(App& a, QWidget* owner) : QDialog(owner), a_(a) {
  setWindowTitle(QStringLiteral("Skyfold"));
  setModal(true);
  setSizeGripEnabled(true);
  setMinimumSize(scaled(640), scaled(520));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(scaled(18), scaled(14), scaled(18), scaled(14));
  v->setSpacing(scaled(10));

  heading = label(this, u8("Добро пожаловать в Skyfold"));
  QLabel* intro =
      label(this, u8("Где будут храниться ваши данные? Это можно поменять в любой момент: Файл → "
                     "Начальный экран."));
  intro->setWordWrap(true);
  setInk(intro, currentPalette().muted);

  QWidget* choice = hbox(this);
  static_cast<QBoxLayout*>(choice->layout())->setSpacing(scaled(12));
  cloudBtn = bigButton(choice,
                       "☁   Облако Skyfold\nОдни данные в веб-версии, на Windows и Android;\n"
                       "изменения сразу видны на всех устройствах",
                       [this] { showCloud(); });
  fileBtn = bigButton(
      choice,
      "🗎   Файл на этом компьютере\nФормат Quillmerton (.qmt), "
      "работает "
      "без "
      "интернета;\nоткрывает файлы оригинальной программы",
      [this] { showFile(); });

  buildCloud(this);
  buildFile(this);

  QWidget* bottom = hbox(this);
  spacer(bottom);
  // Closing rejects the dialog and leaves `chosen` untouched.
  closeBtn = button(bottom, u8("Закрыть"), [this] { reject(); });

  // Names for driving the screen from outside (accessibility, end-to-end runs).
  setObjectName(QStringLiteral("welcome"));
  // The array copies the pointers as they are now, so it has to come after buildCloud() and
  // buildFile(), which create most of these widgets.
  const std::pair<QObject*, const char*> names[] = {{cloudBtn, "welcomeCloud"},
                                                    {fileBtn, "welcomeFile"},
                                                    {cloudPanel, "welcomeCloudPanel"},
                                                    {signPart, "welcomeSignPart"},
                                                    {email, "welcomeEmail"},
                                                    {password, "welcomePassword"},
                                                    {signInBtn, "welcomeSignIn"},
                                                    {bookPart, "welcomeBookPart"},
                                                    {who, "welcomeWho"},
                                                    {books->tv, "welcomeBooks"},
                                                    {openBookBtn, "welcomeOpenBook"},
                                                    {newName, "welcomeNewName"},
                                                    {createBtn, "welcomeCreate"},
                                                    {message, "welcomeMessage"},
                                                    {filePanel, "welcomeFilePanel"},
                                                    {openFileBtn, "welcomeOpenFile"},
                                                    {newFileBtn, "welcomeNewFile"},
                                                    {continueBtn, "welcomeContinue"},
                                                    {closeBtn, "welcomeClose"}};
  for (const auto& [w, name] : names) {
    // `continueBtn` is null when buildFile() had no last file to offer.
    if (w) w->setObjectName(QString::fromLatin1(name));
  }
}

// Builds both states of the cloud panel, `signPart` and `bookPart`, at once. showCloud() later
// shows one and hides the other, so typed text and table rows outlive a switch.
void welcomeScreen::buildCloud(QWidget* parent) {
  cloudPanel = vbox(parent);
  grow(parent, cloudPanel);
  cloudPanel->hide();

  signPart = new QWidget(cloudPanel);
  cloudPanel->layout()->addWidget(signPart);
  auto* g = new QGridLayout(signPart);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(scaled(6));
  g->setColumnStretch(1, 1);
  QLabel* invite = label(signPart, u8("Войдите в аккаунт Skyfold. Нет аккаунта — "
                                      "зарегистрируйтесь на сайте, это бесплатно."));
  invite->setWordWrap(true);
  // Row 0, spanning both columns; the labels below use column 0 and the fields column 1, which
  // takes the spare width.
  g->addWidget(invite, 0, 0, 1, 2);
  g->addWidget(label(signPart, u8("Эл. почта:")), 1, 0);
  email = lineEdit(signPart, QString::fromStdString(a_.cloud->email()));
  g->addWidget(email, 1, 1);
  g->addWidget(label(signPart, u8("Пароль:")), 2, 0);
  password = lineEdit(signPart, {});
  password->setEchoMode(QLineEdit::Password);
  g->addWidget(password, 2, 1);
  QWidget* row = hbox(signPart);
  g->addWidget(row, 3, 1);
  signInBtn = button(row, u8("Войти"), [this] { signIn(); });
  links =
      linkLabel(row, u8("<a href=\"reg\">Регистрация на сайте</a>&nbsp;&nbsp;&nbsp;·&nbsp;&nbsp;"
                        "&nbsp;<a href=\"forgot\">Забыли пароль?</a>"));
  // The hrefs are mere tokens, not addresses, so the click is handled here and the address is made
  // from the service's server.
  connect(links, &QLabel::linkActivated, this, [this](const QString&) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(a_.cloud->server() + "/")));
  });
  spacer(row);

  bookPart = vbox(cloudPanel);
  grow(cloudPanel, bookPart);
  QWidget* top = hbox(bookPart);
  who = label(top, {});
  spacer(top);
  QLabel* other = linkLabel(top, u8("<a href=\"other\">Войти в другой аккаунт</a>"));
  connect(other, &QLabel::linkActivated, this, [this](const QString&) { otherAccount(); });
  books = table::newTable(
      bookPart, {{u8("Книга"), 300}, {u8("Изменена"), 140}, {u8("Размер"), 90, true}}, false);
  books->tv->setMinimumHeight(scaled(150));
  // The index is ignored because openBook() reads the table's current row, just as it does for the
  // button.
  connect(books->tv, &QAbstractItemView::activated, this,
          [this](const QModelIndex&) { openBook(); });
  QWidget* act = hbox(bookPart);
  openBookBtn = button(act, u8("Открыть книгу"), [this] { openBook(); });
  spacer(act);
  label(act, u8("Новая книга:"));
  newName = lineEdit(act, u8("Домашний бюджет"));
  newName->setMinimumWidth(scaled(200));
  createBtn = button(act, u8("Создать"), [this] { create(); });

  // The message belongs to the panel itself, not to one of its two parts, so it stays readable
  // when a lost session swaps the book list for the sign-in fields.
  message = label(cloudPanel, {});
  message->setWordWrap(true);
  setInk(message, currentPalette().neg);
}

void welcomeScreen::buildFile(QWidget* parent) {
  filePanel = vbox(parent);
  grow(parent, filePanel);
  filePanel->hide();
  label(filePanel, u8("Данные хранятся в файле .qmt на этом компьютере (или в папке Dropbox, на "
                      "флешке…).\nПозже его можно перенести в облако: Облако → Загрузить "
                      "текущий файл."))
      ->setWordWrap(true);
  QWidget* row = hbox(filePanel);
  openFileBtn = button(row, u8("Открыть файл…"), [this] { choose(a_.askPath()); });
  newFileBtn = button(row, u8("Создать новый файл…"), [this] { choose(a_.askNewPath()); });
  spacer(row);
  // Settings may be absent; the empty path that results fails plainBookFile(), and no continue
  // button is made.
  std::string last = a_.settings ? a_.settings->get("LastFile") : std::string();
  if (plainBookFile(last)) {
    QWidget* cont = hbox(filePanel);
    // The lambda holds its own copy of `last`, as the local string is gone by the time of the
    // click.
    continueBtn =
        button(cont, u8("Продолжить: ") + QFileInfo(QString::fromStdString(last)).fileName(),
               [this, last] { choose(last); });
    spacer(cont);
  }
  spacer(filePanel);
}

// Someone already signed in goes straight to the book list. Otherwise both panels stay hidden
// until a big button is pressed.
void welcomeScreen::start() {
  if (a_.cloud->signedIn()) {
    showCloud();
  } else {
    cloudBtn->setFocus();
  }
}

void welcomeScreen::showCloud() {
  // The gui:: is needed: inside a member function the plain name would find QWidget's own
  // setVisible(bool) and not the free function.
  gui::setVisible(filePanel, false);
  gui::setVisible(cloudPanel, true);
  // Clears the old message on every call, so a caller that wants to show an error has to set it
  // after showCloud() returns.
  setMessage({}, true);
  bool in = a_.cloud->signedIn();
  gui::setVisible(signPart, !in);
  gui::setVisible(bookPart, in);
  if (!in) {
    signInBtn->setDefault(true);
    (email->text().isEmpty() ? email : password)->setFocus();
    return;
  }
  who->setText(u8("Вы вошли как ") + QString::fromStdString(a_.cloud->email()));
  // When the session has expired, this call re-enters showCloud() through sessionGone(). The inner
  // call has by then set up the sign-in fields and their focus, which the lines below must not
  // override.
  loadBooks();
  if (!a_.cloud->signedIn()) return;  // the session went while listing
  openBookBtn->setDefault(true);
  books->tv->setFocus();
}

void welcomeScreen::showFile() {
  gui::setVisible(cloudPanel, false);
  gui::setVisible(filePanel, true);
  openFileBtn->setDefault(true);
  openFileBtn->setFocus();
}

void welcomeScreen::loadBooks() {
  auto listed = a_.cloud->books();
  // The leading :: picks the global namespace; inside gui a plain cloud:: would be looked up in
  // gui first.
  if (!listed && ::cloud::IsSession(listed.error())) {
    // Must come before setMessage(), because sessionGone() runs showCloud(), which wipes the
    // message.
    sessionGone();
    setMessage(QString::fromStdString(listed.error().Text()), true);
    return;
  }
  // After any other failure the rows stay empty, so the table is cleared and the open button
  // disabled, and the error is shown below.
  std::vector<trow> rows;
  if (listed) {
    for (const ::cloud::BookInfo& b : *listed) {
      trow r;
      r.cells = {QString::fromStdString(b.Name), cloud::changedText(::cloud::UpdatedTime(b)),
                 cloud::sizeText(b.Size)};
      r.key = QString::number(b.ID);
      // The row carries the whole BookInfo in a std::any; openBook() must cast to exactly this
      // type or std::bad_any_cast is thrown.
      r.data = b;
      rows.push_back(std::move(r));
    }
  }
  bool any = !rows.empty();
  books->set(std::move(rows));
  // The first row is picked only when set() left no current row, so an existing choice is kept.
  if (any && books->currentIndex() < 0) books->tv->setCurrentIndex(books->m->index(0, 0));
  openBookBtn->setEnabled(any);
  if (!listed) {
    setMessage(QString::fromStdString(listed.error().Text()), true);
  } else if (!any) {
    setMessage(u8("В облаке пока нет книг — создайте первую."), false);
  } else {
    setMessage({}, true);
  }
}

void welcomeScreen::signIn() {
  raru::Status st = a_.cloud->signIn(email->text().toStdString(), password->text().toStdString());
  if (!st) {
    setMessage(QString::fromStdString(st.error().Text()), true);
    return;
  }
  // The password is wiped once it has worked; after a failed attempt it stays in the field for
  // correction.
  password->clear();
  showCloud();
}

void welcomeScreen::otherAccount() {
  // showCloud() asks for the session state again, so the panel fits whatever logout() leaves
  // behind.
  a_.cloud->logout(this);
  showCloud();
}

void welcomeScreen::openBook() {
  const trow* r = books->currentRow();
  if (!r) return;
  chooseReplica(a_.cloud->replica(std::any_cast<const ::cloud::BookInfo&>(r->data)));
}

void welcomeScreen::create() {
  // A name of blanks alone trims to empty and is turned down before the service is called.
  QString name = newName->text().trimmed();
  if (name.isEmpty()) {
    setMessage(u8("укажите название книги"), true);
    return;
  }
  chooseReplica(a_.cloud->createBook(name.toStdString()));
}

// Shared end of opening and creating. On failure the dialog stays open with the error; a lost
// session also brings back the sign-in fields, again before the message is set.
void welcomeScreen::chooseReplica(const raru::Result<std::string>& path) {
  if (!path) {
    if (::cloud::IsSession(path.error())) sessionGone();
    setMessage(QString::fromStdString(path.error().Text()), true);
    return;
  }
  choose(*path);
}

// Relies on dropSession() making signedIn() false: otherwise showCloud() would list the books
// again and could come back here without end.
void welcomeScreen::sessionGone() {
  a_.cloud->dropSession();
  showCloud();
}

// An empty path means nothing was picked, and the screen stays open. `chosen` is set before
// accept() so that it is ready for whatever reacts to the dialog's end.
void welcomeScreen::choose(const std::string& path) {
  if (path.empty()) return;
  chosen = path;
  accept();
}

void welcomeScreen::setMessage(const QString& text, bool error) {
  message->setText(text);
  // The colour is set on each call, since the same label shows errors and plain hints in turn.
  setInk(message, error ? currentPalette().neg : currentPalette().ink);
}

}  // namespace gui
