/*
 * Translates Qt's model calls into lookups in a vector of record pointers. set swaps the image and
 * the pointers inside one reset and drops the id index, which rowOf rebuilds when next asked. data
 * checks the row through tx, then leaves text and tone to the opsCell functions, so what a cell
 * says is decided outside the model.
 */
#include "gui/pages/ops_model.h"

#include "gui/pages/ops_rows.h"
#include "gui/palette.h"

namespace gui {

opsModel::opsModel(QObject* parent) : QAbstractTableModel(parent) {}

void opsModel::set(raru::DataPtr d, std::vector<const raru::Tx*> rows, bool useTime) {
  beginResetModel();
  d_ = std::move(d);
  rows_ = std::move(rows);
  useTime_ = useTime;
  rowByID_.clear();
  endResetModel();
}

int opsModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent must report 0; columnCount keeps the same rule.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int opsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kOpsColumns;
}

const raru::Tx* opsModel::tx(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row] : nullptr;
}

int opsModel::rowOf(raru::Id id) const {
  // An empty map while there are rows means the index is not built yet. If an id occurs twice,
  // emplace keeps its first row.
  if (rowByID_.empty() && !rows_.empty()) {
    rowByID_.reserve(rows_.size());
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) rowByID_.emplace(rows_[i]->ID, i);
  }
  auto it = rowByID_.find(id);
  return it == rowByID_.end() ? -1 : it->second;
}

QVariant opsModel::data(const QModelIndex& index, int role) const {
  const raru::Tx* t = index.isValid() ? tx(index.row()) : nullptr;
  if (!t || index.column() < 0 || index.column() >= kOpsColumns) return {};
  const int col = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return opsCellText(*d_, *t, col, useTime_);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter |
                                 (kOpsColumnSpecs[col].right ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole: {
      const palette& p = currentPalette();
      // Tone beats the muted colour: the expense of an unexecuted operation stays in p.neg while
      // its plain cells go muted.
      switch (opsCellTone(*t, col)) {
        case opsTone::neg:
          return p.neg;
        case opsTone::pos:
          return p.pos;
        case opsTone::plain:
          break;
      }
      if (!t->Executed) return p.muted;
      return {};
    }
    case KeyRole:
      return QVariant::fromValue<qlonglong>(t->ID);
    default:
      return {};
  }
}

QVariant opsModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kOpsColumns) {
    return QAbstractTableModel::headerData(section, o, role);
  }
  return QString::fromUtf8(kOpsColumnSpecs[section].title);
}

}  // namespace gui
