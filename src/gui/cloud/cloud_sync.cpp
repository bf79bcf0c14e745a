// cloudUI: the attached cloud book, its status label, the synchronisation
// timer and worker, and the listener.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTime>

#include "gui/app.h"
#include "gui/cloud/cloud_ui.h"
#include "gui/cloud/service.h"
#include "gui/diag.h"
#include "gui/text.h"

namespace gui {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An edit made while the timer runs restarts it: edits at 0, 200 and 400 ms lead to one
// synchronisation, at 700 ms.
constexpr auto kDirtyDelay = 300ms;
constexpr auto kSyncTime = std::chrono::minutes(5);
// One budget for both halves of closing(): if waiting for a running synchronisation takes 3 s, 5 s
// are left to send the rest.
constexpr auto kClosingTime = 8s;
constexpr auto kActivationPause = 30s;

QString pendingText(const char* text, int pending) { return u8(text).arg(pending); }

}  // namespace

// Being signed in is not enough. The server must match character for character, the e-mail apart
// from letter case.
bool cloudUI::ours() const {
  if (!book_ || !signedIn()) return false;
  const ::cloud::Meta m = book_->Meta();
  return m.Server == server_ && cloud::sameEmail(m.Email, email_);
}

void cloudUI::setStatusText(const QString& text) {
  if (status) status->setText(text);
}

void cloudUI::attach(raru::backend* b) {
  auto* book = dynamic_cast<::cloud::Book*>(b);
  if (!book) return;
  book_ = book;
  updateMenu();
  // syncSoon changes to the GUI thread by itself, so it is called directly; the other two
  // callbacks go through post().
  book->OnDirty = [this] { syncSoon(kDirtyDelay); };
  book->OnReplaced = [this] { post([this] { a_.reloadAll(true); }); };
  book->OnStatus = [this](const ::cloud::Status& st) { post([this, st] { showStatus(st); }); };
  showStatus(book->Status());
  if (ours()) {
    listen();
    syncSoon(0ms);
    return;
  }
  const ::cloud::Meta m = book->Meta();
  setStatusText(u8("☁ ") + qs(m.Name) + u8(" — войдите как ") + qs(m.Email) +
                u8(", чтобы синхронизировать"));
}

void cloudUI::showStatus(const ::cloud::Status& st) {
  if (!book_) return;
  // A book that does not synchronise under this sign-in keeps the label
  // that says so: "Нет связи" would name the wrong cause.
  if (ours()) {
    // The first match wins, so a refused session shows before a missing connection, and waiting
    // edits show before any other error. If nothing matches (online, nothing pending, no error,
    // never synchronised), the label keeps its text.
    QString text;
    if (st.Err && ::cloud::IsSession(*st.Err)) {
      text = pendingText("☁ Войдите снова (Облако → Войти) — правок в очереди: %1", st.Pending);
    } else if (!st.Online && st.Pending > 0) {
      text = pendingText("☁ Нет связи — правок в очереди: %1", st.Pending);
    } else if (!st.Online) {
      text = u8("☁ Нет связи");
    } else if (st.Pending > 0) {
      text = pendingText("☁ Отправка… (%1)", st.Pending);
    } else if (st.Err) {
      text = u8("☁ Ошибка: ") + qs(st.Err->Text());
    } else if (st.Synced) {
      const QTime at =
          QDateTime::fromSecsSinceEpoch(
              std::chrono::duration_cast<std::chrono::seconds>(st.Synced->time_since_epoch())
                  .count())
              .toLocalTime()
              .time();
      text = u8("☁ Синхронизировано ") + at.toString(QStringLiteral("HH:mm"));
    }
    if (!text.isEmpty()) setStatusText(text);
  }
  // Tested before TakeFailed, so a closing window leaves the list of refused edits untaken.
  if (closed_) return;  // no box over a closing window
  std::vector<std::string> failed = book_->TakeFailed();
  if (failed.empty()) return;
  std::string msg =
      "Сервер не принял некоторые правки — скорее всего, их записи изменили или удалили на другом "
      "устройстве. Книга обновлена до версии с сервера.\n";
  for (const std::string& f : failed) msg += "\n• " + f;
  errBox(owner(), raru::Error(msg));
}

void cloudUI::syncSoon(std::chrono::milliseconds delay) {
  // A QTimer may be started only from its own thread, and the listener calls this from another.
  // The members below are then read on the GUI thread too.
  if (QThread::currentThread() != guard_->thread()) {
    post([this, delay] { syncSoon(delay); });
    return;
  }
  if (!book_ || !signedIn() || closed_) return;
  debugf("cloud sync in %lld ms", static_cast<long long>(delay.count()));
  timer_->start(delay);
}

