// The book as one XML document: currencies, rates, accounts, classifiers
// with their category trees and every operation, referring to each other by
// code, name or category path. Written in one pass straight to a sink; the
// Data is only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "raru/data.h"
#include "raru/error.h"
#include "raru/sink.h"

namespace raru {

// The text made safe for XML content and attribute values: invalid UTF-8
// reads as U+FFFD, characters XML does not allow (controls other than TAB,
// LF and CR; U+FFFE; U+FFFF) are dropped, & < > " ' become entities, and
// CR becomes the reference "&#13;", which readers give back as CR (a raw one
// they turn into LF).
std::string sanitizeXML(std::string_view text);

// Writes the document to `out`, stamped with `exportTime` (naive local
// seconds) as its export date. Stops producing output at the first write
// error and returns it; the partial output is the caller's to discard.
// Missing currencies, accounts or categories never fail: their leaves are
// left out. Flushes `out` at the end, so a buffered sink's last error is
// part of the result.
[[nodiscard]] Status WriteXML(const Data& d, Sink& out, int64_t exportTime);
// The same, stamped with the current local time.
[[nodiscard]] Status WriteXML(const Data& d, Sink& out);

// Writes the document to the file at `path` (WriteFileSafely): the file
// appears only when complete; on failure nothing is left behind.
[[nodiscard]] Status ExportXMLFile(const Data& d, const std::string& path);

}  // namespace raru
