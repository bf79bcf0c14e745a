/*
 * Converts a BookInfo to a JSON object and back under the same five keys, so a key changed in one
 * function must change in the other.
 */
#include "wire/book_info.h"

namespace wire {

raru::Json ToJson(const BookInfo& b) {
  raru::Json j = raru::Json::object();
  j["id"] = b.ID;
  j["name"] = b.Name;
  j["size"] = b.Size;
  j["version"] = b.Version;
  j["updated"] = b.Updated;
  return j;
}

raru::Result<BookInfo> BookInfoFromJson(const raru::Json& j) {
  if (!j.is_object()) return raru::Fail("ожидается объект");
  BookInfo b;
  // The list is built before the loop starts, so all five fields are read and the first failure in
  // this order is returned.
  for (auto s : {raru::ReadField(j, "id", b.ID), raru::ReadField(j, "name", b.Name),
                 raru::ReadField(j, "size", b.Size), raru::ReadField(j, "version", b.Version),
                 raru::ReadField(j, "updated", b.Updated)}) {
    if (!s) return std::unexpected(s.error());
  }
  return b;
}

}  // namespace wire
