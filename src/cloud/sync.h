// The steps of synchronisation that need no book: comparing operations,
// reading the service's answers and translating the local ids of an
// operation into the service's ids just before it is sent. Book::Sync
// (book.h) drives them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "cloud/replica.h"
#include "raru/error.h"

namespace cloud {

// Kind → local id → server id, as in Journal::Created.
using CreatedMap = std::map<std::string, std::map<int64_t, int64_t>>;

// Attached to errUnresolvable errors (kind Unresolvable).
struct Unresolvable : raru::ErrorDetail {
  Unresolvable(std::string k, int64_t i) : Kind(std::move(k)), ID(i) {}
  std::string Kind;
  int64_t ID;
};
// "правка ссылается на запись (<kind label> <id>), которая не попала на сервер"
raru::Error errUnresolvable(const std::string& kind, int64_t id);

// Same method, path, body bytes and local id.
bool sameOp(const Op& a, const Op& b);

// (base, id): the text before the last "/" and the decimal id after it, or
// the whole path and 0 when it does not end that way ("/x" and "/5" stay whole).
std::pair<std::string, int64_t> splitPath(std::string_view path);

// The "id" of a creating operation's answer; -1 when it is missing,
// unreadable or not positive.
int64_t createdID(std::string_view answer);

// A copy of `op` with the ids of records created here replaced by the
// service's: the id ending the path, and the id fields of its body. Numbers
// keep their exact text; the body is re-encoded (keys in ascending byte
// order) only when something changed. An id whose entry is 0 or -1 (not
// acknowledged, refused) fails with errUnresolvable.
[[nodiscard]] raru::Result<Op> remap(const Op& op, const CreatedMap& created);

}  // namespace cloud
