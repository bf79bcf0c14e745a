/*
 * Keeps accounts as one JSON list that loading, lookup and addition read whole from disk, with
 * nothing cached between calls. Lookup and addition both go through LoadAccounts and compare
 * e-mails by EmailKey, so they agree on which addresses are the same. AddUser checks its input,
 * loads the list, picks an ID, hashes the password and writes the full list back.
 */
#include "server/accounts.h"

#include <sys/stat.h>

#include <QString>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "raru/durable_file.h"
#include "raru/json.h"
#include "raru/read_file.h"

namespace skyfold {

namespace fs = std::filesystem;
using raru::Fail;
using raru::Json;
using raru::Result;

namespace {

constexpr const char* kFile = "accounts.json";

Result<Account> accountFrom(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект");
  Account a;
  int64_t iterations = 0;
  // All six reads run, in this order, before the loop looks at a status; the first failure in the
  // list is the one reported.
  for (auto s :
       {raru::ReadField(j, "id", a.ID), raru::ReadField(j, "email", a.Email),
        raru::ReadField(j, "salt", a.Password.Salt), raru::ReadField(j, "iterations", iterations),
        raru::ReadField(j, "hash", a.Password.Hash), raru::ReadField(j, "created", a.Created)}) {
    if (!s) return std::unexpected(s.error());
  }
  a.Password.Iterations = static_cast<int>(iterations);
  return a;
}

// Writes the same keys accountFrom reads, so the two must change together.
Json toJson(const Account& a) {
  Json j = Json::object();
  j["id"] = a.ID;
  j["email"] = a.Email;
  j["salt"] = a.Password.Salt;
  j["iterations"] = a.Password.Iterations;
  j["hash"] = a.Password.Hash;
  j["created"] = a.Created;
  return j;
}

// 254 counts bytes, not letters. Exactly one @ is needed, with something on both sides: "a@b"
// passes, while "a@" fails because 1 + 1 equals its size of 2.
bool plausibleEmail(std::string_view e) {
  if (e.empty() || e.size() > 254) return false;
  auto at = e.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == e.size()) return false;
  if (e.find('@', at + 1) != std::string_view::npos) return false;
  // Unsigned matters: where char is signed, the bytes of non-ASCII letters would be negative and
  // be refused like control characters.
  for (unsigned char c : e) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string EmailKey(std::string_view email) {
  return QString::fromUtf8(email.data(), static_cast<qsizetype>(email.size()))
      .trimmed()
      .toLower()
      .toStdString();
}

raru::Status MakeDataDir(const fs::path& dir) { return raru::MakePrivateDirs(dir); }

Result<std::vector<Account>> LoadAccounts(const fs::path& dataDir) {
  std::vector<Account> out;
  fs::path p = dataDir / kFile;
  auto text = raru::ReadFileIfExists(p);
  if (!text) return std::unexpected(text.error());
  if (!*text) return out;
  auto j = raru::ParseJson(**text);
  if (!j) return raru::Wrapf(kFile, j.error());
  auto users = j->find("users");
  if (!j->is_object() || users == j->end() || !users->is_array()) {
    return Fail(std::string(kFile) + ": нет списка users");
  }
  for (const auto& u : *users) {
    auto a = accountFrom(u);
    // One bad entry fails the whole load, so AddUser never rewrites the file without it.
    if (!a) return raru::Wrapf(kFile, a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

Result<std::optional<Account>> FindAccount(const fs::path& dataDir, std::string_view email) {
  auto all = LoadAccounts(dataDir);
  if (!all) return std::unexpected(all.error());
  std::string key = EmailKey(email);
  for (auto& a : *all) {
    if (EmailKey(a.Email) == key) return std::optional<Account>(std::move(a));
  }
  return std::optional<Account>();
}

Result<Account> AddUser(const fs::path& dataDir, std::string_view email, std::string_view password,
                        int iterations) {
  std::string spelled =
      QString::fromUtf8(email.data(), static_cast<qsizetype>(email.size())).trimmed().toStdString();
  if (!plausibleEmail(spelled)) {
    return Fail("неверный адрес электронной почты: " + raru::Quote(spelled));
  }
  if (password.empty()) return Fail("пароль не может быть пустым");
  if (auto s = MakeDataDir(dataDir); !s) return std::unexpected(s.error());
  auto all = LoadAccounts(dataDir);
  if (!all) return std::unexpected(all.error());
  // One past the highest ID, so gaps stay unused: 1 and 5 give 6, and an empty list gives 1.
  int64_t next = 1;
  for (const auto& a : *all) {
    if (EmailKey(a.Email) == EmailKey(spelled)) {
      return Fail("пользователь " + a.Email + " уже есть");
    }
    next = std::max(next, a.ID + 1);
  }
  auto hash = HashPassword(password, iterations);
  if (!hash) return std::unexpected(hash.error());
  Account a{next, spelled, *hash, static_cast<int64_t>(std::time(nullptr))};
  // Entries are rebuilt from Account, so keys in the file that toJson does not write are lost at
  // the next addition.
  Json users = Json::array();
  for (const auto& u : *all) users.push_back(toJson(u));
  users.push_back(toJson(a));
  Json doc = Json::object();
  doc["users"] = std::move(users);
  if (auto s = raru::WriteJsonFile(dataDir / kFile, doc); !s) return std::unexpected(s.error());
  return a;
}

}  // namespace skyfold
