// The files of skyfold-server's data folder: "accounts.json",
// "sessions.json" and "books.json". A malformed one is refused with a text
// naming it; none crashes the service's start.
#include <cstdlib>

#include "fuzz_util.h"
#include "server/accounts.h"
#include "server/service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the file.
  static const char* const kFiles[] = {"accounts.json", "sessions.json", "books.json"};
  const char* file = kFiles[data[0] % 3];
  const auto dir = fuzz::scratchDir() / "data";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir / "books");
  fuzz::writeFile(dir / file, data + 1, size - 1);
  if (data[0] % 3 == 0) {
    auto a = skyfold::LoadAccounts(dir);
    if (!a && a.error().Text().empty()) std::abort();
    return 0;
  }
  auto svc = skyfold::Service::Open(dir);
  if (!svc && svc.error().Text().find(file) == std::string::npos) std::abort();
  return 0;
}
