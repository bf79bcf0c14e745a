// The book as a minimal SpreadsheetML workbook: seven worksheets of text
// cells (inline strings), packed with Deflate into a ZIP archive whose entry
// dates are zero, so the same book exported twice at the same moment gives
// the same bytes. The Data is only read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raru/data.h"
#include "raru/error.h"
#include "raru/sink.h"

namespace raru {

// One worksheet before it is written: a header row of `columns`, then one
// row per record. An empty text in a row gives no cell.
struct sheet {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// One worksheet as it is written: a header row of `columns`, then `rows`
// rows, row k made by `row(k, cells)` into an empty `cells` (an empty text
// gives no cell). `bound` is at least the bytes of the worksheet text, or 0
// when unknown.
struct sheetSource {
  std::string name;
  std::vector<std::string> columns;
  size_t rows = 0;
  std::function<void(size_t, std::vector<std::string>&)> row;
  uint64_t bound = 0;
};

// Writes the worksheet text of `s` to `emit` in pieces of a few hundred
// KiB, row after row, so that no more than one piece and one row are held
// at once. Stops at the first error of `emit` and returns it.
[[nodiscard]] Status WriteWorksheet(const sheetSource& s,
                                    const std::function<Status(std::string_view)>& emit);

// The seven worksheets in order: "Export options" (stamped with
// `exportTime`, naive local seconds), "Currencies", "Rates", "Accounts",
// "Classifiers", "Categories", "Transactions". Missing currencies, accounts
// or categories give empty texts.
std::vector<sheet> sheets(const Data& d, int64_t exportTime);

// The letters of the 0-based column c: 0 is "A", 25 "Z", 26 "AA", 702 "AAA".
std::string columnLetters(size_t c);

// The worksheet part of `s`: header row 1, record k in row k + 1.
std::string worksheetXML(const sheet& s);

// Writes the workbook to `out`, stamped with `exportTime`. Each worksheet's
// rows go into the compressor as they are made; only the compressed entry
// that is open is held, until it is finished. Stops at the first
// error of the sink or the ZIP writer and returns it; the partial output is
// the caller's to discard. Flushes `out` at the end.
[[nodiscard]] Status WriteXLSX(const Data& d, Sink& out, int64_t exportTime);
// The same, stamped with the current local time.
[[nodiscard]] Status WriteXLSX(const Data& d, Sink& out);

// Writes the workbook to the file at `path` (WriteFileSafely): the file
// appears only when complete; on failure nothing is left behind.
[[nodiscard]] Status ExportXLSXFile(const Data& d, const std::string& path);

}  // namespace raru
