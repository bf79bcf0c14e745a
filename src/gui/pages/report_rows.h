// What the reports page shows, computed from the core's report records and
// the current Data without a widget: the turnover tree's rows, the tiles and
// the note on skipped accounts, the charted series of the dynamics, balance
// and rate reports, and the rows of the table of charted numbers.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "gui/widgets/chart_geometry.h"
#include "gui/widgets/grid_model.h"
#include "raru/data.h"
#include "raru/dynamics.h"
#include "raru/turnover.h"

namespace gui {

// Expanded state of turnover nodes by category id; a node without an entry
// is open at depth 0 and closed below.
using openMap = std::unordered_map<raru::Id, bool>;
bool nodeOpen(const openMap& open, raru::Id id, int depth);

// The turnover tree depth first: the mark and name, income in `pos`,
// expense in `neg` (empty when zero), and the share of `total` (|income| +
// |expense| of the report, in ten-thousandths) with one decimal and " %",
// empty when total is 0. Each row's data is its `const raru::Node*`, which
// points into `roots`.
std::vector<trow> turnoverRows(const std::vector<raru::Node>& roots, const openMap& open,
                               double total, int prec, const QColor& pos, const QColor& neg);
// |Income| + |Expense| of the report, as turnoverRows takes it.
double turnoverTotal(const raru::Turnover& t);

// "Приход", "Расход", "Финансовый результат", "Корректировки остатков":
// each amount for screen and the currency code.
QStringList turnoverTiles(const raru::Turnover& t, int prec, const QString& code);
// "Не включены (нет курса валюты): " and the names, or "" when none.
QString skippedText(const std::vector<std::string>& names);

// A chart's content: one label per point, the series, bars or lines.
struct chartData {
  std::vector<QString> labels;
  std::vector<chartSeries> series;
  bool bar = false;
};

// Bars while there are fewer than 4 series and fewer than 25 buckets.
bool useBars(size_t series, size_t buckets);
std::vector<QString> bucketLabels(const std::vector<raru::Bucket>& buckets);
// One series per line in currency units, coloured by the position of its
// series in d.Series.
chartData dynamicsChart(const raru::Data& d, const raru::Dynamics& r);
// The chart: "Всего" alone, as a line. The table: "Всего" and at most six
// account lines, largest last value first.
chartData balanceChart(const raru::BalanceSeries& r);
std::vector<chartSeries> balanceTable(const raru::BalanceSeries& r);

// An ordered pair of currencies whose rates are stored as Value1 of First
// for Value2 of Second.
struct ratePair {
  raru::Id First = 0;
  raru::Id Second = 0;
  bool operator==(const ratePair&) const = default;
};
// The distinct pairs of d.Rates in the order of their first rate.
std::vector<ratePair> ratePairs(const raru::Data& d);
// "USD → RUB" for rates stored as (RUB, USD).
QString pairText(const raru::Data& d, const ratePair& p);
// The pair's rates dated from `from` to `to` (days, both included) with a
// non-zero Value2: the price of one unit of Second in First, as "Курс".
chartData rateChart(const raru::Data& d, const ratePair& p, int64_t from, int64_t to);

// The rows of the table of charted numbers: the label, then each series'
// value at that index (0 past its end) through `format`, a negative one in
// `neg`; keyed by row number.
std::vector<trow> dataRows(const std::vector<QString>& labels,
                           const std::vector<chartSeries>& series,
                           const std::function<QString(double)>& format, const QColor& neg);

}  // namespace gui
