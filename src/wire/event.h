// One message of the live event channel: {"type", "book", "version", "origin"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wire {

struct Event {
  std::string Type;     // "hello", "changed", or a type receivers ignore
  int64_t Book = 0;     // the book's server id
  int64_t Version = 0;  // the book's version after the change
  std::string Origin;   // client id of the installation that made it
  bool operator==(const Event&) const = default;
};

// The event in a message: a JSON object whose known keys have the right
// types (keys matched as the service may spell them, case aside); none for
// anything else.
std::optional<Event> DecodeEvent(std::string_view message);

// The message text of `e`, never longer than kMaxEventBytes: an origin that
// would make it longer is left empty (a change from elsewhere), and text that
// is not UTF-8 is replaced rather than refused.
std::string EncodeEvent(const Event& e);

}  // namespace wire
