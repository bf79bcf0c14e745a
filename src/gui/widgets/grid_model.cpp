#include "gui/widgets/grid_model.h"

#include <QHash>

#include "gui/palette.h"

namespace gui {

size_t rowKeyHash::operator()(const rowKey& k) const noexcept {
  if (const auto* id = std::get_if<std::int64_t>(&k)) return qHash(*id);
  return qHash(std::get<QString>(k)) ^ 0x9e3779b97f4a7c15ull;
}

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
      return c < r->cells.size() ? r->cells[c] : QString();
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

void gridModel::reset(std::vector<trow> rows) {
  beginResetModel();
  rows_.swap(rows);
  endResetModel();
  // The old rows go only after the views have let go of them.
}

}  // namespace gui
