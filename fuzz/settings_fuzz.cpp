// The reader of "settings.ini": it stops at a bad line with an error, and
// what it has read, written out again, reads back without an error.
#include <cstdlib>

#include "fuzz_util.h"
#include "gui/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fuzz::scratchDir() / "settings.ini";
  fuzz::writeFile(path, data, size);
  gui::settingsStore s(path.string());
  if (!s.load()) return 0;
  if (!s.save()) std::abort();
  gui::settingsStore back(path.string());
  if (!back.load()) std::abort();
  return 0;
}
