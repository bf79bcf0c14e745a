/*
 * Turns passwords and session tokens into values that can be stored without revealing them, using
 * OpenSSL. HashPassword and CheckPassword share derive(), so a stored record matches only if salt,
 * iteration count and key length are the same on both sides. Salt and key travel as base64 text,
 * tokens and their hashes as hex. Failures of the random source or the derivation come back as
 * errors, or as a plain mismatch when checking.
 */
#include "server/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace skyfold {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
// Bounds the work one stored record can demand of a check. HashPassword does not apply it, so a
// count above it yields a record that never matches.
constexpr int kMaxIterations = 10'000'000;

std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::string base64(const unsigned char* p, size_t n) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 16 bytes need 24 + 1. The resize drops the NUL.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

bool unbase64(const std::string& s, std::vector<unsigned char>& out) {
  if (s.empty() || s.size() % 4 != 0) return false;
  out.assign(s.size() / 4 * 3, 0);
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                            static_cast<int>(s.size()));
  if (len < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes. A 32-byte key is 44 characters ending in one
  // "=", decodes to 33 bytes and is cut back to 32.
  size_t pad = 0;
  if (s.back() == '=') pad++;
  if (s.size() > 1 && s[s.size() - 2] == '=') pad++;
  out.resize(static_cast<size_t>(len) - pad);
  return true;
}

bool derive(std::string_view password, const unsigned char* salt, size_t saltLen, int iterations,
            unsigned char* key) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                           static_cast<int>(saltLen), iterations, EVP_sha256(),
                           static_cast<int>(kKeyBytes), key) == 1;
}

}  // namespace

raru::Result<PasswordHash> HashPassword(std::string_view password, int iterations) {
  unsigned char salt[kSaltBytes];
  unsigned char key[kKeyBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) return raru::Fail("нет источника случайных чисел");
  if (!derive(password, salt, sizeof salt, iterations, key)) {
    return raru::Fail("не удалось вычислить хеш пароля");
  }
  PasswordHash h;
  h.Salt = base64(salt, sizeof salt);
  h.Iterations = iterations;
  h.Hash = base64(key, sizeof key);
  // A plain memset on a buffer about to go out of scope may be optimised away; this call is not.
  OPENSSL_cleanse(key, sizeof key);
  return h;
}

bool CheckPassword(std::string_view password, const PasswordHash& h) {
  std::vector<unsigned char> salt, want;
  if (h.Iterations < 1 || h.Iterations > kMaxIterations) return false;
  // The length check also protects the comparison below, which reads kKeyBytes from `want`.
  if (!unbase64(h.Salt, salt) || !unbase64(h.Hash, want) || want.size() != kKeyBytes) return false;
  unsigned char key[kKeyBytes];
  if (!derive(password, salt.data(), salt.size(), h.Iterations, key)) return false;
  bool same = CRYPTO_memcmp(key, want.data(), kKeyBytes) == 0;
  OPENSSL_cleanse(key, sizeof key);
  return same;
}

raru::Result<std::string> NewToken() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return raru::Fail("нет источника случайных чисел");
  std::string t = hex(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  return t;
}

// Unsalted on purpose of lookup: the same token must give the same hash, which is the key sessions
// are found by. A token's 32 random bytes make guessing hopeless without a slow derivation.
std::string TokenHash(std::string_view token) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
  return hex(d, sizeof d);
}

}  // namespace skyfold
