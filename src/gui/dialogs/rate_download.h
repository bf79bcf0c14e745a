// The download of the central bank's rates: the form that asks for the
// days, then a progress window while a thread of its own asks the bank for
// each day. The rates come back to the GUI thread and are imported there in
// one ImportRates, so a failure or a cancel imports nothing. The bank's
// address is the setting "CBRServer" (the bank's own address when unset).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raru/cbr.h"
#include "raru/error.h"

class QLabel;
class QProgressBar;

namespace net {
class HttpClient;
}

namespace gui {

class App;

// The setting naming the bank's server (scheme, host and optional port).
inline constexpr const char* kCBRServerKey = "CBRServer";

// One running download and its progress window. It deletes itself once its
// result has been handled; destroying it earlier stops the thread and waits
// for it, and then nothing is imported.
class rateDownload : public QObject {
  Q_OBJECT

 public:
  rateDownload(App& a, QPushButton* button, std::vector<int64_t> days, std::string server);
  ~rateDownload() override;

  QDialog* win = nullptr;
  QProgressBar* bar = nullptr;
  QPushButton* cancel = nullptr;

 private:
  void progress(int done);
  void finished(raru::Result<std::vector<raru::FetchedRate>> got);

  App& a_;
  QPointer<QPushButton> button_;
  std::unique_ptr<net::HttpClient> http_;
  std::jthread worker_;  // last: stopped and joined before the client goes
};

// Asks for the days and starts the download; nothing when cancelled or
// while `button` is disabled (a download already runs).
void startRateDownload(App& a, QPushButton* button);

}  // namespace gui
