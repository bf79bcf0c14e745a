/*
 * Turns the book into an xlsx package in one forward pass over a sink. Each worksheet is described
 * by a sheetSource that makes its rows on demand; WriteWorksheet turns those rows into XML pieces,
 * and zipWriter compresses them through minizip into zipStream, which holds back the open entry
 * until its header is final. WriteXLSX drives this sheet by sheet, gathering the package's index
 * parts on the way and adding them last. The sources refer to the Data instead of copying it, so
 * it must outlive them and stay unchanged during the export.
 */
#include "raru/xlsx_export.h"

#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "raru/dates.h"
#include "raru/money.h"
#include "raru/names.h"
#include "raru/xml_export.h"

namespace raru {

namespace {

// Must agree with the cases of makeSource: its default branch takes every other number, so a
// larger count would repeat "Transactions" instead of failing.
constexpr int kSheetCount = 7;

// Worst-case bytes of one cell in the worksheet text around `textBytes` of
// text: the cell markup with its reference, and escaping that at most
// sextuples a byte ("&quot;").
constexpr uint64_t kZip64Bytes = 0xFFFFFFFFull;

// For a 40-byte text this gives 96 + 6 * 40 = 336 bytes.
uint64_t cellBound(uint64_t textBytes) { return 96 + 6 * textBytes; }
constexpr uint64_t kShortText = 40;  // a date, an amount, a flag or a count

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNS = "http://schemas.openxmlformats.org/package/2006/relationships";
// Serves twice: as the r: namespace of the workbook part, and as the stem of the relationship
// types, which append "/worksheet" or "/officeDocument" to it.
constexpr std::string_view kDocRelNS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An absent amount becomes an empty text and so no cell at all, which keeps it distinct from an
// amount of zero.
std::string amount(const OptMoney& m) { return m ? Format(*m, 4) : std::string(); }
const char* flag(bool b) { return b ? "1" : "0"; }

// The classifier columns of the "Transactions" sheet follow its fixed ones,
// one per classifier in book order.
constexpr size_t kTxFixedColumns = 18;

// Builds the source of the widest sheet. The column map and the size estimate are worked out once
// here; the texts of a row are made only when that row is asked for.
sheetSource transactionsSource(const Data& d) {
  sheetSource s{"Transactions",
                {"Date", "Budget start", "Budget end", "Executed", "Locked", "Balance correction",
                 "Income account", "Income amount", "Income balance", "Expense account",
                 "Expense amount", "Expense balance", "Quantity", "Comment", "Extra comment 1",
                 "Extra comment 2", "Extra comment 3", "Extra comment 4"},
                d.Txs.size(),
                {}};
  // Shared so that the row function can outlive this call and its copies use one map.
  auto column = std::make_shared<std::unordered_map<Id, size_t>>();  // classifier id -> column
  for (const Classifier& c : d.Classifiers) {
    // The size is read before the push, so it is the index the new column is about to get: 18 for
    // the first classifier, 19 for the second. For a repeated id, emplace keeps the first column.
    column->emplace(c.ID, s.columns.size());
    s.columns.push_back("Category of " + c.Singular);
  }
  const size_t width = s.columns.size();
  // The longest name and path stand in for the real ones of each transaction, which spares looking
  // them up per row just for the estimate.
  size_t longestAccount = 0, longestPath = 0;
  for (const Account& a : d.Accounts) longestAccount = std::max(longestAccount, a.Name.size());
  for (const Category& c : d.Categories) {
    if (c.Parent) longestPath = std::max(longestPath, d.CategoryPath(c.ID).size());
  }
  s.bound = 256 + 48 * width;
  for (const Tx& t : d.Txs) {
    uint64_t text = t.Comment.size();
    for (const std::string& e : t.Extra) text += e.size();
    // Every column is charged as a short cell, markup included, so the comment, the extras and the
    // two account names add only their escaped bytes. With 18 columns and no such texts a row
    // counts 32 + 18 * 336 = 6080 bytes, so some 700,000 transactions bring the estimate to the
    // ZIP64 limit.
    s.bound += 32 + width * cellBound(kShortText) + 6 * (text + 2 * longestAccount) +
               (width - kTxFixedColumns) * cellBound(longestPath);
  }
  // The pushes below must keep the order of the column list above, as cells are matched to headers
  // by position alone.
  s.row = [&d, column, width](size_t k, std::vector<std::string>& r) {
    const Tx& t = d.Txs[k];
    r.push_back(FormatDateTime(t.DateTime));
    r.push_back(FormatDate(t.BudgetDate));
    r.push_back(t.BudgetEnd ? FormatDate(*t.BudgetEnd) : std::string());
    r.push_back(flag(t.Executed));
    r.push_back(flag(t.Locked));
    r.push_back(flag(t.Kind == Kind::Balance));
    r.push_back(AccountName(d, t.IncAcc));
    r.push_back(amount(t.IncAmt));
    r.push_back(amount(t.IncBal));
    r.push_back(AccountName(d, t.ExpAcc));
    r.push_back(amount(t.ExpAmt));
    r.push_back(amount(t.ExpBal));
    r.push_back(amount(t.Quantity));
    r.push_back(t.Comment);
    for (const std::string& e : t.Extra) r.push_back(e);
    // Adds an empty text for each classifier column, so the loop below can assign by index; those
    // that stay empty give no cell.
    r.resize(width);
    for (Id cat : t.Categories) {
      CategoryOwner owner = d.ClassifierOf(cat);
      if (owner.classifier == nullptr) continue;
      auto it = column->find(owner.classifier->ID);
      // The later category of one classifier wins.
      if (it != column->end() && it->second >= kTxFixedColumns) {
        r[it->second] = d.CategoryPath(cat);
      }
    }
  };
  return s;
}

// A source over rows made up front: for the small sheets, whose texts cost
// nothing next to the book.
sheetSource fixedSource(std::string name, std::vector<std::string> columns,
                        std::vector<std::vector<std::string>> rows) {
  // A std::function must be copyable; the shared pointer lets its copies share the rows instead of
  // duplicating them. The bound stays 0 here, so WriteXLSX measures such a sheet before writing
  // it.
  auto held = std::make_shared<std::vector<std::vector<std::string>>>(std::move(rows));
  sheetSource s{std::move(name), std::move(columns), held->size(), {}};
  s.row = [held](size_t k, std::vector<std::string>& r) { r = (*held)[k]; };
  return s;
}

// Worksheet n (0-based) of the workbook.
sheetSource makeSource(const Data& d, int n, int64_t exportTime) {
  std::vector<std::vector<std::string>> rows;
  switch (n) {
    case 0:
      return fixedSource("Export options", {"Option", "Value"},
                         {{"Export module", "Quillmerton Tern"},
                          {"Quillmerton version", "tern"},
                          {"Export date", FormatDateTime(exportTime)}});
    case 1:
      for (const Currency& c : d.Currencies) {
        rows.push_back({c.Code, c.Name, std::to_string(c.Precision)});
      }
      return fixedSource("Currencies", {"Code", "Name", "Precision"}, std::move(rows));
    case 2: {
      sheetSource s{"Rates",
                    {"Date", "Currency 1", "Amount 1", "Currency 2", "Amount 2"},
                    d.Rates.size(),
                    {}};
      size_t longestCode = 0;
      for (const Currency& c : d.Currencies) longestCode = std::max(longestCode, c.Code.size());
      // With currency codes of up to 40 bytes a rate counts 32 + 5 * 336 = 1712 bytes, so the
      // sheet is measured first only from about 2.5 million rates on.
      s.bound = 4096 + d.Rates.size() * (32 + 5 * cellBound(std::max(longestCode, kShortText)));
      s.row = [&d](size_t k, std::vector<std::string>& r) {
        const Rate& x = d.Rates[k];
        r = {FormatDate(x.Date), CurrencyCode(d, x.Currency1), Format(x.Value1, 4),
             CurrencyCode(d, x.Currency2), Format(x.Value2, 4)};
      };
      return s;
    }
    case 3:
      for (const Account& a : d.Accounts) {
        rows.push_back(
            {a.Name, CurrencyCode(d, a.Currency), Format(a.Start, 4), a.Comment, flag(a.Locked)});
      }
      return fixedSource("Accounts",
                         {"Account name", "Currency", "Initial balance", "Comment", "Locked"},
                         std::move(rows));
    case 4:
      for (const Classifier& c : d.Classifiers) {
        rows.push_back({c.Singular, c.Plural, CategoryName(d, c.IncomeRoot),
                        CategoryName(d, c.ExpenseRoot), CategoryName(d, c.TransferRoot),
                        flag(c.TransferRoot.has_value())});
      }
      return fixedSource("Classifiers",
                         {"Singular name", "Plural name", "Income root", "Expense root",
                          "Transfer root", "Use in transfers"},
                         std::move(rows));
    case 5:
      for (const Category& c : d.Categories) {
        // Roots get no row of their own; they appear in the "Root" column of the categories below
        // them. A category that belongs to no classifier is left out too.
        if (!c.Parent) continue;
        CategoryOwner owner = d.ClassifierOf(c.ID);
        if (owner.classifier == nullptr) continue;
        rows.push_back({owner.classifier->Singular, CategoryName(d, d.Root(c.ID)),
                        d.CategoryPath(c.ID), c.Comment});
      }
      return fixedSource("Categories", {"Classifier", "Root", "Path", "Comment"}, std::move(rows));
    default:
      return transactionsSource(d);
  }
}

// Appends one cell; `col` is 0-based but `row` is 1-based, so column 2 and row 5 give "C5". The
// text goes in as it is, so the caller must have escaped it. The xml:space attribute makes readers
// keep leading and trailing spaces.
void cell(std::string& out, size_t col, size_t row, std::string_view text) {
  out += "<c r=\"";
  out += columnLetters(col);
  out += std::to_string(row);
  out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  out += text;
  out += "</t></is></c>";
}

// ---- the ZIP writer over a sink ----

// The byte stream minizip writes to. minizip goes back into the current
// entry's local header to fill in its sizes and CRC once the entry is
// closed, so the bytes since the start of the open entry are kept here and
// passed to the sink only when that entry is finished (commit). Everything
// before the window is already in the sink and can no longer change.
class zipStream {
 public:
  explicit zipStream(Sink& sink) : sink_(sink) {}

