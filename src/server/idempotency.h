// Answers kept for edits that carried an "Idempotency-Key": a client whose
// answer was lost on the way sends the edit again with the same key and gets
// the first answer back, and nothing is applied twice. The newest kKeep
// answers of each book are kept in books/<id>.keys.json (owner-only, written
// whole, flushed and renamed into place) before the answer leaves, so they
// outlive a restart of the service.
//
// The same gate holds the precondition of "/undo" and "/redo": with an
// "If-Match" naming another version than the book's, the step is refused
// (412), so that an undo never takes back a change that some other device
// made since.
//
// Not thread-safe: the service calls it under its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/service.h"

namespace skyfold {

class Idempotency {
 public:
  static constexpr size_t kKeep = 1000;

  explicit Idempotency(std::filesystem::path booksDir) : dir_(std::move(booksDir)) {}

  // Before an edit of book `book`, now at `version`, below /api/books/{id}
  // (`rest` is the path after that): the kept answer to the request's key;
  // a refusal of a malformed key, of a key sent before with another request,
  // or of a failed precondition; or nothing, and the edit goes on.
  std::optional<Reply> Before(int64_t book, int64_t version, std::string_view rest,
                              const Request& req);
  // After the edit: a 200 answer is kept under the request's key, and the
  // answer names the key (so the client knows retries are safe here). A
  // read keeps nothing but names the key as well.
  void After(int64_t book, std::string_view rest, const Request& req, Reply& reply);

 private:
  struct kept {
    std::string fingerprint;  // of method, path and body
    std::string body;
    std::string version;  // the answer's X-Book-Version
  };
  struct perBook {
    bool loaded = false;
    std::map<std::string, kept> byKey;
    std::deque<std::string> order;  // oldest first
  };
  perBook& of(int64_t book);
  void save(int64_t book, const perBook& p);
  std::filesystem::path file(int64_t book) const;

  std::filesystem::path dir_;
  std::map<int64_t, perBook> books_;
};

}  // namespace skyfold
