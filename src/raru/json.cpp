/*
 * Turns JSON text into values and reads typed fields without throwing on bad input. The ReadField
 * overloads share one pattern: find the exact key, leave the output alone if it is missing, check
 * the type, then assign. Integers go through ExactInt, and type mismatches through wrongType,
 * which names the key. FindMember is the separate lookup that tolerates different letter case.
 */
#include "raru/json.h"

#include <cmath>
#include <cstdint>

namespace raru {

Result<Json> ParseJson(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail("неверный JSON");
  return j;
}

namespace {
// Folds ASCII letters alone; other bytes, such as those of Cyrillic letters in UTF-8, must match
// exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

// The result points into obj, so it must not be used after obj is changed or destroyed.
const Json* FindMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (equalFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

namespace {
std::unexpected<Error> wrongType(const char* key, const char* want) {
  return Fail(std::string(key) + ": ожидается " + want);
}
}  // namespace

Status ReadField(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return wrongType(key, "строка");
  out = it->get<std::string>();
  return {};
}

std::optional<int64_t> ExactInt(const Json& v) {
  // The unsigned case must come first: the library's is_number_integer is also true for unsigned
  // values, and 2^63 read as int64_t would wrap to a negative number.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // 2^63 is exact as a double; casting anything at or past it is undefined.
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

Status ReadField(const Json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  auto v = ExactInt(*it);
  if (!v) return wrongType(key, "целое число");
  out = *v;
  return {};
}

Status ReadField(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return wrongType(key, "true или false");
  out = it->get<bool>();
  return {};
}

Status ReadField(const Json& j, const char* key, std::optional<int64_t>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    // Here an explicit null clears the optional, while a missing key keeps what it held.
    if (it != j.end()) out.reset();
    return {};
  }
  // Reading into a local keeps out unchanged when the value is not an exact integer.
  int64_t v = 0;
  if (auto s = ReadField(j, key, v); !s) return s;
  out = v;
  return {};
}

}  // namespace raru
