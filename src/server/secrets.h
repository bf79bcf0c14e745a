// Passwords and session tokens: what the service keeps instead of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace skyfold {

// How a password is kept: PBKDF2-HMAC-SHA256 over a random salt.
struct PasswordHash {
  std::string Salt;  // base64 of 16 random bytes
  int Iterations = 0;
  std::string Hash;  // base64 of the 32-byte derived key
};

// Iterations for new passwords (OWASP's figure for PBKDF2-HMAC-SHA256).
inline constexpr int kPasswordIterations = 600000;

// A fresh salt and the derived key of `password`.
[[nodiscard]] raru::Result<PasswordHash> HashPassword(std::string_view password,
                                                      int iterations = kPasswordIterations);
// True when `password` derives `h`; compares in constant time. A malformed
// record never matches.
bool CheckPassword(std::string_view password, const PasswordHash& h);

// A new session token: 32 random bytes as 64 lower-case hex digits.
[[nodiscard]] raru::Result<std::string> NewToken();
// What is stored for a token: its SHA-256 as lower-case hex.
std::string TokenHash(std::string_view token);

}  // namespace skyfold
