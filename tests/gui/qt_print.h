// Qt strings in test failure messages as readable text rather than bytes.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}';
}
inline void PrintTo(const QSet<QString>& set, std::ostream* os) {
  QStringList l(set.begin(), set.end());
  l.sort();
  PrintTo(l, os);
}
