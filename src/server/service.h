// The service's core, free of any HTTP machinery: a request in, a reply out.
// It keeps, in its data folder:
//   accounts.json   accounts (written by `skyfold-server add-user`)
//   sessions.json   sessions: the SHA-256 of each token, never the token
//   books.json      the book index: owner, name, version, time of change
//   books/<id>.qmt  each book as a book file of the ledger core
// Every file is owner-only and replaced whole (write, flush, rename).
//
// Handle() serialises all requests on one mutex, so the transport may call
// it from any thread; it never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "raru/error.h"
#include "raru/json.h"
#include "raru/transport.h"

namespace skyfold {

// One HTTP request as the core sees it.
struct Request {
  std::string Method;  // upper case: "GET", "POST", ...
  std::string Path;    // decoded path, "/api/books/3/snapshot"
  // Query pairs in order, decoded ("+" is a space).
  std::vector<std::pair<std::string, std::string>> Query;
  raru::HttpHeaders Headers;
  std::string Body;

  std::string Header(std::string_view name) const { return raru::HeaderValue(Headers, name); }
  // The first value of query key `key`, or nullopt.
  std::optional<std::string> QueryValue(std::string_view key) const;
};

struct Reply {
  int Status = 200;
  raru::HttpHeaders Headers;
  std::string Body;  // empty for 304
};

struct Options {
  std::chrono::seconds SessionLifetime{std::chrono::hours(24 * 30)};
  // Largest whole book taken by import and upload.
  int64_t MaxBookBytes = 256ll << 20;
  // Largest JSON body of any other request.
  int64_t MaxJsonBytes = 1ll << 20;
};

// One book in the index.
struct BookRecord {
  int64_t ID = 0;
  int64_t Owner = 0;  // account id
  std::string Name;
  int64_t Version = 0;
  int64_t Updated = 0;  // Unix seconds
};

class Service {
 public:
  // Opens (creating when missing) the data folder and loads the session
  // table and the book index; expired sessions are dropped.
  [[nodiscard]] static raru::Result<std::unique_ptr<Service>> Open(std::filesystem::path dataDir,
                                                                   Options opts = {});

  // Answers one request; failures become replies with an "error" text.
  Reply Handle(const Request& req);

  // The account id of a live session token, or nullopt (for the event
  // channel, which checks the handshake's Authorization itself).
  std::optional<int64_t> Authenticate(std::string_view authorization);

  const std::filesystem::path& DataDir() const { return dir_; }

 private:
  struct Session {
    int64_t User = 0;
    int64_t Created = 0;
    int64_t Expires = 0;
  };

  Service(std::filesystem::path dir, Options opts) : dir_(std::move(dir)), opts_(opts) {}

  Reply route(const Request& req);
  Reply login(const Request& req);
  Reply logout(const std::string& tokenHash);
  Reply listBooks(int64_t user);
  Reply createBook(int64_t user, const Request& req);
  Reply importBook(int64_t user, const Request& req);
  // Everything below /api/books/{id}; the book belongs to `user`.
  Reply bookRoute(int64_t user, BookRecord& book, std::string_view rest, const Request& req);
  Reply getSnapshot(const BookRecord& book, const Request& req);
  Reply putSnapshot(BookRecord& book, const Request& req);

  // The session of the request's bearer token: its hash, or a 401 reply.
  std::variant<std::string, Reply> session(const Request& req);
  std::optional<int64_t> liveUser(const std::string& tokenHash);

  std::filesystem::path bookFile(int64_t id) const;
  // Checks that `bytes` are a book file the ledger core opens, then puts them
  // in place of book `id`'s file (written, flushed, renamed).
  raru::Status storeBook(int64_t id, const std::string& bytes);
  raru::Json describe(const BookRecord& b) const;
  raru::Status saveSessions();
  raru::Status saveIndex();
  raru::Status loadSessions();
  raru::Status loadIndex();

  const std::filesystem::path dir_;
  const Options opts_;
  std::mutex mu_;                            // guards everything below
  std::map<std::string, Session> sessions_;  // by token hash
  std::map<int64_t, BookRecord> books_;      // by id
  int64_t nextBook_ = 1;
};

// Reply helpers shared by the transport.
Reply JsonReply(int status, const raru::Json& body);
Reply ErrorReply(int status, std::string_view message);

}  // namespace skyfold
