/*
 * Translates between an Event and its JSON message text. Decoding is lenient about absent keys,
 * which keep the defaults of Event, and strict about the message being an object. Encoding works
 * on the finished text, because only that shows the size a listener will see.
 */
#include "wire/event.h"

#include <cstdint>

#include "raru/json.h"
#include "wire/texts.h"

namespace wire {

namespace {

// A field of the wrong type makes the whole message undecodable, as an
// absent one does not.
bool readText(const raru::Json& obj, std::string_view key, std::string& out) {
  // Null counts as absent: out stays as it was and the read succeeds.
  const raru::Json* v = raru::FindMember(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool readInt(const raru::Json& obj, std::string_view key, int64_t& out) {
  const raru::Json* v = raru::FindMember(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return true;
  }
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

}  // namespace

std::optional<Event> DecodeEvent(std::string_view message) {
  auto j = raru::ParseJson(message);
  if (!j || !j->is_object()) return std::nullopt;
  Event e;
  // The first bad field ends the chain, and the partly filled e is thrown away.
  if (!readText(*j, "type", e.Type) || !readInt(*j, "book", e.Book) ||
      !readInt(*j, "version", e.Version) || !readText(*j, "origin", e.Origin)) {
    return std::nullopt;
  }
  return e;
}

std::string EncodeEvent(const Event& e) {
  raru::Json j = raru::Json::object();
  j["type"] = e.Type;
  j["book"] = e.Book;
  j["version"] = e.Version;
  j["origin"] = e.Origin;
  // Compact output with non-ASCII text left as it is. The default error handler would throw on
  // invalid UTF-8; replace puts U+FFFD there instead.
  auto dump = [&] { return j.dump(-1, ' ', false, raru::Json::error_handler_t::replace); };
  std::string text = dump();
  // Listeners drop any longer message, and the connection with it.
  if (static_cast<long>(text.size()) > kMaxEventBytes) {
    // The limit is checked on the dumped text, since escaping lengthens an origin: a double quote
    // takes two bytes. A text of exactly 65536 bytes keeps its origin.
    j["origin"] = "";
    text = dump();
  }
  return text;
}

}  // namespace wire
