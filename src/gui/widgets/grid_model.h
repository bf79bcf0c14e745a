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

// One row. Missing cells show empty; the model takes the texts of `cells`
// into its own store when the rows come in, so the rows it keeps have empty
// `cells` (read them back with gridModel::cells). `colors` gives single
// cells a text colour; a `group` row is bold on the `group` background; a `muted` row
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

// The texts of every row's cells in one block of characters, indexed by
// row and cell: a few bytes per cell beyond the characters themselves,
// where a list of strings per row takes about 30 per cell and a heap block
// for each text. At most 2^32 − 1 characters in all.
class cellStore {
 public:
  // Takes the texts out of `rows`, leaving their `cells` empty. The space
  // is guessed from the store `like` the new one replaces (when it holds
  // rows), else from `columns` cells per row.
  static cellStore take(std::vector<trow>& rows, const cellStore& like, int columns);
  // The text of cell `c` of row `r`, empty outside the rows or the cells.
  QString text(int r, int c) const;
  // The number of cells row `r` was given.
  int count(int r) const;

 private:
  std::vector<char16_t> chars_;
  std::vector<std::uint32_t> start_;  // per cell its first character, then the end
  std::vector<std::uint32_t> first_;  // per row its first cell, then the end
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

  // Replaces every row, publishing one reset and nothing else. The rows'
  // texts move into the model's own store.
  void reset(std::vector<trow> rows);

  // The rows, their `cells` empty.
  const std::vector<trow>& rows() const { return rows_; }
  // The texts row `r` was given (none outside the rows), and the text the
  // view shows in cell (r, c): from the cell source when one is set.
  QStringList cells(int r) const;
  QString cell(int r, int c) const;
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
  cellStore texts_;
  QFont bold_;
  cellSource source_;
};

}  // namespace gui
