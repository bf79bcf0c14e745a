#include "raru/book_schema.h"

#include <set>
#include <string>

#include "raru/book.h"

namespace raru {

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// SQLite compares names without regard to ASCII case, so "accounts" is the
// Accounts table.
const std::set<std::string>& bookTables() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    constexpr std::string_view kPrefix = "CREATE TABLE ";
    for (std::string_view sql : kSchema) {
      sql.remove_prefix(kPrefix.size());
      if (sql.starts_with('[')) sql.remove_prefix(1);
      out.insert(lower(std::string(sql.substr(0, sql.find_first_of("]( ")))));
    }
    return out;
  }();
  return names;
}

// A name as it can be shown: anything but plain letters, digits and "_", or
// a long one, is left out (the answer must stay valid UTF-8 and short).
std::string shown(const std::string& name) {
  bool plain = !name.empty() && name.size() <= 64;
  for (char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_');
  }
  return plain ? " «" + name + "»" : "";
}

Error foreign(const std::string& what, bool feminine = false) {
  return Error("в файле есть " + what + (feminine ? ", какой" : ", какого") +
               " в книге Quillmerton не бывает");
}

}  // namespace

Status OnlyBookObjects(Db& db) {
  auto st = db.Prepare("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master");
  if (!st) return Fail(dbErr(st.error()));
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(dbErr(row.error()));
    if (!*row) return {};
    const std::string type = st->Text(0), name = st->Text(1), table = st->Text(2);
    const std::string sql = st->Text(4);
    if (type == "table") {
      // SQLite writes every statement kept here with its keywords in upper
      // case; a virtual table has no pages of its own.
      if (!sql.starts_with("CREATE TABLE ") || st->Int(3) <= 0) {
        return Fail(foreign("виртуальная таблица" + shown(name), true));
      }
      // AUTOINCREMENT keeps its counters in sqlite_sequence; the planner's
      // statistics (sqlite_stat1) are not the book's and could steer every
      // query of it.
      if (!bookTables().contains(lower(name)) && lower(name) != "sqlite_sequence") {
        return Fail(foreign("таблица" + shown(name), true));
      }
    } else if (type == "index") {
      if (!bookTables().contains(lower(table))) {
        return Fail(foreign("индекс" + shown(name) + " на таблице" + shown(table)));
      }
    } else if (type == "trigger") {
      return Fail(foreign("триггер" + shown(name)));
    } else if (type == "view") {
      return Fail(foreign("представление" + shown(name)));
    } else {
      return Fail(foreign("объект" + shown(name)));
    }
  }
}

}  // namespace raru