  uLong write(const void* buf, uLong size) {
    if (err) return 0;
    // Writing exactly at the end of the window is allowed and appends. The position is compared
    // with base_ first because the unsigned subtraction would wrap around for a smaller one.
    if (pos_ < base_ || pos_ - base_ > window_.size()) {
      err = Error("ZIP: запись вне открытой части архива");
      return 0;
    }
    size_t off = static_cast<size_t>(pos_ - base_);
    // Grows only when the write passes the end. With base_ 1000 and 500 bytes held, 4 bytes
    // written at 1014 replace those at offset 14 and the window stays 500 long, which is how a
    // header is filled in.
    if (off + size > window_.size()) window_.resize(off + size);
    std::memcpy(window_.data() + off, buf, size);
    pos_ += size;
    return size;
  }

  long seek(ZPOS64_T offset, int origin) {
    uint64_t end = base_ + window_.size();
    uint64_t target;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        target = offset;
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        target = pos_ + offset;
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        target = end + offset;
        break;
      default:
        return -1;
    }
    // Offsets count from the start of the archive, but only the window can be reached: bytes
    // before base_ have been handed over, and going past the end would leave a gap.
    if (target < base_ || target > end) return -1;
    pos_ = target;
    return 0;
  }

  ZPOS64_T tell() const { return pos_; }

