// opsModel: the operations table's rows, kept virtual. It holds the Data the
// rows came from (so their records stay alive) and one pointer per row into
// its operations, and formats a cell only when the view asks for it. It is
// only ever reset. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <unordered_map>
#include <vector>

#include "raru/data.h"

namespace gui {

struct palette;

class opsModel : public QAbstractTableModel {
 public:
  // Carries the operation's id of a row (qlonglong) in column 0.
  static constexpr int KeyRole = Qt::UserRole + 1;

  explicit opsModel(QObject* parent = nullptr);

  // Replaces every row by `rows` (operations of `d`, shown in this order)
  // and publishes one reset.
  void set(raru::DataPtr d, std::vector<const raru::Tx*> rows, bool useTime);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

  // The operation of a row, nullptr outside the rows.
  const raru::Tx* tx(int row) const;
  // The row of an operation, or -1.
  int rowOf(raru::Id id) const;
  const raru::DataPtr& image() const { return d_; }

 private:
  raru::DataPtr d_;
  std::vector<const raru::Tx*> rows_;
  bool useTime_ = false;
  // Built on the first rowOf after a reset.
  mutable std::unordered_map<raru::Id, int> rowByID_;
};

}  // namespace gui
