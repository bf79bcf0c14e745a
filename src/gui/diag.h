// Diagnostics and error reporting of the shell.
#pragma once

#include <chrono>
#include <string>

#include "raru/error.h"

class QWidget;

namespace gui {

// When QUILLMERTON_DEBUG names a file, appends "hh:mm:ss.zzz <message>\n"
// to it (printf-style format). A file that cannot be opened drops the line.
void debugf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A short text of a duration with its unit: "850ns", "12.5µs", "12.5ms", "1.25s".
std::string durationText(std::chrono::nanoseconds d);

// A modal box titled "Quillmerton" with the error's text, an error icon and
// an OK button, owned by `owner` (none: a box of its own). Nothing for an
// error with an empty text.
void errBox(QWidget* owner, const raru::Error& e);
// The error of a failed status; nothing when it succeeded.
void errBox(QWidget* owner, const raru::Status& st);

}  // namespace gui
