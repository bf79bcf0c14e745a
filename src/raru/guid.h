// Row identifiers: version-4 GUIDs of 16 random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace raru {

using Guid = std::array<uint8_t, 16>;

// 16 bytes from the system's secure random source with the version-4 and
// variant bits set. A failing random source aborts the program: no row may
// be written without a unique Guid.
Guid newGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with bytes 3,2,1,0,5,4,7,6,8..15.
std::string GuidText(const Guid& g);
// GuidText(newGUID()).
std::string fileGUID();

}  // namespace raru