  // Passes the finished bytes to the sink.
  void commit() {
    if (err || abandoned || window_.empty()) return;
    // A failed write is remembered in `err`, which makes every later write return 0, so minizip
    // sees a short write and stops with an error.
    if (auto st = sink_.Write(window_); !st) err = st.error();
    base_ += window_.size();
    // The window is emptied, so the next write must land at its start, which is the archive's end
    // so far.
    pos_ = base_;
    window_.clear();
  }

  std::optional<Error> err;
  bool abandoned = false;  // the archive is given up: nothing more reaches the sink

 private:
  Sink& sink_;
  uint64_t base_ = 0;  // archive offset of window_[0]
  uint64_t pos_ = 0;
  std::string window_;
};

// minizip passes the returned pointer back as the stream in the other callbacks; the opaque
// pointer is the zipStream itself, so there is no file to open.
voidpf ZCALLBACK zsOpen(voidpf opaque, const void*, int) { return opaque; }
// An archive made with APPEND_STATUS_CREATE is only written, so there is nothing to read back.
uLong ZCALLBACK zsRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK zsWrite(voidpf, voidpf s, const void* buf, uLong size) {
  return static_cast<zipStream*>(s)->write(buf, size);
}
ZPOS64_T ZCALLBACK zsTell(voidpf, voidpf s) { return static_cast<zipStream*>(s)->tell(); }
long ZCALLBACK zsSeek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
  return static_cast<zipStream*>(s)->seek(offset, origin);
}
int ZCALLBACK zsClose(voidpf, voidpf s) {
  auto* z = static_cast<zipStream*>(s);
  // The last entry and the central directory are still in the window at this point. A sink that
  // fails on them is reported through the result, which zipClose turns into an error code.
  z->commit();
  return z->err ? -1 : 0;
}
int ZCALLBACK zsError(voidpf, voidpf s) { return static_cast<zipStream*>(s)->err ? 1 : 0; }

