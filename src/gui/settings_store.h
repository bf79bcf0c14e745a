// settingsStore: the program's own key/value settings, kept in "settings.ini".
// Each line is "key=value" or "key|YYYY-MM-DD=value"; the file is rewritten
// whole, keys in ascending byte order, lines ending in CR LF. GUI thread only.
#pragma once

#include <QDate>
#include <map>
#include <optional>
#include <string>

#include "raru/error.h"

namespace gui {

class settingsStore {
 public:
  // A store backed by the file at `path`; nothing is read until load().
  explicit settingsStore(std::string path) : path_(std::move(path)) {}

  // "<folder>/Quillmerton Tern/Quillmerton Tern/settings.ini", the folder
  // being the user's roaming application data on Windows and the user's
  // configuration folder elsewhere (the application's organisation and
  // product names must be set first).
  static std::string defaultPath();

  const std::string& path() const { return path_; }

  // Replaces the contents by the file's. Lines may end in CR LF or LF and be
  // up to 64 KiB long. A line without "=" (or a longer one) ends the load
  // there with an error; the records before it stay. A missing or
  // unreadable file is an error and leaves the store empty.
  raru::Status load();
  // Writes every record, creating missing folders; the old file is replaced
  // only once the new one is complete.
  raru::Status save() const;

  // The value, or "" when the key is not set.
  std::string get(const std::string& key) const;
  bool has(const std::string& key) const { return records_.contains(key); }
  // The date a dated record carries.
  std::optional<QDate> date(const std::string& key) const;

  // Sets a record without a date (dropping any date it had). Refused, and
  // nothing stored, when the key is empty or holds "|", "=", CR or LF, or
  // the value holds CR or LF.
  bool put(const std::string& key, const std::string& value);
  // Sets a record carrying `date`; refused like put.
  bool putDated(const std::string& key, const QDate& date, const std::string& value);

  static bool validKey(const std::string& key);
  static bool validValue(const std::string& value);

 private:
  struct record {
    std::string value;
    std::optional<QDate> date;
  };
  std::string path_;
  std::map<std::string, record> records_;  // std::string orders by unsigned bytes
};

}  // namespace gui
