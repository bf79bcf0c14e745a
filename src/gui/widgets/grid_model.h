// gridModel: the rows of one table, plain texts that the page rebuilds
// completely on every refresh. The model is only ever reset, holds no
// widget or item per row, and styles a cell only when the view asks for it.
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QMap>
#include <QString>
#include <QStringList>
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace gui {

struct palette;

// A row's identity across rebuilds: an id, or a text key such as "f12".
using rowKey = std::variant<std::int64_t, QString>;

struct rowKeyHash {
  size_t operator()(const rowKey& k) const noexcept;
};

// One column: its title, its width in 96-dpi units at 100 % (0 or less:
// the default 50 pixels) and whether its cells are right-aligned.
struct col {
  QString title;
  int width = 0;
  bool right = false;
};

// One row. Missing cells show empty; `colors` gives single cells a text
// colour; a `group` row is bold on the `group` background; a `muted` row
// uses the `muted` text colour. Rows without a `key` are never reselected
// after a rebuild. `data` is the page's own payload; `depth` and `branch`
// make tree rows.
struct trow {
  QStringList cells;
  QMap<int, QColor> colors;  // shared and empty in most rows: 8 bytes
  bool group = false;
  bool muted = false;
  std::optional<rowKey> key;
  std::any data;
  int depth = 0;
  bool branch = false;
};

// What the styler gives one cell; an unset colour keeps the view's own.
struct cellStyle {
  std::optional<QColor> background;
  std::optional<QColor> text;
  bool bold = false;
};

// The style of cell `column` of `r` in palette `p`. In the dark theme every
// cell is `ink` on `surface`; a group row is bold on `group`; a muted row
// has `muted` text; a colour in `colors` for the column wins over the rest.
cellStyle StyleCell(const trow& r, int column, const palette& p);

// Texts made on demand, for tables too long to format every cell up front:
// when set, the model asks `text` for each cell the view shows in place of
// the row's `cells`, and `color` (when set) for a colour that wins over the
// row's `colors`. The functions may hold what the rows' `data` point into.
struct cellSource {
  std::function<QString(const trow&, int column)> text;
  std::function<std::optional<QColor>(const trow&, int column)> color;
};

class gridModel : public QAbstractTableModel {
 public:
  explicit gridModel(std::vector<col> cols, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // The cell text (empty outside the row or its cells), and the cell's
  // alignment, font, text and background colours from StyleCell.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Replaces every row, publishing one reset and nothing else.
  void reset(std::vector<trow> rows);

  const std::vector<trow>& rows() const { return rows_; }
  // The row at `i`, or none outside the rows.
  const trow* row(int i) const;
  const std::vector<col>& columns() const { return cols_; }

  // Replaces the source of the cells (an empty one: the rows' own texts).
  // Call it right before the reset that brings the rows it serves.
  void setSource(cellSource s) { source_ = std::move(s); }

  // The font of group rows (the program's bold font unless set).
  void setBoldFont(const QFont& f) { bold_ = f; }

 private:
  std::vector<col> cols_;
  std::vector<trow> rows_;
  QFont bold_;
  cellSource source_;
};

}  // namespace gui
