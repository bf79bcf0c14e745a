// What the operations page shows, computed without widgets: its columns, the
// text and tone of one cell, the status line, the period presets, the states
// of the action buttons for a selection, and the Filter the filter bar means.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gui/widgets/grid_model.h"
#include "raru/data.h"
#include "raru/query.h"

namespace gui {

// The operations table's columns, in order.
enum opsColumn {
  colDate,
  colKind,
  colFrom,
  colExpense,
  colExpBal,
  colTo,
  colIncome,
  colIncBal,
  colCats,
  colQty,
  colNote,
  kOpsColumns
};

struct opsColumnSpec {
  const char* title;
  int width;  // 96-dpi units at 100 % scale
  bool right;
  const char* label;  // the column chooser's name for it
};
extern const std::array<opsColumnSpec, kOpsColumns> kOpsColumnSpecs;

// How a cell's text is coloured: in the palette's negative or positive
// colour, or as the row goes.
enum class opsTone { plain, neg, pos };

// The text of one cell of an operation's row; "" for a column outside the
// table. Names, currencies and categories missing from `d` give empty names
// and two decimals.
QString opsCellText(const raru::Data& d, const raru::Tx& t, int col, bool useTime);
opsTone opsCellTone(const raru::Tx& t, int col);
// The kind's caption with at most one mark: " · повтор", else " · блок",
// else " · не вып.".
QString opsKindText(const raru::Tx& t);

// The table's columns for table::newTable.
std::vector<col> opsCols();
// One row per operation, newest first as given: the operation's id as key,
// its record as data, muted when not executed, and no texts: those come from
// opsCells when the view asks.
std::vector<trow> opsTableRows(std::span<const raru::Tx* const> items);
// The texts and colours of opsTableRows's rows of operations of `d`, which
// it keeps alive. Colours come from the current palette.
cellSource opsCells(raru::DataPtr d, bool useTime);
// The record of such a row, or nullptr.
const raru::Tx* opsTx(const trow* r);

// "Операций: N" and one piece per currency total.
QStringList opsStatusParts(const raru::Data& d, const raru::Page& p);
// The status line: those pieces joined by six spaces.
QString opsStatusLine(const raru::Data& d, const raru::Page& p);

// The items of the period drop-down.
enum opsPreset { presetPick, presetAll, presetMonth, presetQuarter, presetYear };
struct opsPeriod {
  int64_t from = 0;  // 0: no bound
  int64_t to = 0;
  bool operator==(const opsPeriod&) const = default;
};
// The first and last day of a preset around `today` (naive seconds);
// "Период…" and "Весь период" give no bounds.
opsPeriod periodOf(int preset, int64_t today);

// The state drop-down's items and the codes they stand for.
struct opsStateItem {
  const char* text;
  const char* code;
};
extern const std::array<opsStateItem, 5> kOpsStates;

// The action buttons for a selection of operations.
struct opsButtons {
  bool edit = false;  // exactly one operation
  bool any = false;   // duplicate, execute, lock, delete
  bool allExecuted = false;
  bool allLocked = false;
  QString execText;
  QString lockText;
};
opsButtons opsButtonsFor(std::span<const raru::Tx* const> selection);
// The same from what the selection holds: how many operations (only 0, 1
// and more matter), and whether all of them are executed and locked.
opsButtons opsButtonsOf(size_t count, bool allExecuted, bool allLocked);

// The filter bar's values as the page reads them from its controls.
struct opsFilterBar {
  int64_t from = 0;  // the from field's day, 0 while it is off
  int64_t to = 0;
  bool byBudget = false;  // the box is ticked
  std::string scope;      // account picker: "a" + id, "f" + id or ""
  std::string cats;       // category picker: a category id or ""
  int state = 0;          // index into kOpsStates
  QString search;
};
// The Filter the bar means for the book `d`: a folder stands for every
// account in it and below it, a category for itself and its descendants,
// the budget date only while the book uses it, the search trimmed and in
// lower case.
raru::Filter opsFilterOf(const raru::Data& d, const opsFilterBar& bar);

}  // namespace gui
