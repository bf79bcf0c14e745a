// reportsPage: one of four reports over a date range — turnover by category
// (a tree table with four tiles), turnover dynamics of the data series,
// account balances over time, and the history of one exchange rate (each a
// chart and a table of the charted numbers). In the dynamics report it also
// keeps the book's data series. It reads App::d and changes the book only
// through SaveSeries and DeleteSeries. GUI thread only.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <vector>

#include "gui/page.h"
#include "gui/pages/report_rows.h"
#include "raru/turnover.h"

class QComboBox;

namespace gui {

class App;
class chart;
class dateField;
class table;
class treeSelect;

class reportsPage : public QWidget, public page {
 public:
  reportsPage(App& a, QWidget* tp);

  // Refills the drop-downs (keeping each choice by id) and shows the chosen
  // report.
  void refresh() override;
  // The turnover tree from the last report and the open states.
  void renderTurnover();
  // Opens (+1), closes (−1) or switches (0) the turnover node of a row.
  void toggle(int row, int dir);
  // The table of charted numbers: "Период", then one column per series.
  void fillData(const std::vector<QString>& labels, const std::vector<chartSeries>& series,
                const std::function<QString(double)>& format);
  // The data-series dialog for `s`, or for a new series when null.
  void editSeries(const raru::Series* s);
  // Deletes the series of the series table's current row, after asking.
  void deleteSeries();

  App& a;
  QComboBox* kind = nullptr;
  dateField* from = nullptr;
  dateField* to = nullptr;
  treeSelect* scope = nullptr;
  QLabel* clsL = nullptr;
  QComboBox* cls = nullptr;
  std::vector<raru::Id> clsIDs;
  QLabel* curL = nullptr;
  QComboBox* cur = nullptr;
  std::vector<raru::Id> curIDs;
  QComboBox* step = nullptr;
  QComboBox* pair = nullptr;
  std::vector<ratePair> pairs;
  QWidget* tiles = nullptr;
  std::array<QLabel*, 4> tileVals{};
  QLabel* skipped = nullptr;
  table* tree = nullptr;
  openMap open;
  chart* ch = nullptr;
  QWidget* lower = nullptr;
  table* data = nullptr;
  QWidget* seriesBx = nullptr;
  table* series = nullptr;
  bool busy = false;
  raru::Turnover turnover;  // the last turnover report; its Roots are turnoverRoots
  double turnoverTotal = 0;
  int turnoverPrec = 2;

 private:
  void changed();
  void showKind(int k);
  void showTurnover(int64_t from, int64_t to, raru::Id currency, int prec, const QString& code);
  void showDynamics(int64_t from, int64_t to, const std::string& step, raru::Id currency, int prec,
                    const QString& code);
  void showBalances(int64_t from, int64_t to, const std::string& step, raru::Id currency, int prec,
                    const QString& code);
  void showRates(int64_t from, int64_t to);
  void editCurrentSeries();
};

// The starting from date: the 1st of the month `today` falls in, ten years
// back (naive seconds of midnights).
int64_t reportsStart(int64_t today);

}  // namespace gui
