// cloudUI: settings, session, menu and the sign-in and sign-out steps.
#include "gui/cloud/cloud_ui.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QThread>
#include <QUrl>

#include "gui/app.h"
#include "gui/cloud/service.h"
#include "gui/cloud/token_store.h"
#include "gui/dialogs/confirm.h"
#include "gui/menus.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/text.h"
#include "gui/widgets/form.h"

namespace gui {

namespace {

constexpr const char* kUserAgent = "Skyfold-Windows/1.0";
constexpr auto kSignInTime = std::chrono::seconds(30);
constexpr auto kLogoutTime = std::chrono::seconds(10);

void openAddress(const std::string& address) { QDesktopServices::openUrl(QUrl(qs(address))); }

}  // namespace

// Without a settings store the default server and a client ID for this run are used, root_ stays
// empty and the user starts signed out.
cloudUI::cloudUI(App& a) : a_(a), guard_(std::make_unique<QObject>()) {
  // guard_ owns the timer and is also the receiver of the calls that post() queues.
  timer_ = new QTimer(guard_.get());
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, guard_.get(), [this] { startSync(); });
  settingsStore* st = a_.settings;
  if (st) {
    server_ = st->get("CloudURL");
    email_ = st->get("CloudEmail");
    // email_ has to be read before this, because the secret store finds the token by e-mail. If
    // the token cannot be recovered, token_ stays empty, which means signed out.
    if (std::string kept = st->get("CloudToken"); !kept.empty()) {
      token_ = cloud::unprotectToken(qs(email_), qs(kept)).toStdString();
    }
    clientID_ = st->get("CloudClientID");
    root_ = std::filesystem::path(st->path()).parent_path() / "cloud";
  }
  while (!server_.empty() && server_.back() == '/') server_.pop_back();
  // Tested after the slashes are stripped, so a setting made only of slashes also falls back to
  // the default.
  if (server_.empty()) server_ = ::cloud::kDefaultBase;
  if (clientID_.empty()) {
    clientID_ = ::cloud::NewClientID();
    if (st) st->put("CloudClientID", clientID_);
  }
}

cloudUI::~cloudUI() {
  // Both threads use book_ and this object, so they end before the callbacks are cleared. The wait
  // has a deadline already reached and no pumping: a running synchronisation is told to stop at
  // once, and no queued work runs during destruction. An attached book must still exist here, and
  // its callbacks are cleared because they capture this.
  stopListener();
  waitSync(std::chrono::steady_clock::now(), false);
  if (book_) {
    book_->OnDirty = nullptr;
    book_->OnReplaced = nullptr;
    book_->OnStatus = nullptr;
  }
}

::cloud::Client cloudUI::client() const { return client(server_, token_); }

::cloud::Client cloudUI::client(const std::string& base, const std::string& token) const {
  ::cloud::Client c = ::cloud::New(base, token, clientID_);
  c.UserAgent = kUserAgent;
  return c;
}

std::string cloudUI::webAddress(const std::string& server) {
  const std::string https = "https://";
  // A host becomes app.host. A name that already begins with "app." and an address without the
  // https scheme come back unchanged.
  if (server.starts_with(https) && !server.starts_with(https + "app.")) {
    return https + "app." + server.substr(https.size());
  }
  return server;
}

QWidget* cloudUI::owner() const { return a_.owner(); }

// guard_ lives on the thread that built this object, so fn runs there whichever thread posts it.
void cloudUI::post(std::function<void()> fn) {
  QObject* g = guard_.get();
  // Always queued: a callback of the book may come from inside a change the
  // GUI thread is making, and must not reload or open a box in its midst.
  QPointer<QObject> alive(g);
  QMetaObject::invokeMethod(
      g,
      [alive, fn = std::move(fn)] {
        if (alive) fn();
      },
      Qt::QueuedConnection);
}

