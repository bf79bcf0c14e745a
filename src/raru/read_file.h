// Reading a whole small file (settings, journals, indexes, a book's bytes)
// in one call, with the system's reason in the program's own words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace raru {

// The file's bytes; nullopt when there is no file at `path`. Any other
// failure reads "не удалось прочитать <path>: <reason>" (SysText).
[[nodiscard]] Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// The same, for a file that must be there: its absence is a failure too.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

// Hands the rest of the open file `fd` to `sink` in order, a piece at a time,
// up to its end; `fd` stays open. The first failure is returned: the sink's
// own, or readFailed(errno) for a read that failed.
[[nodiscard]] Status EachFilePiece(int fd, const std::function<Status(std::string_view)>& sink,
                                   const std::function<Error(int)>& readFailed);

}  // namespace raru
