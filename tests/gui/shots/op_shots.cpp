// Pictures of the operation dialog for each kind, of the currencies page
// and of a rate download in progress, for looking at them:
// op_shots OUTDIR light|dark SCALE. Run by scripts/op-shots.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "../modal.h"
#include "gui/app.h"
#include "gui/dialogs/rate_download.h"
#include "gui/main_window.h"
#include "gui/pages/currencies_page.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/translations.h"
#include "gui/widgets/input_style.h"
#include "net/fixture.h"
#include "raru/book.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "shot_env.h"

namespace {

// Set by main to its local environment before the first save().
gui::test::shotEnv* env = nullptr;

void save(QWidget* w, const QString& name) { env->save(w->grab(), name); }

}  // namespace

int main(int argc, char** argv) {
  if (!gui::test::shotArgs(argc, "op_shots OUTDIR light|dark SCALE")) return 2;
  QApplication app(argc, argv);
  gui::test::shotEnv e(argv);
  env = &e;

  const std::string book = e.tmp.filePath("book.qmt").toStdString();
  if (!raru::Create(book)) return 1;
  {
    auto s = raru::Open(book, false);
    if (!s) return 1;
    raru::DataPtr d = (*s)->Current();
    const raru::Id rub = d->Currencies.at(0).ID;
    // The id is kept for the dollar account and the two rates below.
    const raru::Id usd = *(*s)->AddCurrency({"USD", "Доллары США", 2});
    (void)(*s)->AddCurrency({"EUR", "Евро", 2});
    (void)(*s)->AddAccount({"Кошелёк", rub, "1000", "", false, {d->Folders.at(0).ID}});
    (void)(*s)->AddAccount({"Доллары", usd, "100", "", false, {}});
    (void)(*s)->AddRate({"2024-03-01", rub, usd, "91,3336", "1"});
    (void)(*s)->AddRate({"2024-04-01", rub, usd, "92,5", "1"});
    (void)(*s)->Close();
  }
  // The bank never answers, so the download stays in progress.
  fixture::Server bank([](const fixture::Request&) { return fixture::Reply{"", true}; });
  // Points the download at the local server and has to be stored before the window is used. The
  // server is declared before the window, so it outlives it.
  e.settings.put(gui::kCBRServerKey, "http://127.0.0.1:" + std::to_string(bank.port()));

  gui::App a(false, &e.settings);
  a.build();
  if (!a.open(book)) return 1;
  a.show();
  a.mw->resize(1100, 640);
  QApplication::processEvents();

  const char* kinds[] = {"Расход", "Приход", "Перевод", "Фиксация остатка"};
  // Runs parallel to kinds: the same index picks the radio button and the picture's file name.
  const char* names[] = {"op-expense", "op-income", "op-transfer", "op-balance"};
  for (int i = 0; i < 4; ++i) {
    // Only i is copied; the references stay valid because txDialog() below blocks until this
    // callback has closed the dialog.
    gui::test::whenModal([&, i](QDialog* d) {
      gui::test::buttonNamed<QRadioButton>(d, QString::fromUtf8(kinds[i]))->click();
      // The expense picture alone also shows another state, the fourth entry of the list.
      if (i == 0)
        gui::test::rowOf<QComboBox>(d, QString::fromUtf8("Состояние:"))->setCurrentIndex(3);
      QApplication::processEvents();
      // The dialog is resized to fit the kind just chosen, and events run before and after so that
      // the grab shows the settled layout.
      d->adjustSize();
      QApplication::processEvents();
      save(d, names[i]);
      d->reject();
    });
    a.txDialog(nullptr);
  }

  a.tabs->setCurrent(3);
  QApplication::processEvents();
  auto* p = dynamic_cast<gui::currenciesPage*>(a.list.at(3).p);
  if (!p) return 1;
  save(a.mw, "currencies");
  // The form is photographed first; OK then closes it and starts the download.
  gui::test::whenModal([](QDialog* d) {
    save(d, "download-form");
    gui::test::buttonNamed(d, QStringLiteral("OK"))->click();
  });
  p->fetchDialog();
  // Keeps the event loop turning for 300 ms so that the request goes out and the progress window
  // is drawn.
  QTest::qWait(300);
  // The running download is a child of the page. If there is none, the progress picture is skipped
  // and the program goes on.
  if (auto* dl = p->findChild<gui::rateDownload*>()) {
    save(dl->win, "download-progress");
    dl->cancel->click();
  }
  save(a.mw, "currencies-downloading");
  // Gives the cancelled download time to wind down before the store is closed.
  QTest::qWait(300);
  (void)a.s->Close();
  return 0;
}
