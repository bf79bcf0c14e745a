// Text into Qt. The program's own strings are UTF-8, in its sources and in
// the ledger's records alike.
#pragma once

#include <QString>
#include <string>

namespace gui {

// A UTF-8 literal or C string.
inline QString u8(const char* s) { return QString::fromUtf8(s); }
// A UTF-8 string: a record's name, an error's text.
inline QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace gui
