// Local replicas of cloud books: where they live below a replica root, and the
// two JSON files beside each replica's book file ("book.json" with the Meta,
// "journal.json" with the edits the server has not yet accepted).
//
// Layout: root / <safe e-mail>-<12 hex digits> / <book id> / <safe name>.qmt.
// The digits are the start of SHA-256 over the lower-cased server address, a
// line feed and the lower-cased e-mail, so the same e-mail on two servers gets
// two folders. A book file is a replica exactly when "book.json" lies beside it.
//
// None of these functions takes a lock; the cloud book serialises its writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raru/db.h"
#include "raru/error.h"
#include "raru/json.h"

namespace cloud {

// "book.json": which server, account and book a replica belongs to.
struct Meta {
  std::string Server;   // base address as configured, no trailing "/"
  std::string Email;    // as the service spelled it at sign-in
  int64_t Book = 0;     // the book's id on the server
  std::string Name;     // the book's name when the replica was made
  int64_t Version = 0;  // the server version the replica's contents match
  bool operator==(const Meta&) const = default;
};

// One edit waiting for the server.
struct Op {
  std::string Method;  // "POST", "PUT" or "DELETE"
  std::string Path;    // below the book, with local ids: "/transactions/17"
  // The request body as compact JSON text; empty when there is none. In
  // "journal.json" it is embedded as a JSON value, not as a string.
  std::string Body;
  std::string Label;          // Russian name of the action
  std::string Kind;           // record kind of a creating operation, else empty
  int64_t LocalID = 0;        // id the created record got locally, else 0
  std::vector<int64_t> Made;  // ledger operations made locally as a side effect
  // Records of other kinds made as a side effect (the root categories of a
  // classifier, imported rates and their currency), kind → local ids.
  std::map<std::string, std::vector<int64_t>> Also;
  // Sent as "Idempotency-Key", so that a retry after a lost answer gets the
  // first answer instead of applying the edit again; empty in journals
  // written before keys were sent.
  std::string Key;
  bool operator==(const Op&) const = default;
};

// "journal.json": pending edits, oldest first, and for records created here
// kind → local id → server id (0 not yet acknowledged, -1 refused/unknown).
struct Journal {
  std::vector<Op> Ops;
  std::map<std::string, std::map<int64_t, int64_t>> Created;
  bool operator==(const Journal&) const = default;
};

// A text usable as one file-name component: control characters and
// < > : " / \ | ? * become "_", surrounding white space and trailing dots and
// spaces go, a name over 200 UTF-8 bytes is cut to fit (whole characters),
// and an empty result is "book". It never yields "." or "..".
std::string safeName(std::string_view s);

// Full path of the replica's book file below `root`; creates nothing.
std::filesystem::path ReplicaPath(const std::filesystem::path& root, std::string_view server,
                                  std::string_view email, int64_t bookID, std::string_view name);

// The Meta in "book.json" beside `bookPath`; std::nullopt (and no error) when
// there is no such file, i.e. the path is a plain local book. A malformed file
// fails with "book.json: <reason>".
[[nodiscard]] raru::Result<std::optional<Meta>> MetaOf(const std::filesystem::path& bookPath);

// Makes a new replica: the folders (owner-only), the book file with `bytes`
// (owner read/write only, written durably), an empty journal, then
// "book.json". Overwrites an existing replica. Stops at the first failure.
[[nodiscard]] raru::Status Place(const std::filesystem::path& bookPath, const raru::Blob& bytes,
                                 const Meta& meta);

// The path of "journal.json" beside `bookPath`.
std::filesystem::path journalPath(const std::filesystem::path& bookPath);

// The Journal in "journal.json" beside `bookPath`; an empty one when the file
// is missing. A malformed file fails with "journal.json: <reason>". When
// `whole` is given it receives the file's whole value (null when missing),
// for the keys its writer keeps beside the documented ones.
[[nodiscard]] raru::Result<Journal> loadJournal(const std::filesystem::path& bookPath,
                                                raru::Json* whole = nullptr);

// Write "journal.json" / "book.json" beside `bookPath` through raru::WriteJsonFile.
[[nodiscard]] raru::Status saveJournal(const std::filesystem::path& bookPath, const Journal& j);
[[nodiscard]] raru::Status saveMeta(const std::filesystem::path& bookPath, const Meta& m);

raru::Json ToJson(const Meta& m);
raru::Json ToJson(const Journal& j);
[[nodiscard]] raru::Result<Meta> MetaFromJson(const raru::Json& j);
[[nodiscard]] raru::Result<Journal> JournalFromJson(const raru::Json& j);

}  // namespace cloud