void cloudUI::startSync() {
  if (!ours() || closed_) return;
  // Any number of requests during a run collapse into one further run, which syncEnded starts.
  if (syncing_) {
    again_ = true;
    return;
  }
  // Assigning to a std::thread that is still joinable would terminate the program.
  if (syncer_.joinable()) syncer_.join();
  // syncing_ belongs to the GUI thread and lasts until syncEnded or waitSync clears it.
  // syncRunning_ is atomic: the worker clears it once Sync returns, so waitSync can see the end
  // without the queued call.
  syncing_ = true;
  syncRunning_ = true;
  // A stop request cannot be taken back, so each run gets a fresh source.
  syncStop_ = std::stop_source();
  ::cloud::Book* b = book_;
  raru::Context ctx(syncStop_.get_token(), Clock::now() + kSyncTime);
  // The token is copied so that syncEnded can tell whether the refused session is still the
  // current one.
  syncer_ = std::thread([this, b, ctx, token = token_] {
    const Clock::time_point began = Clock::now();
    raru::Status st = b->Sync(ctx);
    const bool lost = !st && ::cloud::IsSession(st.error());
    debugf("cloud sync: %s, %s", durationText(Clock::now() - began).c_str(),
           st ? "ok" : st.error().Text().c_str());
    syncRunning_ = false;
    post([this, lost, token] { syncEnded(lost, token); });
  });
}

void cloudUI::syncEnded(bool sessionLost, const std::string& token) {
  syncing_ = false;
  if (syncer_.joinable()) syncer_.join();
  // A sign-in since that synchronisation started made its refusal stale.
  if (sessionLost && token == token_ && signedIn()) dropSession();
  // startSync checks everything again, so nothing starts if the session was dropped just above.
  if (again_) {
    again_ = false;
    startSync();
  }
}

void cloudUI::waitSync(Clock::time_point until, bool pump) {
  // std::thread has no timed join, hence the polling. A deadline of "now" skips the wait and goes
  // straight to the stop request.
  while (syncer_.joinable() && syncRunning_ && Clock::now() < until) {
    if (pump) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::this_thread::sleep_for(5ms);
  }
  // While pumping, a queued syncEnded may already have joined the thread.
  if (!syncer_.joinable()) return;
  syncStop_.request_stop();
  syncer_.join();
  syncing_ = false;
}

void cloudUI::listen() {
  stopListener();
  if (!book_) return;
  listenStop_ = std::stop_source();
  ::cloud::Book* b = book_;
  // The client is copied here, so a later change of token_ does not reach this thread; signIn
  // calls listen() again instead.
  listener_ = std::thread([this, b, c = client(), stop = listenStop_.get_token()] {
    const int64_t id = b->Meta().Book;
    raru::Status st = ::cloud::Listen(
        c, raru::Context(stop), id,
        [this, b](const ::cloud::Event& e) {
          if (b->Remote(e)) syncSoon(0ms);
        },
        [this](bool online) {
          if (online) syncSoon(0ms);
        });
    if (st || !::cloud::IsSession(st.error())) return;
    // dropSession joins the listener thread, so calling it from here directly would make the
    // thread join itself.
    post([this, token = c.Token] {
      if (token != token_ || !signedIn()) return;
      dropSession();
      const int pending = book_ ? book_->Status().Pending : 0;
      // Set after dropSession, which writes a more general text to the same label.
      setStatusText(pendingText(
          "☁ Сеанс завершён — войдите снова (Облако → Войти); правок в очереди: %1", pending));
    });
  });
}

void cloudUI::stopListener() {
  if (!listener_.joinable()) return;
  listenStop_.request_stop();
  // This cannot deadlock on the GUI thread: the listener only queues calls to it and does not wait
  // for them.
  listener_.join();
}

void cloudUI::activated() {
  const Clock::time_point now = Clock::now();
  if (lastSync_ && now - *lastSync_ <= kActivationPause) return;
  // Tested before lastSync_ is set, so an activation that cannot synchronise does not begin the
  // pause. Activations at 0, 20 and 31 s schedule at 0 and 31 s.
  if (!ours()) return;
  lastSync_ = now;
  syncSoon(0ms);
}

void cloudUI::closing() {
  if (closed_) return;
  // Set first: queued calls run while waitSync pumps, and this flag keeps them from starting a
  // synchronisation or opening an error box.
  closed_ = true;
  stopListener();
  timer_->stop();
  const Clock::time_point until = Clock::now() + kClosingTime;
  waitSync(until, true);
  if (!book_ || !ours() || book_->Status().Pending == 0) return;
  ::cloud::Book* b = book_;
  // Sync is called directly because startSync refuses once closed_ is set; the deadline is the one
  // waitSync has already used part of.
  raru::Context ctx(std::stop_token{}, until);
  // What this does not send stays in the journal for the next start.
  cloud::awayFromGui([b, ctx] { (void)b->Sync(ctx); });
}

}  // namespace gui
