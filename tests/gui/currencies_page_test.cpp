// The currencies page on a real book: its tables, the currency and rate
// dialogs with their refusals, and the rate download against a local
// stand-in for the bank that answers in windows-1251.
#include "gui/pages/currencies_page.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <mutex>

#include "gui/dialogs/rate_download.h"
#include "gui/text.h"
#include "gui/widgets/table.h"
#include "modal.h"
#include "net/fixture.h"
#include "raru/cbr_sample.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "shell_fixture.h"

namespace gui {
namespace {

using test::buttonNamed;
using test::typeText;

// Fills the fixture's book through a store of its own and then starts the shell on it. `p` and the
// currency IDs are set by startPage, so each test calls it first.
class currenciesTest : public test::shellFixture {
 protected:
  void startPage() {
    {
      auto opened = raru::Open(book, false);
      ASSERT_TRUE(opened) << opened.error().Text();
      raru::Store& s = **opened;
      // A new book already holds the rouble as its first currency; the other two are added here.
      rub = s.Current()->Currencies.at(0).ID;
      usd = *s.AddCurrency({"USD", "Доллары США", 2});
      jpy = *s.AddCurrency({"JPY", "Иены", 0});
      // The older rate is added first, so the newest-first order in the table comes from the page.
      // The last value is the number of units: 100 yen cost 60.5 roubles.
      ASSERT_TRUE(s.AddRate({"2024-01-10", rub, jpy, "60,5", "100"}));
      ASSERT_TRUE(s.AddRate({"2024-02-10", rub, usd, "90,5", "1"}));
      // The store is closed before start() opens the same file in the shell.
      ASSERT_TRUE(s.Close());
    }
    start();
    app->tabs->setCurrent(3);
    QApplication::processEvents();
    p = dynamic_cast<currenciesPage*>(app->list.at(3).p);
    ASSERT_NE(p, nullptr);
  }

  QStringList rateTexts() const {
    QStringList out;
    for (int r = 0; r < p->rates->m->rowCount(); ++r) {
      out << p->rates->m->cell(r, 0) + " " + p->rates->m->cell(r, 1);
    }
    return out;
  }
  size_t rateCount() const { return app->d->Rates.size(); }

  // Fills the download form and presses OK; then `after` runs.
  void download(QDate from, QDate to, int mode, std::function<void()> after = {}) {
    // The step copies what it needs and runs while fetchDialog below is waiting for the form.
    // `after` is called before fetchDialog returns, in time to arm a step for the next dialog.
    test::whenModal([=](QDialog* d) {
      test::rowOf<QDateEdit>(d, u8("Начиная с:"))->setDate(from);
      test::rowOf<QDateEdit>(d, u8("Заканчивая:"))->setDate(to);
      test::rowOf<QComboBox>(d, u8("Загружать курсы:"))->setCurrentIndex(mode);
      buttonNamed(d, QStringLiteral("OK"))->click();
      if (after) after();
    });
    p->fetchDialog();
  }
  // Runs events until the download's result has been handled.
  bool waitDone() {
    // The button is disabled while a download runs, so its return marks the end. The loop gives up
    // after 4000 rounds of 5 ms, about 20 s.
    for (int i = 0; i < 4000 && !p->fetch->isEnabled(); ++i) QTest::qWait(5);
    QApplication::processEvents();
    // Deferred deletions are sent by hand, because a download window that is only marked for
    // deletion would still be found by findChild.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The download is gone with its result handled.
    return p->fetch->isEnabled() && !p->findChild<rateDownload*>();
  }
  // Has to be called before download(), so that the requests go to the local server.
  void pointAt(const fixture::Server& srv) {
    settings->put(kCBRServerKey, "http://127.0.0.1:" + std::to_string(srv.port()));
  }

