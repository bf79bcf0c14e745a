// How a book's version travels in headers: "ETag" as a strong tag ("17"),
// "X-Book-Version" as a plain decimal number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

// The strong entity tag of a version: the number between double quotes.
std::string EtagOf(int64_t version);

// A decimal version from a header: with `stripQuotes`, the surrounding double
// quotes removed; 0 when missing or malformed (a weak tag W/"17" included).
int64_t VersionOf(std::string_view header, bool stripQuotes);

}  // namespace wire