class zipWriter {
 public:
  explicit zipWriter(Sink& sink) : stream_(sink) {
    zlib_filefunc64_def ff{};
    ff.zopen64_file = zsOpen;
    ff.zread_file = zsRead;
    ff.zwrite_file = zsWrite;
    ff.ztell64_file = zsTell;
    ff.zseek64_file = zsSeek;
    ff.zclose_file = zsClose;
    ff.zerror_file = zsError;
    // minizip keeps this address for the life of the archive, which is why the writer can't be
    // copied.
    ff.opaque = &stream_;
    zf_ = zipOpen2_64("xlsx", APPEND_STATUS_CREATE, nullptr, &ff);
  }
  ~zipWriter() {
    if (zf_ != nullptr) {
      // Set before zipClose, which would otherwise finish the archive and send its tail to the
      // sink after a failure. The call is still needed to free minizip's state.
      stream_.abandoned = true;
      zipClose(zf_, nullptr);
    }
  }
  zipWriter(const zipWriter&) = delete;
  zipWriter& operator=(const zipWriter&) = delete;

  Status opened() const {
    if (zf_ == nullptr) return Fail("ZIP: не удалось начать архив");
    return {};
  }

  // Opens one entry, Deflate-compressed, with zero date and time fields
  // (minizip leaves them at zero when given no file info). `zip64` is for
  // an entry that may reach 4 GiB.
  Status begin(const std::string& name, bool zip64) {
    // Hands over the previous entry, already closed by end(), so that the window starts at the new
    // entry's local header. A sink error from that entry therefore shows up here.
    stream_.commit();
    if (stream_.err) return std::unexpected(*stream_.err);
    int rc = zipOpenNewFileInZip64(zf_, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, zip64 ? 1 : 0);
    if (rc != ZIP_OK) return failure(rc);
    return {};
  }

