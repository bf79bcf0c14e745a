/*
 * Converts report records into table rows, tile texts and chart series. The turnover tree is
 * flattened by a recursive walk that leaves out what lies under closed nodes. The chart functions
 * turn fixed-point money into doubles and pair each value with a label by index; dataRows then
 * lays out such labels and series as a table. kMoneyOverflow marks a sum past the range and is not
 * an amount, so the share and sorting code tests for it before taking a magnitude.
 */
#include "gui/pages/report_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "gui/text.h"
#include "gui/widgets/table.h"
#include "gui/widgets/values.h"
#include "raru/dates.h"

namespace gui {

namespace {

// Appends the node, then its children if it is open, so a parent stands directly above its first
// visible child. The keys 1 and 2 in r.colors are column indexes and must follow the order in
// which the cells are added.
void addNode(std::vector<trow>& out, const raru::Node& n, int depth, const openMap& open,
             double total, int prec, const QColor& pos, const QColor& neg) {
  const bool branch = !n.Children.empty();
  const bool isOpen = nodeOpen(open, n.ID, depth);
  trow r;
  r.cells << treeMark(depth, branch, isOpen) + qs(n.Name);
  r.cells << (n.Income != 0 ? fmtMoney(n.Income, prec) : QString());
  r.cells << (n.Expense != 0 ? fmtMoney(n.Expense, prec) : QString());
  const raru::Money sum = raru::SumMoney(n.Income, n.Expense);
  // The share is taken from the net sum: income 300 and expense -100 with a total of 400 give 200
  // / 400, or 50 %. The test on total also prevents a division by zero.
  if (total > 0 && sum != raru::kMoneyOverflow) {
    const double share = std::fabs(static_cast<double>(sum)) / total * 100;
    r.cells << decimal(1, share) + QStringLiteral(" %");
  } else {
    r.cells << QString();
  }
  r.colors[1] = pos;
  r.colors[2] = neg;
  r.group = depth == 0;
  r.key = rowKey(n.ID);
  // Points into the caller's tree and is not a copy, so the roots must neither move nor die while
  // the rows are in use.
  r.data = &n;
  r.depth = depth;
  r.branch = branch;
  out.push_back(std::move(r));
  if (branch && isOpen) {
    for (const raru::Node& c : n.Children) addNode(out, c, depth + 1, open, total, prec, pos, neg);
  }
}

}  // namespace

bool nodeOpen(const openMap& open, raru::Id id, int depth) {
  if (auto it = open.find(id); it != open.end()) return it->second;
  return depth == 0;
}

std::vector<trow> turnoverRows(const std::vector<raru::Node>& roots, const openMap& open,
                               double total, int prec, const QColor& pos, const QColor& neg) {
  std::vector<trow> out;
  for (const raru::Node& n : roots) addNode(out, n, 0, open, total, prec, pos, neg);
  return out;
}

// A result of 0, from an overflow or a report without turnover, makes addNode leave the share
// column blank.
double turnoverTotal(const raru::Turnover& t) {
  // A total past the range has no share to give.
  if (t.Income == raru::kMoneyOverflow || t.Expense == raru::kMoneyOverflow) return 0;
  return std::fabs(static_cast<double>(t.Income)) + std::fabs(static_cast<double>(t.Expense));
}

QStringList turnoverTiles(const raru::Turnover& t, int prec, const QString& code) {
  QStringList out;
  // The order here has to match the tile captions on the page, which pairs texts and tiles by
  // index.
  for (raru::Money m : {t.Income, t.Expense, t.Result, t.Corrections}) {
    out << fmtMoney(m, prec) + QStringLiteral(" ") + code;
  }
  return out;
}

QString skippedText(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  QStringList list;
  for (const std::string& n : names) list << qs(n);
  return QString::fromUtf8("Не включены (нет курса валюты): ") + list.join(QStringLiteral(", "));
}

bool useBars(size_t series, size_t buckets) { return series < 4 && buckets < 25; }

std::vector<QString> bucketLabels(const std::vector<raru::Bucket>& buckets) {
  std::vector<QString> out;
  out.reserve(buckets.size());
  for (const raru::Bucket& b : buckets) out.push_back(qs(b.Label));
  return out;
}

namespace {

std::vector<double> units(const std::vector<raru::Money>& v) {
  std::vector<double> out;
  out.reserve(v.size());
  for (raru::Money m : v) out.push_back(raru::Float(m));
  return out;
}

}  // namespace

chartData dynamicsChart(const raru::Data& d, const raru::Dynamics& r) {
  chartData c;
  c.labels = bucketLabels(r.Buckets);
  for (const raru::SeriesLine& line : r.Lines) {
    // The colour slot comes from the 1-based position in d.Series, not in r.Lines, so a series
    // keeps its colour when others have no line. A line whose id is not found gets slot 1.
    int position = 1;
    for (size_t i = 0; i < d.Series.size(); ++i) {
      if (d.Series[i].ID == line.ID) {
        position = static_cast<int>(i) + 1;
        break;
      }
    }
    c.series.push_back({qs(line.Name), units(line.Values), slotFor(position)});
  }
  // Decided last, because it needs the final number of series.
  c.bar = useBars(c.series.size(), c.labels.size());
  return c;
}

chartData balanceChart(const raru::BalanceSeries& r) {
  chartData c;
  c.labels = bucketLabels(r.Buckets);
  c.series.push_back({QString::fromUtf8("Всего"), units(r.Total), 1});
  return c;
}

std::vector<chartSeries> balanceTable(const raru::BalanceSeries& r) {
  std::vector<const raru::BalanceLine*> lines;
  for (const raru::BalanceLine& l : r.Lines) lines.push_back(&l);
  // The magnitude of a line's last value; a value past the range is the largest.
  auto size = [](const raru::BalanceLine* l) {
    // back() needs at least one value; the comparator below deals with empty lines before it calls
    // this.
    const raru::Money v = l->Values.back();
    return v == raru::kMoneyOverflow ? std::numeric_limits<raru::Money>::max() : std::llabs(v);
  };
  std::stable_sort(lines.begin(), lines.end(), [&](const auto* a, const auto* b) {
    // Lines with values come before lines without, and two empty lines count as equal, which keeps
    // the ordering consistent. Ties stay in report order because the sort is stable.
    if (a->Values.empty() || b->Values.empty()) return !a->Values.empty() && b->Values.empty();
    return size(a) > size(b);
  });
  std::vector<chartSeries> out{{QString::fromUtf8("Всего"), units(r.Total), 1}};
  for (size_t i = 0; i < lines.size() && i < 6; ++i) {
    // Slot 1 belongs to the total, so the accounts take slots 2 to 7.
    out.push_back({qs(lines[i]->Name), units(lines[i]->Values), slotFor(static_cast<int>(i) + 2)});
  }
  return out;
}

std::vector<ratePair> ratePairs(const raru::Data& d) {
  std::vector<ratePair> out;
  std::set<std::pair<raru::Id, raru::Id>> seen;
  for (const raru::Rate& r : d.Rates) {
    // insert() reports true only for the first sighting, so the vector keeps first-seen order
    // while the set filters repeats. (A, B) and (B, A) are two different pairs.
    if (seen.insert({r.Currency1, r.Currency2}).second) out.push_back({r.Currency1, r.Currency2});
  }
  return out;
}

QString pairText(const raru::Data& d, const ratePair& p) {
  auto code = [&](raru::Id id) {
    const raru::Currency* c = d.CurrencyByID(id);
    // A currency missing from the book is shown by its id.
    return c ? qs(c->Code) : QString::number(id);
  };
  return code(p.Second) + QString::fromUtf8(" → ") + code(p.First);
}

chartData rateChart(const raru::Data& d, const ratePair& p, int64_t from, int64_t to) {
  chartData c;
  chartSeries s{QString::fromUtf8("Курс"), {}, 1};
  for (const raru::Rate& r : d.Rates) {
    // Value2 is the divisor below, so a zero has to be dropped here.
    if (r.Currency1 != p.First || r.Currency2 != p.Second || r.Value2 == 0) continue;
    const int64_t day = raru::DayStart(r.Date);
    // Compares whole days, so a rate stamped 15:00 on the last day still counts; `from` and `to`
    // must themselves be starts of days.
    if (day < from || day > to) continue;
    c.labels.push_back(dateRu(r.Date));
    // With Value1 = 900 and Value2 = 10 the point is 90. Label and value are added together so
    // that their indexes agree, in the order of d.Rates.
    s.values.push_back(static_cast<double>(r.Value1) / static_cast<double>(r.Value2));
  }
  c.series.push_back(std::move(s));
  return c;
}

std::vector<trow> dataRows(const std::vector<QString>& labels,
                           const std::vector<chartSeries>& series,
                           const std::function<QString(double)>& format, const QColor& neg) {
  std::vector<trow> out;
  out.reserve(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    trow r;
    r.cells.reserve(static_cast<qsizetype>(series.size()) + 1);
    r.cells << labels[i];
    for (size_t s = 0; s < series.size(); ++s) {
      const double v = i < series[s].values.size() ? series[s].values[i] : 0;
      r.cells << format(v);
      // Column 0 holds the label, hence the + 1. NaN compares false and keeps the normal colour.
      if (v < 0) r.colors[static_cast<int>(s) + 1] = neg;
    }
    r.key = rowKey(static_cast<std::int64_t>(i));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace gui