  currenciesPage* p = nullptr;
  raru::Id rub = 0, usd = 0, jpy = 0;
};

TEST_F(currenciesTest, TablesDialogsAndTheirRefusals) {
  startPage();
  ASSERT_EQ(p->curs->m->rows().size(), 3u);
  EXPECT_EQ(p->curs->m->cells(1), (QStringList{"USD", u8("Доллары США"), "2"}));
  EXPECT_EQ(rateTexts(),
            (QStringList{"10.02.2024 1 USD = 90.5 RUB", "10.01.2024 100 JPY = 60.5 RUB"}));

  // A code that exists is refused in the dialog, which stays open.
  test::whenModal([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), u8("Добавить валюту"));
    typeText(test::rowOf<QLineEdit>(d, u8("Название валюты:")), u8("Евро"));
    typeText(test::rowOf<QLineEdit>(d, u8("Обозначение:")), "USD");
    buttonNamed(d, QStringLiteral("OK"))->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->findChild<QLabel*>("formError")->text(),
              u8("валюта с таким обозначением уже существует"));
    auto* code = test::rowOf<QLineEdit>(d, u8("Обозначение:"));
    // typeText adds to what the field holds, so the refused code is cleared first.
    code->clear();
    typeText(code, "EUR");
    buttonNamed(d, QStringLiteral("OK"))->click();
    EXPECT_FALSE(d->isVisible());
  });
  p->editCurrency(nullptr);
  // Three currencies and one more: the refused attempt has left nothing behind.
  ASSERT_EQ(app->d->Currencies.size(), 4u);
  EXPECT_EQ(app->d->Currencies.back().Code, "EUR");
  // The test never fills in the precision, so 2 is what the dialog offers by itself.
  EXPECT_EQ(app->d->Currencies.back().Precision, 2);

  // A new rate starts on the first and second currencies; equal currencies
  // and a zero value are refused.
  test::whenModal([&](QDialog* d) {
    auto* priced = test::rowOf<QComboBox>(d, u8("Единицы валюты:"));
    auto* in = test::rowOf<QComboBox>(d, u8("Стоят в валюте:"));
    EXPECT_EQ(priced->currentText(), u8("USD — Доллары США"));
    EXPECT_EQ(in->currentText(), u8("RUB — Российские рубли"));
    test::rowOf<QDateEdit>(d, u8("Дата:"))->setDate(QDate(2024, 3, 1));
    // Index 0 is the rouble, which the second box already shows, so both currencies are now equal.
    priced->setCurrentIndex(0);
    typeText(test::rowOf<QLineEdit>(d, u8("Значение:")), "5");
    buttonNamed(d, QStringLiteral("OK"))->click();
    EXPECT_EQ(d->findChild<QLabel*>("formError")->text(), u8("выберите разные валюты"));
    // Index 3 is the euro added above, the fourth currency in the book.
    priced->setCurrentIndex(3);
    auto* value = test::rowOf<QLineEdit>(d, u8("Значение:"));
    value->clear();
    typeText(value, "0");
    buttonNamed(d, QStringLiteral("OK"))->click();
    EXPECT_EQ(d->findChild<QLabel*>("formError")->text(),
              u8("Значение курса: введите положительное значение"));
    value->clear();
    // The value is typed with a decimal comma, and the table shows it with a point.
    typeText(value, "100,25");
    buttonNamed(d, QStringLiteral("OK"))->click();
    EXPECT_FALSE(d->isVisible());
  });
  p->editRate(nullptr);
  EXPECT_EQ(rateTexts().value(0), "01.03.2024 1 EUR = 100.25 RUB");
}

TEST_F(currenciesTest, ADownloadByMonthAsksForEachFirstAndImportsOnce) {
  startPage();
  // The server's handler may run on another thread, so the list of requests is guarded while it
  // grows. It is read without the lock only after the download has ended.
  std::mutex mu;
  std::vector<std::string> asked;
  fixture::Server srv([&](const fixture::Request& r) {
    {
      std::lock_guard l(mu);
      asked.push_back(r.line());
    }
    return fixture::Reply{
        fixture::answer(200, "OK", raru::testing::CbrSample(),
                        "Content-Type: application/xml; charset=windows-1251\r\n")};
  });
  pointAt(srv);
  const size_t before = rateCount();
  // Mode 0 takes the first of each month inside the range. The start on 15 January leaves out 1
  // January, so February, March and April remain: three requests.
  download(QDate(2024, 1, 15), QDate(2024, 4, 10), 0);
  ASSERT_TRUE(waitDone());
  EXPECT_EQ(asked,
            (std::vector<std::string>{"GET /scripts/XML_daily.asp?date_req=01/02/2024 HTTP/1.1",
                                      "GET /scripts/XML_daily.asp?date_req=01/03/2024 HTTP/1.1",
                                      "GET /scripts/XML_daily.asp?date_req=01/04/2024 HTTP/1.1"}));
  // USD and JPY are in the book, EUR and CNY are not: two rates a day.
  EXPECT_EQ(rateCount(), before + 6);
  EXPECT_EQ(app->sbInfo->text(),
            u8("Загружено курсов: 6. Добавляются только валюты, которые уже есть в файле."));
  // One label for the whole import: a single undo step covers all six rates.
  EXPECT_EQ(app->s->UndoLabels().undo, "Загрузить курсы валют");
  EXPECT_EQ(rateTexts().value(0), "01.04.2024 100 JPY = 60.8012 RUB");
  EXPECT_EQ(rateTexts().value(1), "01.04.2024 1 USD = 91.3336 RUB");
}

