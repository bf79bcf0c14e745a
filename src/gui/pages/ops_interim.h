// INTERIM: stand-ins for the shared conversions and node helpers until they
// land on main; removed then.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <unordered_set>

#include "raru/data.h"
#include "raru/dates.h"
#include "raru/money.h"

namespace gui::interim {

inline QString fmtMoney(raru::Money m, int decimals) {
  std::string s = raru::Format(m, decimals);
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  std::string ip = s, fp;
  if (auto dot = s.find('.'); dot != std::string::npos) {
    ip = s.substr(0, dot);
    fp = s.substr(dot + 1);
  }
  QString out = neg ? QStringLiteral("-") : QString();
  for (size_t i = 0; i < ip.size(); ++i) {
    if (i > 0 && (ip.size() - i) % 3 == 0) out += QChar(0x00A0);
    out += QChar(ip[i]);
  }
  if (!fp.empty()) out += QChar(',') + QString::fromStdString(fp);
  return out;
}

inline QString plain(raru::Money m) {
  QString s = QString::fromStdString(raru::Format(m, 4));
  if (s.contains('.')) {
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
  }
  return s;
}

inline QString dateRu(int64_t t) {
  raru::CivilTime c = raru::DateOf(t);
  return QStringLiteral("%1.%2.%3")
      .arg(c.day, 2, 10, QChar('0'))
      .arg(c.month, 2, 10, QChar('0'))
      .arg(c.year, 4, 10, QChar('0'));
}

inline std::optional<std::unordered_set<raru::Id>> scopeAccounts(const raru::Data& d,
                                                                 const std::string& key) {
  if (key.empty()) return std::nullopt;
  std::string digits = key;
  while (!digits.empty() && (digits[0] == 'a' || digits[0] == 'f')) digits.erase(0, 1);
  raru::Id id = 0;
  try {
    id = std::stoll(digits);
  } catch (...) {
  }
  std::unordered_set<raru::Id> out;
  if (key[0] != 'f') {
    out.insert(id);
    return out;
  }
  std::unordered_set<raru::Id> folders{id};
  for (bool grew = true; grew;) {
    grew = false;
    for (const raru::Folder& f : d.Folders) {
      if (f.Parent && folders.contains(*f.Parent) && folders.insert(f.ID).second) grew = true;
    }
  }
  for (const raru::Layout& l : d.Layouts) {
    if (folders.contains(l.Folder)) out.insert(l.Account);
  }
  return out;
}

inline bool hasNode(const raru::Data& d, const std::string& key) {
  if (key.empty()) return true;
  std::string digits = key;
  while (!digits.empty() && (digits[0] == 'a' || digits[0] == 'f')) digits.erase(0, 1);
  raru::Id id = 0;
  try {
    id = std::stoll(digits);
  } catch (...) {
    return false;
  }
  if (key[0] == 'f') {
    for (const raru::Folder& f : d.Folders)
      if (f.ID == id) return true;
    return false;
  }
  if (key[0] == 'a') return d.AccountByID(id) != nullptr;
  return d.CategoryByID(id) != nullptr;
}

}  // namespace gui::interim
