// What skyfold-server reads of a request before anything else: the head, its
// query, the preconditions and the content coding. None of them may crash;
// a head that parses is either a handshake or no upgrade at all, or refused.
#include <cstdlib>

#include "fuzz_util.h"
#include "server/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  auto parsed = skyfold::ParseHead(in);
  if (auto* h = std::get_if<skyfold::Head>(&parsed)) {
    if (skyfold::IsWebSocketHandshake(*h) && !skyfold::AsksUpgrade(*h)) std::abort();
    if (h->ContentLength < 0) std::abort();
    (void)skyfold::BodyKindOf(h->Method, h->Path());
    auto q = h->Target.find('?');
    if (q != std::string::npos)
      (void)skyfold::ParseQuery(std::string_view(h->Target).substr(q + 1));
  } else if (std::get<skyfold::HeadRefusal>(parsed).Message.empty()) {
    std::abort();
  }
  (void)skyfold::ParseQuery(in);
  for (int64_t v : {int64_t{0}, int64_t{7}, INT64_MAX}) {
    // A strong match is always a weak one as well.
    if (skyfold::MatchHits(in, v) && !skyfold::NoneMatchHits(in, v)) std::abort();
  }
  (void)skyfold::AcceptsGzip(in);
  return 0;
}