std::vector<QAction*> cloudUI::menu(QObject* parent) {
  // Later calls return the same actions and ignore their parent argument.
  if (!items_.empty()) return items_;
  loginA_ = action(parent, "&Войти…", 0, {}, [this] { login(owner()); });
  logoutA_ = action(parent, "Вы&йти", 0, {}, [this] { logout(owner()); });
  openA_ = action(parent, "&Открыть книгу из облака…", 0, {}, [this] { openDialog(); });
  newA_ = action(parent, "&Новая книга в облаке…", 0, {}, [this] { newBook(); });
  uploadA_ =
      action(parent, "&Загрузить текущий файл в облако…", 0, {}, [this] { uploadCurrent(); });
  syncA_ = action(parent, "&Синхронизировать сейчас", Qt::Key_F6, {},
                  [this] { syncSoon(std::chrono::milliseconds(0)); });
  QAction* web =
      action(parent, "Веб-версия Skyfold", 0, {}, [this] { openAddress(webAddress(server_)); });
  QAction* site = action(parent, "Сайт Skyfold", 0, {}, [this] { openAddress(server_); });
  const std::pair<QAction*, const char*> names[] = {
      {loginA_, "cloudLogin"}, {logoutA_, "cloudLogout"}, {openA_, "cloudOpen"},
      {newA_, "cloudNew"},     {uploadA_, "cloudUpload"}, {syncA_, "cloudSync"},
      {web, "cloudWeb"},       {site, "cloudSite"}};
  for (const auto& [act, name] : names) act->setObjectName(QString::fromLatin1(name));
  items_ = {loginA_,  logoutA_, separator(parent), openA_, newA_,
            uploadA_, syncA_,   separator(parent), web,    site};
  updateMenu();
  return items_;
}

void cloudUI::updateMenu() {
  // attach, signIn and dropSession may come before the menu is built, when the action pointers are
  // still null.
  if (items_.empty()) return;
  const bool in = signedIn();
  loginA_->setVisible(!in);
  logoutA_->setVisible(in);
  logoutA_->setText(in ? u8("Вы&йти (") + qs(email_) + u8(")") : u8("Вы&йти"));
  openA_->setEnabled(in);
  newA_->setEnabled(in);
  uploadA_->setEnabled(in && a_.s && !book_);
  syncA_->setEnabled(book_ != nullptr);
}

// Unlike dropSession, this leaves the kept secret, the listener and the menu as they are.
void cloudUI::dropTokenInMemory() { token_.clear(); }

void cloudUI::saveSession() {
  settingsStore* st = a_.settings;
  if (!st) return;
  st->put("CloudEmail", email_);
  // protectToken may give an empty text; the session then lasts only as long as token_ does.
  st->put("CloudToken", cloud::protectToken(qs(email_), qs(token_)).toStdString());
  (void)st->save();
}

bool cloudUI::login(QWidget* owner) {
  form f(owner, u8("Вход в облако Skyfold"));
  f.dlg->setObjectName(QStringLiteral("cloudSignIn"));
  QLineEdit* mail = f.text(u8("Эл. почта:"), qs(email_));
  mail->setObjectName(QStringLiteral("cloudSignInEmail"));
  QLineEdit* pass = f.text(u8("Пароль:"), {});
  pass->setObjectName(QStringLiteral("cloudSignInPassword"));
  pass->setEchoMode(QLineEdit::Password);
  QLabel* links = label(f.grid, u8("Нет аккаунта? <a href=\"reg\">Зарегистрируйтесь на сайте</a> · "
                                   "<a href=\"forgot\">Забыли пароль?</a>"));
  links->setObjectName(QStringLiteral("cloudSignInLinks"));
  links->setTextFormat(Qt::RichText);
  links->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  {  // the accent, as on the welcome screen: the toolkit's blue is dim on dark
    QPalette p = links->palette();
    p.setColor(QPalette::Link, currentPalette().accent);
    links->setPalette(p);
  }
  QObject::connect(links, &QLabel::linkActivated, links,
                   [this](const QString&) { openAddress(server_ + "/"); });
  f.add(QString(), links);
  if (!email_.empty()) f.first = pass;
  // The dialog only collects the input. signIn changes the session, and only on success, so a
  // cancelled or refused attempt leaves the previous one in place.
  bool ok = f.run([&] { return signIn(mail->text().toStdString(), pass->text().toStdString()); });
  return ok;
}

