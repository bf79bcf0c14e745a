// The service's accounts, kept in "accounts.json" in the data folder. Only
// `skyfold-server add-user` writes the file; the running service re-reads it
// at every sign-in, so a new account works without a restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raru/error.h"
#include "server/secrets.h"

namespace skyfold {

struct Account {
  int64_t ID = 0;
  std::string Email;  // as given when the account was made
  PasswordHash Password;
  int64_t Created = 0;  // Unix seconds
};

// The e-mail as accounts are compared: trimmed, lower case (Unicode).
std::string EmailKey(std::string_view email);

// All accounts; none when the file does not exist yet.
[[nodiscard]] raru::Result<std::vector<Account>> LoadAccounts(const std::filesystem::path& dataDir);

// The account whose e-mail matches `email` ignoring letter case, or none.
[[nodiscard]] raru::Result<std::optional<Account>> FindAccount(const std::filesystem::path& dataDir,
                                                               std::string_view email);

// Adds an account (the data folder is created, owner-only, when missing).
// Fails with a Russian text for a malformed e-mail, an empty password or an
// e-mail that is already taken.
[[nodiscard]] raru::Result<Account> AddUser(const std::filesystem::path& dataDir,
                                            std::string_view email, std::string_view password,
                                            int iterations = kPasswordIterations);

// Creates `dir` and missing parents with owner-only access.
[[nodiscard]] raru::Status MakeDataDir(const std::filesystem::path& dir);

}  // namespace skyfold
