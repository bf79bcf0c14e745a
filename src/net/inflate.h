// Streaming gzip decoder with a cap on what it produces, so that a small
// compressed answer cannot unpack into an unbounded one.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace net {

class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Decodes `in` and appends to `out`, stopping once `out` would grow past
  // `cap` bytes (0 = no cap); then gives false in `capped`. Concatenated gzip
  // members are decoded one after another. Failure: "неверные данные gzip: ...".
  raru::Status Feed(std::string_view in, std::string& out, int64_t cap, bool& capped);
  // After the last input: fails when the stream stopped inside a member.
  raru::Status Finish() const;

 private:
  z_stream zs_{};
  bool ok_ = false;
  bool inMember_ = false;  // a member began and has not ended yet
  bool any_ = false;       // at least one byte was fed
};

}  // namespace net
