/*
 * Makes random row identifiers and prints them in braces, with the bytes of the first three groups
 * reversed. Generation loops until all the bytes are filled, then overwrites the version and
 * variant bits.
 */
#include "raru/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace raru {

Guid newGUID() {
  Guid g;
  size_t got = 0;
  while (got < g.size()) {
    ssize_t n = getrandom(g.data() + got, g.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("quillmerton: the system random source failed\n", stderr);
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  // The text form prints byte 7 before byte 6, so this 4 becomes the first digit of the third
  // group.
  g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
  return g;
}

std::string GuidText(const Guid& g) {
  char buf[64];
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return buf;
}

std::string fileGUID() { return GuidText(newGUID()); }

}  // namespace raru
