// gzip coding of whole buffers, for books sent over the service's API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace wire {

// The gzip stream (RFC 1952) of `data`.
[[nodiscard]] raru::Result<std::string> GzipEncode(std::string_view data);

// The bytes of a gzip stream; concatenated members are joined. A malformed
// header, corrupt data or a cut-off stream fails with "неверные данные gzip: …";
// more than `limit` bytes of output fails with "распакованные данные больше N байт"
// before they are all made.
[[nodiscard]] raru::Result<std::string> GzipDecode(std::string_view data, size_t limit = SIZE_MAX);

}  // namespace wire