  // Adds bytes to the open entry.
  Status write(std::string_view data) {
    while (!data.empty()) {
      // minizip takes the length as an unsigned int, so larger data goes in pieces of 1 GiB.
      size_t chunk = data.size() < (1u << 30) ? data.size() : (1u << 30);
      int rc = zipWriteInFileInZip(zf_, data.data(), static_cast<unsigned>(chunk));
      if (rc != ZIP_OK) return failure(rc);
      data.remove_prefix(chunk);
    }
    return {};
  }

  // Closes the open entry.
  Status end() {
    int rc = zipCloseFileInZip(zf_);
    if (rc != ZIP_OK) return failure(rc);
    return {};
  }

  // One whole entry.
  Status add(const std::string& name, std::string_view data) {
    if (auto st = begin(name, data.size() >= kZip64Bytes); !st) return st;
    if (auto st = write(data); !st) return st;
    return end();
  }

  // Writes the central directory and passes the rest to the sink.
  Status close() {
    int rc = zipClose(zf_, nullptr);
    // zipClose frees the handle even when it fails; clearing it keeps the destructor from closing
    // it a second time.
    zf_ = nullptr;
    if (rc != ZIP_OK) return failure(rc);
    return {};
  }

 private:
  // The sink's error when there is one: it says more than minizip's code.
  Status failure(int rc) const {
    if (stream_.err) return std::unexpected(*stream_.err);
    return Fail("ZIP: ошибка " + std::to_string(rc));
  }

  zipStream stream_;
  zipFile zf_ = nullptr;
};

}  // namespace

