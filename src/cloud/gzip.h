// gzip coding of whole buffers, for books sent over the service's API.
#pragma once

#include <string>
#include <string_view>

#include "raru/error.h"

namespace cloud {

// The gzip stream (RFC 1952) of `data`.
[[nodiscard]] raru::Result<std::string> GzipEncode(std::string_view data);

// The bytes of a gzip stream; concatenated members are joined. A malformed
// header, corrupt data or a cut-off stream fails with "неверные данные gzip: …".
[[nodiscard]] raru::Result<std::string> GzipDecode(std::string_view data);

}  // namespace cloud
