// Answers kept for edits that carried an "Idempotency-Key": a client whose
// answer was lost on the way sends the edit again with the same key and gets
// the first answer back, and nothing is applied twice. The newest kKeep
// answers of each book are kept in books/<id>.keys.json (owner-only, written
// whole, flushed and renamed into place), so they outlive a restart.
//
// The key and the edit are one durable step: before the edit runs, its key
// is written with the version the edit will give the book and the highest
// ids the book holds then. When the book is next read here, an entry whose
// version the book never reached is dropped (the edit was not committed),
// and one that the book reached without its answer written is given the
// answer rebuilt from the book: what the edit made is every record above
// those ids. A retry therefore never applies a committed edit again, however
// the service was stopped.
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
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "raru/data.h"
#include "raru/made.h"
#include "server/service.h"

namespace skyfold {

class Idempotency {
 public:
  static constexpr size_t kKeep = 1000;
  // The book's data as it is now (opening the book); null when it cannot be read.
  using DataOf = std::function<raru::DataPtr()>;

  explicit Idempotency(std::filesystem::path booksDir) : dir_(std::move(booksDir)) {}

  // Before any request of `book` below /api/books/{id} but its snapshot
  // (`rest` is the path after that): the kept answer to the request's key;
  // a refusal of a malformed key, of a key sent before with another request,
  // of a failed precondition, or of an edit whose key cannot be written
  // ahead (503); or nothing, and the request goes on. A new key of an edit
  // is on disk when this returns nothing.
  std::optional<Reply> Before(const BookRecord& book, std::string_view rest, const Request& req,
                              const DataOf& data);
  // After the request: a 200 answer is kept under its key, and the answer
  // names the key (so the client knows retries are safe here); a key whose
  // edit was refused is forgotten. A read keeps nothing but names the key.
  void After(int64_t book, std::string_view rest, const Request& req, Reply& reply);

 private:
  struct kept {
    std::string fingerprint;  // of method, path and body
    std::string body;
    std::string version;  // the answer's X-Book-Version; while pending, the one the edit gives
    // Written ahead, the edit not yet known to be answered: what its answer
    // is rebuilt from.
    bool pending = false;
    bool history = false;     // an undo or redo: its answer says nothing
    raru::HighestIds before;  // the highest ids before the edit
    std::string creates;      // the kind whose new record the answer names as "id"
    int64_t id = 0;           // that record when the request names it (a saved series)
  };
  struct perBook {
    bool loaded = false;
    bool unsaved = false;  // the file lags this state (a write failed)
    std::map<std::string, kept> byKey;
    std::deque<std::string> order;  // oldest first
  };
  perBook& of(const BookRecord& book, const DataOf& data);
  // Settles the entries written ahead against the book's version; whether
  // any changed.
  bool settle(perBook& p, const BookRecord& book, const DataOf& data);
  bool save(int64_t book, perBook& p);
  std::filesystem::path file(int64_t book) const;

  std::filesystem::path dir_;
  std::map<int64_t, perBook> books_;
};

}  // namespace skyfold
