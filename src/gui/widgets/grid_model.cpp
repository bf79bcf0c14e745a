/*
 * Holds a table as plain rows plus one packed block of their texts, and answers the view's
 * questions from the two. reset() moves the texts of new rows into a cellStore and swaps rows and
 * store in under a single model reset. data() then looks a cell up by row and column: its text
 * comes from the cell source when one is set, else from the store, and its colours from StyleCell,
 * worked out again at each request. Row i of `rows_` and row i of `texts_` belong together, so
 * they must be replaced together.
 */
#include "gui/widgets/grid_model.h"

#include <QHash>
#include <algorithm>
#include <cstring>

#include "gui/palette.h"

namespace gui {

size_t rowKeyHash::operator()(const rowKey& k) const noexcept {
  if (const auto* id = std::get_if<std::int64_t>(&k)) return qHash(*id);
  // The XOR keeps a text and an id apart even when their plain hashes coincide. Equal keys still
  // hash alike, as a hash container requires.
  return qHash(std::get<QString>(k)) ^ 0x9e3779b97f4a7c15ull;
}

// Later steps overwrite earlier ones, so their order is the precedence. A muted group row in the
// dark theme with a colour for column 2 gets the `group` background throughout, that colour as
// text in column 2 and `muted` text elsewhere. A plain row in the light theme leaves both colours
// unset.
cellStyle StyleCell(const trow& r, int column, const palette& p) {
  cellStyle s;
  if (p.dark) {
    s.background = p.surface;
    s.text = p.ink;
  }
  if (r.group) {
    s.background = p.group;
    s.bold = true;
  }
  if (r.muted) s.text = p.muted;
  if (auto it = r.colors.find(column); it != r.colors.end()) s.text = it.value();
  return s;
}

// Rows {"ab", "c"} and {"def"} become `chars_` "abcdef", `start_` 0, 2, 3, 6 and `first_` 0, 2, 3.
// Row 1 thus owns cells 2 up to 3, and cell 2 the characters 3 up to 6.
cellStore cellStore::take(std::vector<trow>& rows, const cellStore& like, int columns) {
  // One pass: the rows' lists are cold, and touching each twice costs more
  // than growing the store now and then. A rebuild is sized after the rows
  // it replaces.
  cellStore s;
  const size_t n = rows.size();
  // `first_` carries one closing entry beyond its rows; a store never filled has none at all, and
  // subtracting from zero would wrap around.
  const size_t likeRows = like.first_.empty() ? 0 : like.first_.size() - 1;
  size_t cells = n * static_cast<size_t>(std::max(columns, 1));
  size_t chars = cells * 12;
  if (likeRows > 0 && like.start_.size() > 1) {
    // Scales the old store to the new row count: 500 cells in 100 rows, replaced by 120 rows, give
    // 500 × 120 / 100 + 1 = 601. Multiplying first keeps the integer division from losing the
    // ratio.
    cells = (like.start_.size() - 1) * n / likeRows + 1;
    chars = like.chars_.size() * n / likeRows + 64;
  }
  s.first_.reserve(n + 1);
  s.start_.reserve(cells + 1);
  s.chars_.reserve(chars);
  for (trow& r : rows) {
    s.first_.push_back(static_cast<std::uint32_t>(s.start_.size()));
    for (const QString& t : r.cells) {
      s.start_.push_back(static_cast<std::uint32_t>(s.chars_.size()));
      const auto* p = reinterpret_cast<const char16_t*>(t.constData());
      s.chars_.insert(s.chars_.end(), p, p + t.size());
    }
    r.cells = QStringList();
  }
  // The closing entries give the last row and the last cell an end, so count() and text() can read
  // the next entry without a special case. With no rows, both vectors hold a single 0.
  s.first_.push_back(static_cast<std::uint32_t>(s.start_.size()));
  s.start_.push_back(static_cast<std::uint32_t>(s.chars_.size()));
  // Only a store that grew past its guess has much to give back.
  if (s.chars_.capacity() > s.chars_.size() + s.chars_.size() / 4) s.chars_.shrink_to_fit();
  if (s.start_.capacity() > s.start_.size() + s.start_.size() / 4) s.start_.shrink_to_fit();
  return s;
}

int cellStore::count(int r) const {
  // Adding 1 on the left also covers a store never filled, whose `first_` is empty. With two rows
  // `first_` has 3 entries, so r = 2 gives 3 >= 3 and no cells.
  if (r < 0 || static_cast<size_t>(r) + 1 >= first_.size()) return 0;
  return static_cast<int>(first_[static_cast<size_t>(r) + 1] - first_[static_cast<size_t>(r)]);
}

QString cellStore::text(int r, int c) const {
  if (c < 0 || c >= count(r)) return {};
  size_t k = first_[static_cast<size_t>(r)] + static_cast<size_t>(c);
  // This constructor copies the characters, so the returned text stays valid after a reset
  // replaces the store.
  return QString(reinterpret_cast<const QChar*>(chars_.data() + start_[k]),
                 static_cast<qsizetype>(start_[k + 1] - start_[k]));
}

gridModel::gridModel(std::vector<col> cols, QObject* parent)
    : QAbstractTableModel(parent), cols_(std::move(cols)), bold_(programFont(true)) {}

int gridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int gridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(cols_.size());
}

