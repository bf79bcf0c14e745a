/*
 * Reads tables that have no primary key as whole row lists and writes back the rows that differ
 * between two such readings. Refresh works out which tables qualify and prepares a SELECT text for
 * each; Read only runs those texts, so it needs a Refresh after any schema change. Each row
 * carries its rowid in front, and ApplyPlainChange relies on that position to match rows.
 */
#include "raru/plain_tables.h"

namespace raru {
namespace {

// An inner quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<std::vector<std::string>> column(Db& db, const std::string& sql,
                                        std::initializer_list<Value> params = {}) {
  auto st = db.Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto b = st->Bind(params); !b) return Fail(b.error());
  std::vector<std::string> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out.push_back(st->Text(0));
  }
}

}  // namespace

Result<std::vector<std::string>> TableNames(Db& db) {
  return column(db,
                "SELECT name FROM main.sqlite_master WHERE type='table' AND (name NOT LIKE "
                "'sqlite_%' OR name='sqlite_sequence') ORDER BY name");
}

Result<std::vector<PlainTable>> ReadPlainTables(Db& db) {
  PlainLayout layout;
  if (auto s = layout.Refresh(db); !s) return Fail(s.error());
  return layout.Read(db);
}

Status PlainLayout::Refresh(Db& db) {
  auto version = db.QueryValue("PRAGMA main.schema_version");
  if (!version) return Fail(version.error());
  const int64_t now = *version && std::holds_alternative<int64_t>(**version)
                          ? std::get<int64_t>(**version)
                          : -1;
  // Without an integer version `now` is -1, which is never taken as a match, so the layout is read
  // again each time.
  if (now >= 0 && now == version_) return {};
  auto names = TableNames(db);
  if (!names) return Fail(names.error());
  std::vector<table> tables;
  for (const std::string& name : *names) {
    auto cols = column(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {Value(name)});
    if (!cols) return Fail(cols.error());
    auto keyed =
        db.QueryValue("SELECT count(*) FROM pragma_table_info(?) WHERE pk>0", {Value(name)});
    if (!keyed) return Fail(keyed.error());
    if (*keyed && std::holds_alternative<int64_t>(**keyed) && std::get<int64_t>(**keyed) > 0) {
      // Only the keyless list leaves the table out; its name still reaches names_.
      continue;
    }
    table t;
    t.name = name;
    // SQLite allows WITHOUT ROWID only on a table with a primary key, so a keyless one can be
    // selected and ordered by rowid.
    t.columns.push_back("rowid");
    std::string list = "rowid";
    for (const std::string& c : *cols) {
      t.columns.push_back(c);
      list += "," + quoted(c);
    }
    t.select = "SELECT " + list + " FROM main." + quoted(name) + " ORDER BY rowid";
    tables.push_back(std::move(t));
  }
  // The members change only after every query has succeeded; a failure above leaves the previous
  // layout paired with its own version.
  names_ = std::move(*names);
  tables_ = std::move(tables);
  version_ = now;
  return {};
}

Result<std::vector<PlainTable>> PlainLayout::Read(Db& db) const {
  std::vector<PlainTable> out;
  for (const table& layout : tables_) {
    PlainTable t;
    t.name = layout.name;
    t.columns = layout.columns;
    auto st = db.Prepare(layout.select);
    if (!st) return Fail(st.error());
    for (;;) {
      auto row = st->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      std::vector<Value> vals;
      vals.reserve(t.columns.size());
      for (int c = 0; c < static_cast<int>(t.columns.size()); c++) vals.push_back(st->At(c));
      t.rows.push_back(std::move(vals));
    }
    out.push_back(std::move(t));
  }
  return out;
}

// With rows 1, 2, 3 in `from` and 1, a changed 2, and 4 in `to`, this writes 2 and 4, deletes 3
// and never touches 1. Each lookup scans the other list, so the cost grows with the product of the
// row counts.
Status ApplyPlainChange(Db& db, const PlainTable& from, const PlainTable& to) {
  auto rowidOf = [](const std::vector<Value>& row) -> const Value& { return row.front(); };
  auto find = [&](const PlainTable& t, const Value& rowid) -> const std::vector<Value>* {
    for (const auto& row : t.rows) {
      if (rowidOf(row) == rowid) return &row;
    }
    return nullptr;
  };
  std::string cols, marks;
  for (const std::string& c : to.columns) {
    if (!cols.empty()) {
      cols += ',';
      marks += ',';
    }
    cols += c == "rowid" ? c : quoted(c);
    marks += '?';
  }
  for (const auto& row : to.rows) {
    const auto* was = find(from, rowidOf(row));
    if (was && *was == row) continue;
    // Naming rowid among the columns puts the row back under its old number. OR REPLACE serves
    // both cases: a row still present is overwritten, a missing one is inserted.
    if (auto s = db.Exec("INSERT OR REPLACE INTO main." + quoted(to.name) + "(" + cols +
                             ") VALUES(" + marks + ")",
                         row);
        !s) {
      return s;
    }
  }
  for (const auto& row : from.rows) {
    if (find(to, rowidOf(row))) continue;
    if (auto s = db.Exec("DELETE FROM main." + quoted(to.name) + " WHERE rowid=?", {rowidOf(row)});
        !s) {
      return s;
    }
  }
  return {};
}

}  // namespace raru