TEST_F(currenciesTest, AFailureAMalformedAnswerAndACancelImportNothing) {
  startPage();
  // A null `error` means there is no fixed text to compare: a malformed answer is checked by the
  // start of its message, and a cancel must show none.
  struct failCase {
    const char* name;
    fixture::Reply third;  // what the third day gets
    bool cancel;
    const char* error;
  };
  const std::vector<failCase> cases = {
      {"bad status",
       {fixture::answer(503, "Service Unavailable", "busy")},
       false,
       "127.0.0.1: HTTP 503"},
      {"malformed",
       {fixture::answer(200, "OK", "<ValCurs><Valute><CharCode>USD</Valute>")},
       false,
       nullptr},
      {"cancel", {"", true}, true, nullptr},
  };
  for (const failCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> n{0};
    fixture::Server srv([&](const fixture::Request&) {
      // The first two days are answered well, so valid rates have already arrived when the third
      // fails; they must be dropped too.
      if (++n == 3) return c.third;
      return fixture::Reply{fixture::answer(200, "OK", raru::testing::CbrSample())};
    });
    pointAt(srv);
    const size_t before = rateCount();
    const std::string undo = app->s->UndoLabels().undo;
    QString shown;
    // A fourth day follows the failing one; it is never asked for.
    download(QDate(2024, 1, 1), QDate(2024, 4, 1), 0, [&] {
      // A cancel brings up no message, so no step is armed for one.
      if (c.cancel) return;
      test::whenModal([&](QDialog* d) {
        shown = d->findChild<QLabel*>("qt_msgbox_label")->text();
        d->accept();
      });
    });
    auto* win = p->findChild<rateDownload*>();
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(p->fetch->isEnabled());
    if (c.cancel) {
      // With two days done the bar stands at 2 and the third answer is still awaited, so the
      // cancel comes in the middle of a request. The wait ends after about 10 s at the latest.
      for (int i = 0; i < 2000 && win->bar->value() < 2; ++i) QTest::qWait(5);
      EXPECT_EQ(win->bar->value(), 2);
      win->cancel->click();
    }
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(rateCount(), before);
    // The undo label is unchanged as well, so no empty import step was recorded.
    EXPECT_EQ(app->s->UndoLabels().undo, undo);
    // No request may follow the failing one. The check allows fewer than three, since a cancel can
    // come before the third has reached the server.
    EXPECT_LE(n.load(), 3);
    if (c.cancel) {
      EXPECT_TRUE(shown.isEmpty());
      EXPECT_TRUE(app->sbInfo->text().isEmpty());
    } else if (c.error) {
      EXPECT_EQ(shown, u8(c.error));
    } else {
      // The parser's own words follow the prefix, so only the prefix is compared.
      EXPECT_TRUE(shown.startsWith(u8("неверный XML: "))) << shown.toStdString();
    }
  }
}

TEST_F(currenciesTest, AReversedRangeIsRefusedInTheForm) {
  startPage();
  bool stayed = false;
  QString error;
  test::whenModal([&](QDialog* d) {
    test::rowOf<QDateEdit>(d, u8("Начиная с:"))->setDate(QDate(2024, 4, 1));
    test::rowOf<QDateEdit>(d, u8("Заканчивая:"))->setDate(QDate(2024, 3, 1));
    buttonNamed(d, QStringLiteral("OK"))->click();
    // Both results are read while the dialog exists; reject() then closes it so that fetchDialog
    // can return.
    stayed = d->isVisible();
    error = d->findChild<QLabel*>("formError")->text();
    d->reject();
  });
  p->fetchDialog();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(error, u8("дата окончания раньше даты начала"));
  // A refused form must not start a download, and the button stays ready for another try.
  EXPECT_EQ(p->findChild<rateDownload*>(), nullptr);
  EXPECT_TRUE(p->fetch->isEnabled());
}

}  // namespace
}  // namespace gui