const trow* gridModel::row(int i) const {
  if (i < 0 || i >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(i)];
}

QVariant gridModel::data(const QModelIndex& index, int role) const {
  const trow* r = index.isValid() ? row(index.row()) : nullptr;
  int c = index.column();
  if (!r || c < 0 || c >= static_cast<int>(cols_.size())) return {};
  switch (role) {
    case Qt::DisplayRole:
      if (source_.text) return source_.text(*r, c);
      return texts_.text(index.row(), c);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          Qt::Alignment((cols_[static_cast<size_t>(c)].right ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignVCenter));
    case Qt::FontRole:
      if (r->group) return bold_;
      return {};
    case Qt::ForegroundRole: {
      cellStyle s = StyleCell(*r, c, currentPalette());
      if (source_.color) {
        // A source that returns no colour for a cell leaves the one from StyleCell standing.
        if (std::optional<QColor> own = source_.color(*r, c)) s.text = own;
      }
      return s.text ? QVariant(*s.text) : QVariant();
    }
    case Qt::BackgroundRole: {
      cellStyle s = StyleCell(*r, c, currentPalette());
      return s.background ? QVariant(*s.background) : QVariant();
    }
    default:
      return {};
  }
}

QVariant gridModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || section < 0 || section >= static_cast<int>(cols_.size())) {
    return {};
  }
  const col& c = cols_[static_cast<size_t>(section)];
  if (role == Qt::DisplayRole) return c.title;
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(
        Qt::Alignment((c.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
  }
  return {};
}

Qt::ItemFlags gridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QStringList gridModel::cells(int r) const {
  QStringList out;
  for (int c = 0, n = texts_.count(r); c < n; ++c) out << texts_.text(r, c);
  return out;
}

QString gridModel::cell(int r, int c) const {
  const trow* row = this->row(r);
  if (!row || c < 0 || c >= static_cast<int>(cols_.size())) return {};
  if (source_.text) return source_.text(*row, c);
  return texts_.text(r, c);
}

void gridModel::reset(std::vector<trow> rows) {
  // Built before the reset begins, while `texts_` is still the old store that sizes the new one.
  // The two swaps then change rows and texts together, between the begin and end notices.
  cellStore texts = cellStore::take(rows, texts_, static_cast<int>(cols_.size()));
  beginResetModel();
  rows_.swap(rows);
  std::swap(texts_, texts);
  endResetModel();
  // The old rows go only after the views have let go of them.
}

}  // namespace gui