raru::Status cloudUI::signIn(const std::string& email, const std::string& password) {
  // Only the e-mail is trimmed; the password goes out exactly as typed.
  const std::string trimmed = qs(email).trimmed().toStdString();
  ::cloud::Client c = client(server_, "");
  auto got = cloud::awayFromGui(
      [&] { return c.Login(raru::Context::Timeout(kSignInTime), trimmed, password); });
  if (!got) return std::unexpected(got.error());
  // The comparison uses the account e-mail that Login returned, not the typed one. On a mismatch
  // the session just opened is ended again, and a failed Logout does not change the answer. No
  // member has been touched up to here.
  if (book_) {
    const std::string bookEmail = book_->Meta().Email;
    if (!cloud::sameEmail(bookEmail, *got)) {
      cloud::awayFromGui([&] { (void)c.Logout(raru::Context::Timeout(kLogoutTime)); });
      return raru::Fail("открыта книга аккаунта " + bookEmail +
                        " — войдите в него или откройте другую книгу");
    }
  }
  // email_ is set before saveSession, which protects the token under that e-mail.
  email_ = *got;
  token_ = c.Token;
  saveSession();
  updateMenu();
  if (book_) {
    // The book needs the new client before the synchronisation is scheduled, or that run would not
    // use the new session.
    book_->SetClient(client());
    listen();
    syncSoon(std::chrono::milliseconds(0));
  }
  return {};
}

void cloudUI::logout(QWidget* owner) {
  // Only unsent edits bring up the question; declining it leaves the session untouched.
  if (book_ && book_->Status().Pending > 0 &&
      !confirm(owner, u8("Есть правки, ещё не отправленные в облако. Они останутся на этом "
                         "компьютере и уйдут после следующего входа. Выйти?"))) {
    return;
  }
  ::cloud::Client c = client();
  // The client holds its own copy of the token, taken before dropSession clears it. The result is
  // ignored, so the local session ends even when the service cannot be reached.
  cloud::awayFromGui([&] { (void)c.Logout(raru::Context::Timeout(kLogoutTime)); });
  dropSession();
}

void cloudUI::dropSession() {
  // The secret store may take seconds to answer, so it is asked only if there is a token to
  // forget. The settings are checked too, because dropTokenInMemory may have emptied token_ alone.
  // email_ is kept and fills in the next sign-in dialog.
  if (!token_.empty() || (a_.settings && !a_.settings->get("CloudToken").empty())) {
    cloud::forgetToken(qs(email_));
  }
  token_.clear();
  if (a_.settings && a_.settings->put("CloudToken", "")) (void)a_.settings->save();
  // This joins the listener thread, so dropSession must run on the GUI thread and never on the
  // listener's own.
  stopListener();
  updateMenu();
  if (book_) setStatusText(u8("☁ Войдите, чтобы синхронизировать (Облако → Войти)"));
}

bool cloudUI::ensureSignedIn(QWidget* owner) { return signedIn() || login(owner); }

raru::Status cloudUI::call(QWidget* owner,
                           const std::function<raru::Status(const ::cloud::Client&)>& work) {
  ::cloud::Client c = client();
  // work can run twice, so whatever it captures must bear a repeat. Only a lost session leads to
  // the second run; other errors return at once, and the second result is final.
  raru::Status st = cloud::awayFromGui([&] { return work(c); });
  if (st || !::cloud::IsSession(st.error())) return st;
  dropSession();
  if (!login(owner)) return raru::Fail("нужно войти в облако");
  // The first client still carries the refused token; login has set a new one.
  c = client();
  return cloud::awayFromGui([&] { return work(c); });
}

}  // namespace gui
