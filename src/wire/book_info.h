// The service's description of one cloud book, as both ends of the API read
// and write it.
#pragma once

#include <cstdint>
#include <string>

#include "raru/error.h"
#include "raru/json.h"

namespace wire {

struct BookInfo {
  int64_t ID = 0;
  std::string Name;
  int64_t Size = 0;     // bytes of the book file
  int64_t Version = 0;  // rises with every accepted change
  int64_t Updated = 0;  // last change, Unix seconds
  bool operator==(const BookInfo&) const = default;
};

// {"id", "name", "size", "version", "updated"}.
raru::Json ToJson(const BookInfo& b);
// Fails with a Russian text naming the key for a field of the wrong type;
// absent keys keep their zero value.
[[nodiscard]] raru::Result<BookInfo> BookInfoFromJson(const raru::Json& j);

}  // namespace wire
