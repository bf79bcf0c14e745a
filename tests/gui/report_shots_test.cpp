// Screenshots of the reports and budget pages for looking at, taken only
// when QMT_SHOTS names a folder: QMT_SHOT_BOOK is the book, QMT_SHOT_THEME
// and QMT_SHOT_SCALE the look (one per process, as in the program).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "gui/app.h"
#include "gui/font_hooks.h"
#include "gui/main_window.h"
#include "gui/pages/budget_page.h"
#include "gui/pages/reports_page.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/theme.h"
#include "gui/widgets/chart.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/values.h"
#include "raru/dates.h"

namespace gui {
namespace {

TEST(reportShots, EachReportAndTheBudget) {
  const QString out = qEnvironmentVariable("QMT_SHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "QMT_SHOTS is not set";
  QTemporaryDir tmp;
  settingsStore st(tmp.filePath("settings.ini").toStdString());
  st.put("Theme", qEnvironmentVariable("QMT_SHOT_THEME", "light").toStdString());
  st.put("Scale", qEnvironmentVariable("QMT_SHOT_SCALE", "100").toStdString());
  loadProgramSettings(st);
  const QString tag = qEnvironmentVariable("QMT_SHOT_THEME", "light") + "-" +
                      qEnvironmentVariable("QMT_SHOT_SCALE", "100");
  App app(true, &st);
  app.build();
  ASSERT_TRUE(app.open(qEnvironmentVariable("QMT_SHOT_BOOK").toStdString()));
  applyProgramFont(app.mw);
  runFontHooks();
  themeForm(app.mw);
  darkMenuBar(app.mw);
  app.mw->resize(Scale * 1100 / 100, Scale * 720 / 100);
  app.show();
  app.tabs->setCurrent(2);
  auto* p = dynamic_cast<reportsPage*>(app.list[2].p);
  ASSERT_NE(p, nullptr);
  // The generated book's last full year.
  const int64_t last = app.d->Txs.empty() ? raru::NowNaive() : app.d->Txs.back().DateTime;
  const int y = static_cast<int>(raru::DateOf(last).year);
  const char* names[] = {"turnover", "dynamics", "balances", "rates"};
  for (int k = 0; k < 4; ++k) {
    p->busy = true;
    setPicker(p->from, raru::FromCivil(k == 3 ? y : y - 1, 1, 1));
    setPicker(p->to, raru::FromCivil(y - 1, 12, 31) + (k == 3 ? 86400 * 200 : 0));
    p->busy = false;
    p->kind->setCurrentIndex(k);
    QApplication::processEvents();
    app.mw->grab().save(QDir(out).filePath(QString("%1-%2.png").arg(names[k], tag)));
    if (k == 0) continue;
    const chartLayout& l = p->ch->geometry();
    if (l.points.empty()) continue;
    const int i = static_cast<int>(l.points.size()) * 2 / 3;
    p->ch->move(static_cast<int>(l.points[size_t(i)]), l.plot.center().y());
    QApplication::processEvents();
    // The hover box is a window of its own: drawn over the main window's
    // picture where it stands.
    QPixmap shot = app.mw->grab();
    if (QWidget* tip = p->ch->tip()) {
      QPainter g(&shot);
      g.drawPixmap(app.mw->mapFromGlobal(tip->pos()), tip->grab());
    }
    shot.save(QDir(out).filePath(QString("%1-hover-%2.png").arg(names[k], tag)));
    // Under X the box is a window of its own: QMT_SHOT_HOLD keeps the first
    // one up for that many milliseconds, for a capture of the whole screen.
    if (const int hold = qEnvironmentVariableIntValue("QMT_SHOT_HOLD"); hold > 0 && k == 1) {
      QTest::qWait(hold);
    }
  }
  // The generated book has eight series, always drawn as lines: its first
  // three by quarter show the bars.
  {
    p->kind->setCurrentIndex(1);
    p->step->setCurrentIndex(1);
    QApplication::processEvents();
    std::vector<chartSeries> three(p->ch->series.begin(), p->ch->series.begin() + 3);
    chart bars(nullptr);
    bars.setFont(p->ch->font());
    bars.resize(p->ch->size());
    bars.show();
    bars.set(p->ch->labels, three, true, p->ch->format);
    const chartLayout& l = bars.geometry();
    bars.move(static_cast<int>(l.points[1]), l.plot.center().y());
    QPixmap shot = bars.grab();
    if (QWidget* tip = bars.tip()) {
      QPainter g(&shot);
      g.drawPixmap(bars.mapFromGlobal(tip->pos()), tip->grab());
    }
    shot.save(QDir(out).filePath(QString("bars-hover-%1.png").arg(tag)));
  }
  p->step->setCurrentIndex(3);  // weeks: many buckets, lines
  QApplication::processEvents();
  app.mw->grab().save(QDir(out).filePath(QString("dynamics-weeks-%1.png").arg(tag)));
  app.tabs->setCurrent(5);
  auto* b = dynamic_cast<budgetPage*>(app.list[5].p);
  ASSERT_NE(b, nullptr);
  b->year->setValue(y - 1);
  QApplication::processEvents();
  app.mw->grab().save(QDir(out).filePath(QString("budget-%1.png").arg(tag)));
  (void)app.s->Close();
  delete app.mw;
}

}  // namespace
}  // namespace gui
