// The check every export shares for a sink that refuses to take more.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "raru/sink.h"

namespace raru::testing {

// A memory sink that says it buffers, so that an export writes through it
// directly instead of through a buffer of its own.
class PassThroughSink : public MemorySink {
 public:
  using MemorySink::MemorySink;
  size_t BufferSize() const override { return 1 << 20; }
};

// Writes with `write` into a sink that refuses everything past `limit`
// bytes, once through the export's own buffering and once straight through:
// the refusal is the result, the sink holds exactly the first `limit` bytes
// of `full` (the whole output), and nothing was tried after the refusal.
inline void ExpectStopsAtTheRefusal(const std::string& full, size_t limit,
                                    const std::function<Status(Sink&)>& write) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(std::to_string(limit) + (direct ? " direct" : " buffered"));
    std::unique_ptr<MemorySink> sink =
        direct ? std::make_unique<PassThroughSink>(limit) : std::make_unique<MemorySink>(limit);
    Status st = write(*sink);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "запись: нет места");
    EXPECT_EQ(sink->Bytes(), full.substr(0, limit));
    EXPECT_EQ(sink->Refused(), 1u) << "the export kept writing after the error";
  }
}

}  // namespace raru::testing