std::string columnLetters(size_t c) {
  std::string out;
  // There is no digit for zero in this numbering, hence the n - 1 in both places. For c = 27, n is
  // 28: 27 % 26 gives "B", then n becomes 1 and gives "A", so the result is "AB".
  for (size_t n = c + 1; n > 0; n = (n - 1) / 26) {
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return out;
}

std::vector<sheet> sheets(const Data& d, int64_t exportTime) {
  std::vector<sheet> out;
  out.reserve(kSheetCount);
  for (int n = 0; n < kSheetCount; n++) {
    sheetSource src = makeSource(d, n, exportTime);
    sheet s{src.name, src.columns, {}};
    s.rows.resize(src.rows);
    // Each s.rows[k] is still empty here, as the row function expects.
    for (size_t k = 0; k < src.rows; k++) src.row(k, s.rows[k]);
    out.push_back(std::move(s));
  }
  return out;
}

Status WriteWorksheet(const sheetSource& s, const std::function<Status(std::string_view)>& emit) {
  constexpr size_t kChunk = 256 * 1024;
  std::string out;
  out.reserve(kChunk + 4096);
  out += kDecl;
  out += "<worksheet xmlns=\"";
  out += kMainNS;
  out += "\"><sheetData><row r=\"1\">";
  for (size_t c = 0; c < s.columns.size(); c++) cell(out, c, 1, sanitizeXML(s.columns[c]));
  out += "</row>";
  std::vector<std::string> row;
  for (size_t k = 0; k < s.rows; k++) {
    // Row numbers start at 1 and the header has taken the first, so record 0 goes to row 2.
    const size_t r = k + 2;
    row.clear();
    s.row(k, row);
    out += "<row r=\"";
    out += std::to_string(r);
    out += "\">";
    for (size_t c = 0; c < row.size(); c++) {
      // A skipped cell doesn't shift the others, because each one carries its own reference. The
      // text is tested again after escaping, since one made only of characters XML forbids ends up
      // empty.
      if (row[c].empty()) continue;
      std::string safe = sanitizeXML(row[c]);
      if (!safe.empty()) cell(out, c, r, safe);
    }
    out += "</row>";
    // Tested only between rows, so a piece can exceed kChunk by up to one row.
    if (out.size() >= kChunk) {
      if (auto st = emit(out); !st) return st;
      out.clear();
    }
  }
  out += "</sheetData></worksheet>";
  return emit(out);
}

std::string worksheetXML(const sheet& s) {
  sheetSource src{s.name, s.columns, s.rows.size(),
                  [&s](size_t k, std::vector<std::string>& r) { r = s.rows[k]; }};
  std::string out;
  (void)WriteWorksheet(src, [&out](std::string_view b) -> Status {
    out += b;
    return {};
  });
  return out;
}

Status WriteXLSX(const Data& d, Sink& out, int64_t exportTime) {
  std::unique_ptr<BufferedSink> holder;
  Sink& sink = Buffered(out, 4096, holder);
  // Declared after the buffer's holder and so destroyed before it: on an early return the writer
  // closes while the sink it refers to still exists.
  zipWriter zip(sink);
  if (auto st = zip.opened(); !st) return st;

  std::string types(kDecl);
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
      ">";
  std::string bookRels(kDecl);
  bookRels += "<Relationships xmlns=\"";
  bookRels += kRelNS;
  bookRels += "\">";
  std::string book(kDecl);
  book += "<workbook xmlns=\"";
  book += kMainNS;
  book += "\" xmlns:r=\"";
  book += kDocRelNS;
  book += "\"><sheets>";

  for (int i = 0; i < kSheetCount; i++) {
    const std::string n = std::to_string(i + 1);
    sheetSource s = makeSource(d, i, exportTime);
    // The three parts are tied together by n. For "Rates" n is 3: the workbook names rId3, the
    // relationship rId3 points to worksheets/sheet3.xml (relative to xl/), and the content type is
    // declared for that same path.
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    bookRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kDocRelNS) +
                "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    book +=
        "<sheet name=\"" + sanitizeXML(s.name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    // An entry that reaches 4 GiB is marked for ZIP64 in its local header,
    // before its bytes are written; only a sheet that might reach it is
    // measured first.
    bool zip64 = false;
    // The measuring pass makes all the rows once more and only counts their bytes, so a source has
    // to give the same text on both passes.
    if (s.bound == 0 || s.bound >= kZip64Bytes) {
      uint64_t size = 0;
      (void)WriteWorksheet(s, [&size](std::string_view b) -> Status {
        size += b.size();
        return {};
      });
      zip64 = size >= kZip64Bytes;
    }
    if (auto st = zip.begin("xl/worksheets/sheet" + n + ".xml", zip64); !st) return st;
    if (auto st = WriteWorksheet(s, [&zip](std::string_view b) { return zip.write(b); }); !st) {
      return st;
    }
    if (auto st = zip.end(); !st) return st;
  }
  types += "</Types>";
  bookRels += "</Relationships>";
  book += "</sheets></workbook>";

  std::string rels(kDecl);
  rels += "<Relationships xmlns=\"";
  rels += kRelNS;
  rels += "\"><Relationship Id=\"rId1\" Type=\"";
  rels += kDocRelNS;
  rels += "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";

  // These parts can come after the sheets, as ZIP readers find entries through the central
  // directory.
  if (auto st = zip.add("[Content_Types].xml", types); !st) return st;
  if (auto st = zip.add("_rels/.rels", rels); !st) return st;
  if (auto st = zip.add("xl/workbook.xml", book); !st) return st;
  if (auto st = zip.add("xl/_rels/workbook.xml.rels", bookRels); !st) return st;
  // Must come before the flush: closing sends the last entry and the central directory into the
  // buffer, and the flush then passes them on to `out`.
  if (auto st = zip.close(); !st) return st;
  return sink.Flush();
}

Status WriteXLSX(const Data& d, Sink& out) { return WriteXLSX(d, out, NowNaive()); }

Status ExportXLSXFile(const Data& d, const std::string& path) {
  return WriteFileSafely(path, [&](Sink& s) { return WriteXLSX(d, s); });
}

}  // namespace raru
