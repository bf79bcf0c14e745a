/*
 * Asks for a date range, then fetches the rates of each day on a worker thread and imports them
 * together on the GUI thread. The worker never touches the object directly: it posts progress and
 * one final result through the event loop, and finished() joins the thread, imports or reports,
 * and schedules the object's deletion. Cancelling only requests a stop, so the same final step
 * also cleans up after a cancel.
 */
#include "gui/dialogs/rate_download.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <chrono>

#include "gui/app.h"
#include "gui/diag.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/text.h"
#include "gui/theme.h"
#include "gui/widgets/form.h"
#include "net/http_client.h"
#include "raru/context.h"
#include "raru/convert.h"
#include "raru/dates.h"

namespace gui {

namespace {

// Covers the whole run, not one request: all the days together share these 120 seconds.
constexpr auto kDeadline = std::chrono::seconds(120);

// Runs `fn` on the GUI thread for as long as `to` lives.
template <class Fn>
void post(QPointer<rateDownload> to, Fn fn) {
  // The queued call runs in the GUI thread's event loop, where `to` is tested right before use. A
  // call still queued when the download is destroyed finds it null and does nothing.
  QMetaObject::invokeMethod(
      qApp,
      [to, fn = std::move(fn)]() mutable {
        if (to) fn(to.data());
      },
      Qt::QueuedConnection);
}

}  // namespace

rateDownload::rateDownload(App& a, QPushButton* button, std::vector<int64_t> days,
                           std::string server)
    : QObject(button), a_(a), button_(button), http_(std::make_unique<net::HttpClient>()) {
  win = new QDialog(a.owner());
  win->setWindowTitle(u8("Загрузка курсов ЦБ РФ"));
  // The destructor deletes the window, so closing must only hide it; progress() and finished()
  // still use `win` and `bar`.
  win->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* v = new QVBoxLayout(win);
  v->addWidget(label(win, u8("Загрузка курсов ЦБ РФ…")));
  bar = new QProgressBar(win);
  bar->setRange(0, static_cast<int>(days.size()));
  bar->setValue(0);
  bar->setMinimumWidth(px(bar, scaled(320)));
  v->addWidget(bar);
  QWidget* row = hbox(win);
  v->addWidget(row);
  spacer(row);
  cancel = gui::button(row, u8("Отмена"), [this] { worker_.request_stop(); });
  // Closing the window is a cancel too; the result still comes back.
  connect(win, &QDialog::rejected, this, [this] { worker_.request_stop(); });
  themeForm(win);
  win->show();

  if (button_) button_->setEnabled(false);
  if (a.sbInfo) a.sbInfo->setText(u8("Загрузка курсов ЦБ РФ…"));

  // The thread gets a guarded pointer and the bare client instead of `this`. The client outlives
  // it because the worker is joined before http_ is destroyed.
  QPointer<rateDownload> self(this);
  net::HttpClient* http = http_.get();
  worker_ = std::jthread([self, http, days = std::move(days),
                          server = std::move(server)](std::stop_token stop) {
    const raru::Context ctx(stop, raru::Clock::now() + kDeadline);
    std::vector<raru::FetchedRate> all;
    // Starts as an empty success. An error on any day replaces it, and the rates gathered so far
    // are then dropped.
    raru::Result<std::vector<raru::FetchedRate>> out = all;
    for (size_t i = 0; i < days.size(); ++i) {
      auto got = raru::FetchCBR(*http, ctx, days[i], server);
      if (!got) {
        out = std::unexpected(got.error());
        break;
      }
      all.insert(all.end(), got->begin(), got->end());
      post(self, [n = static_cast<int>(i + 1)](rateDownload* d) { d->progress(n); });
    }
    if (out) out = std::move(all);
    post(self, [out = std::move(out)](rateDownload* d) mutable { d->finished(std::move(out)); });
  });
}

// After finished() the thread is already joined and only the window is left to delete. Destroyed
// earlier, this blocks until the worker function returns.
rateDownload::~rateDownload() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
  delete win;
}

void rateDownload::progress(int done) {
  if (bar) bar->setValue(done);
}

void rateDownload::finished(raru::Result<std::vector<raru::FetchedRate>> got) {
  // A stop requested after the last day was fetched still counts as a cancel: nothing is imported
  // and no error is shown.
  const bool cancelled = worker_.get_stop_token().stop_requested();
  worker_.join();
  win->hide();
  if (button_) button_->setEnabled(true);
  if (cancelled || !got) {
    if (a_.sbInfo) a_.sbInfo->clear();
    if (!cancelled) errBox(a_.owner(), got.error());
  } else if (a_.s && a_.d) {
    auto added = a_.s->ImportRates(raru::BaseCurrency(*a_.d), *got);
    // The reload rewrites the status bar, so the count is written after it.
    a_.reloadAll(false);
    if (!added) {
      errBox(a_.owner(), added.error());
    } else if (a_.sbInfo) {
      a_.sbInfo->setText(
          u8("Загружено курсов: %1. Добавляются только валюты, которые уже есть в файле.")
              .arg(*added));
    }
  }
  // Deferred, because this runs inside a call made on the object itself.
  deleteLater();
}

void startRateDownload(App& a, QPushButton* button) {
  if (!a.s || (button && !button->isEnabled())) return;
  const raru::CivilTime now = raru::DateOf(raru::NowNaive());
  form f(a.owner(), u8("Загрузить курсы ЦБ РФ"));
  // On 17 March the form offers 1 March to 17 March.
  dateField* from = f.date(u8("Начиная с:"), raru::FromCivil(now.year, now.month, 1), false);
  dateField* to = f.date(u8("Заканчивая:"), raru::DayStart(raru::NowNaive()), false);
  QComboBox* mode = f.choice(u8("Загружать курсы:"),
                             {u8("на начало каждого месяца (рекомендуется)"),
                              u8("на каждый понедельник"), u8("на каждый день")},
                             0);
  if (!f.run([&]() -> raru::Status {
        if (pickerDay(to) < pickerDay(from)) return raru::Fail("дата окончания раньше даты начала");
        return {};
      })) {
    return;
  }
  // In the order of the drop-down entries; the clamp turns "no entry" (-1) into "month".
  static const char* const kModes[] = {"month", "week", "day"};
  const int m = std::clamp(mode->currentIndex(), 0, 2);
  std::string server = a.settings ? a.settings->get(kCBRServerKey) : std::string();
  if (server.empty()) server = std::string(raru::kCBRServer);
  // Not kept anywhere: it is a child of the button and otherwise deletes itself in finished().
  new rateDownload(a, button, raru::RateDates(pickerDay(from), pickerDay(to), kModes[m]),
                   std::move(server));
}

}  // namespace gui
