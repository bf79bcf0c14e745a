/*
 * Writes a version as a quoted tag and reads one back from header text, where 0 stands for
 * anything unreadable.
 */
#include "wire/version.h"

#include <charconv>

namespace wire {

std::string EtagOf(int64_t version) { return "\"" + std::to_string(version) + "\""; }

int64_t VersionOf(std::string_view h, bool stripQuotes) {
  if (stripQuotes) {
    while (!h.empty() && h.front() == '"') h.remove_prefix(1);
    while (!h.empty() && h.back() == '"') h.remove_suffix(1);
  }
  // from_chars takes no leading plus, so "+17" needs this to read as 17.
  if (!h.empty() && h.front() == '+') h.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(h.data(), h.data() + h.size(), v);
  // The number must fill the whole text: "17x" gives 0, as does a value too large for int64.
  if (h.empty() || ec != std::errc() || p != h.data() + h.size()) return 0;
  return v;
}

}  // namespace wire
