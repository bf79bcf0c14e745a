// JSON for records and inputs: nlohmann's ordered_json keeps keys in the
// order they were written, which peers rely on.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace raru {

using Json = nlohmann::ordered_json;

// Parses text; a syntax error becomes an Error (never an exception).
Result<Json> ParseJson(std::string_view text);

// Member lookup with the case-insensitive fallback: an exact key match is
// preferred, else the first key equal without regard to ASCII letter case.
const Json* FindMember(const Json& obj, std::string_view key);

// The value as a 64-bit integer when it is one exactly: an integer in range,
// or a float with no fraction inside the range (1e3 reads as 1000). Anything
// else, huge numbers included, gives nothing.
std::optional<int64_t> ExactInt(const Json& v);

// Typed field readers for FromJson: a missing key or null leaves `out` as it
// is; a value of the wrong type fails with "<key>: <what>".
Status ReadField(const Json& j, const char* key, std::string& out);
Status ReadField(const Json& j, const char* key, int64_t& out);
Status ReadField(const Json& j, const char* key, bool& out);
Status ReadField(const Json& j, const char* key, std::optional<int64_t>& out);

// The integers of `ids`, in its order, as a compact JSON array ("[3,1,2]"):
// how a list of ids reaches SQL as one parameter (json_each).
template <class Ints>
std::string JsonIntList(const Ints& ids) {
  std::string out = "[";
  for (int64_t x : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(x);
  }
  return out + "]";
}

// null for none, else the number.
inline Json OptJson(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace raru
