/*
 * Keeps the settings in a sorted map and moves them between that map and a text file of one record
 * per line. load parses the file into the map, the getters and setters work on memory alone, and
 * save writes the map back. The setters refuse any key or value that would break the line format,
 * so save can write records without escaping.
 */
#include "gui/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace gui {

namespace {

constexpr qint64 kMaxLine = 64 * 1024;

std::string trimmed(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// YYYY-MM-DD with exactly four, two and two digits, naming a real day.
std::optional<QDate> parseDay(std::string_view s) {
  // The fixed length and dash positions are checked first, so num can index without bounds checks.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      // -1 marks a non-digit; digits alone can't give a negative number.
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  // QDate knows the calendar: 2024-02-29 passes, 2023-02-29 does not.
  QDate date(y, m, d);
  if (!date.isValid()) return std::nullopt;
  return date;
}

}  // namespace

std::string settingsStore::defaultPath() {
#ifdef Q_OS_WIN
  // The roaming application-data folder: the toolkit's config location on
  // Windows is the local one, which does not follow the user to another machine.
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#else
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
#endif
  return QDir(dir).filePath(QStringLiteral("settings.ini")).toStdString();
}

bool settingsStore::validKey(const std::string& key) {
  // The bar and the equals sign separate the parts of a line, so neither may occur in a key.
  return !key.empty() && key.find_first_of("|=\r\n") == std::string::npos;
}

bool settingsStore::validValue(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

raru::Status settingsStore::load() {
  records_.clear();
  QFile f(QString::fromStdString(path_));
  if (!f.open(QIODevice::ReadOnly)) {
    return raru::Fail(path_ + ": " + f.errorString().toStdString());
  }
  // Taken once, so that all records with an unreadable date get the same day even if the load runs
  // past midnight.
  const QDate loadedOn = QDate::currentDate();
  while (!f.atEnd()) {
    // Leaves room for the line ending, so a line of exactly 64 KiB still arrives whole.
    QByteArray raw = f.readLine(kMaxLine + 3);
    bool ended = raw.endsWith('\n');
    // No line feed is fine on the last line; anywhere else it means the read stopped at the limit.
    if (!ended && !f.atEnd()) return raru::Fail("settings.ini: line too long");
    if (ended) raw.chop(1);
    if (raw.endsWith('\r')) raw.chop(1);
    if (raw.size() > kMaxLine) return raru::Fail("settings.ini: line too long");
    std::string_view line(raw.constData(), static_cast<size_t>(raw.size()));
    // The first equals sign splits, so "a=b=c" gives key "a" and value "b=c". An empty line has
    // none and ends the load as well.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return raru::Fail("bad line format: missing '='");
    std::string key = trimmed(line.substr(0, eq));
    std::string value = trimmed(line.substr(eq + 1));
    std::optional<QDate> date;
    if (size_t bar = key.find('|'); bar != std::string::npos) {
      // A bar always yields a dated record: "k|2023-02-30=v" names no real day and gets the day of
      // loading.
      date = parseDay(trimmed(std::string_view(key).substr(bar + 1))).value_or(loadedOn);
      key = trimmed(std::string_view(key).substr(0, bar));
    }
    // Skips a record whose key is empty once trimmed, such as "=v", and goes on with the next
    // line.
    if (!validKey(key)) continue;
    // When a key occurs twice, the later line wins, date included.
    records_[key] = record{std::move(value), date};
  }
  return {};
}

raru::Status settingsStore::save() const {
  QFileInfo info(QString::fromStdString(path_));
  if (!QDir().mkpath(info.absolutePath())) {
    return raru::Fail(path_ + ": cannot create folder " + info.absolutePath().toStdString());
  }
  QByteArray out;
  for (const auto& [key, r] : records_) {
    out += QByteArray::fromStdString(key);
    if (r.date) out += '|' + r.date->toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    out += '=';
    out += QByteArray::fromStdString(r.value);
    out += "\r\n";
  }
  // QSaveFile writes to a temporary file and replaces the target in commit; if a step before that
  // fails, the old settings stay.
  QSaveFile f(info.filePath());
  if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit()) {
    return raru::Fail(path_ + ": " + f.errorString().toStdString());
  }
  return {};
}

std::string settingsStore::get(const std::string& key) const {
  auto it = records_.find(key);
  // An unset key and an empty value look alike here; has tells them apart.
  return it == records_.end() ? std::string() : it->second.value;
}

std::optional<QDate> settingsStore::date(const std::string& key) const {
  auto it = records_.find(key);
  return it == records_.end() ? std::nullopt : it->second.date;
}

bool settingsStore::put(const std::string& key, const std::string& value) {
  if (!validKey(key) || !validValue(value)) return false;
  records_[key] = record{value, std::nullopt};
  return true;
}

bool settingsStore::putDated(const std::string& key, const QDate& date, const std::string& value) {
  // An invalid date would be written as empty text, which load would then read as the day of
  // loading.
  if (!validKey(key) || !validValue(value) || !date.isValid()) return false;
  records_[key] = record{value, date};
  return true;
}

}  // namespace gui
