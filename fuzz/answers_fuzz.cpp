// What the desktop client reads of the service's answers: book lists, the
// sign-in answer, version headers, event messages and gzip bodies.
#include <cstdlib>

#include "fuzz_util.h"
#include "raru/json.h"
#include "wire/book_info.h"
#include "wire/event.h"
#include "wire/gzip.h"
#include "wire/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  (void)wire::VersionOf(in, true);
  (void)wire::VersionOf(in, false);
  if (auto e = wire::DecodeEvent(in)) {
    // What decodes writes back to a message that decodes to the same event.
    auto again = wire::DecodeEvent(wire::EncodeEvent(*e));
    if (!again || (again->Origin != e->Origin && !again->Origin.empty())) std::abort();
  }
  constexpr size_t kLimit = 1 << 20;
  if (auto plain = wire::GzipDecode(in, kLimit); plain && plain->size() > kLimit) std::abort();
  if (auto j = raru::ParseJson(in); j && j->is_object()) {
    if (auto books = j->find("books"); books != j->end() && books->is_array()) {
      for (const auto& b : *books) {
        auto info = wire::BookInfoFromJson(b);
        if (!info) continue;
        auto again = wire::BookInfoFromJson(wire::ToJson(*info));
        if (!again || *again != *info) std::abort();
      }
    }
    std::string token, email;
    (void)raru::ReadField(*j, "token", token);
    (void)raru::ReadField(*j, "email", email);
  }
  return 0;
}
