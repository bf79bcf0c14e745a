// The service's core, free of any HTTP machinery: a request in, a reply out.
// It keeps, in its data folder:
//   accounts.json   accounts (written by `skyfold-server add-user`)
//   sessions.json   sessions: the SHA-256 of each token, never the token
//   books.json      the book index: owner, name, version, time of change
//   books/<id>.qmt  each book as a book file of the ledger core
// Every JSON file is owner-only and replaced whole (write, flush, rename).
//
// Edits below /api/books/{id} run on the service's own Store of the book,
// one Store::Mutate each, with the ledger core's mutation functions, so ids
// are given in the order edits arrive exactly as on a replica that made the
// same edits. The book's version lives inside its file (the property
// kVersionProperty), written in the same transaction as the edit, so the
// two never disagree; books.json holds a copy for the book list and the
// highest version ever given, which Open uses to repair the one gap left:
// an undo or redo restores the file in one commit and writes the version in
// the next.
//
// Handle() may be called from any number of threads at once and never
// throws. Requests on one book are serialised (each holds the book's own
// lock from its first step to its answer, the kept answers of retried edits
// included); requests on different books run side by side, sharing only a
// short lock on the session table and the book index.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"
#include "raru/json.h"
#include "raru/transport.h"
#include "server/throttle.h"

namespace raru {
class Store;
}

namespace skyfold {
class Idempotency;
}

namespace skyfold {

// The book file property holding the book's version.
inline constexpr const char* kVersionProperty = "SkyfoldVersion";

// One HTTP request as the core sees it.
struct Request {
  std::string Method;  // upper case: "GET", "POST", ...
  std::string Path;    // decoded path, "/api/books/3/snapshot"
  // Query pairs in order, decoded ("+" is a space).
  std::vector<std::pair<std::string, std::string>> Query;
  raru::HttpHeaders Headers;
  std::string Body;
  // The client's address, for the sign-in throttle.
  std::string Peer;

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
  // What one account may keep: books, and bytes of book files.
  int64_t MaxBooksPerUser = 200;
  int64_t MaxBytesPerUser = 4ll << 30;
  // Books kept open at once; the one used least recently is closed first.
  size_t MaxOpenBooks = 64;
};

// What the event channel announces, handed to Service::OnNotice.
struct Notice {
  enum class Type { Changed, SessionEnded };
  Type Kind = Type::Changed;
  int64_t Owner = 0;      // Changed: the book's owner
  int64_t Book = 0;       // Changed: the book
  int64_t Version = 0;    // Changed: its version after the change
  std::string Origin;     // Changed: the "X-Client-Id" of the request
  std::string TokenHash;  // SessionEnded: the session that ended
};

// A live session: its account and the hash of its token.
struct Caller {
  int64_t User = 0;
  std::string TokenHash;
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
  ~Service();
  // Opens (creating when missing) the data folder and loads the session
  // table and the book index; expired sessions are dropped.
  [[nodiscard]] static raru::Result<std::unique_ptr<Service>> Open(std::filesystem::path dataDir,
                                                                   Options opts = {});

  // Answers one request; failures become replies with an "error" text.
  Reply Handle(const Request& req);
  // POST /api/login, also reached through Handle. The password is checked
  // outside the service's lock, so the transport may call this from a
  // worker thread while other requests go on. Failed sign-ins are throttled
  // per account and per req.Peer: 429 with "Retry-After" while one of them
  // must wait.
  Reply Login(const Request& req);

  // The account id of a live session token, or nullopt (for the event
  // channel, which checks the handshake's Authorization itself).
  std::optional<int64_t> Authenticate(std::string_view authorization);
  // The same with the session's token hash, to recognise it later.
  std::optional<Caller> SessionOf(std::string_view authorization);
  // Whether the session with this token hash is still live.
  bool SessionLive(const std::string& tokenHash);
  // The version of `book` when it belongs to `user`; nullopt otherwise.
  std::optional<int64_t> BookVersion(int64_t user, int64_t book);

  // Called once per accepted change of a book and per ended session, after
  // the request that caused it, on the thread that called Handle, outside
  // the service's lock (it may call the service again). Set it before the
  // first request.
  std::function<void(const Notice&)> OnNotice;

  const std::filesystem::path& DataDir() const { return dir_; }

 private:
  struct Session {
    int64_t User = 0;
    int64_t Created = 0;
    int64_t Expires = 0;
  };

  Service(std::filesystem::path dir, Options opts);

  // One book's own lock and what it guards. A slot lives while some
  // request uses it and, after that, until it is the least recently used
  // of more than Options::MaxOpenBooks.
  struct bookSlot {
    std::mutex mu;  // held by one request of the book from its start to its answer
    std::unique_ptr<raru::Store> store;  // guarded by mu; opened on first use
    std::unique_ptr<Idempotency> keys;   // guarded by mu
    std::string pruned;                  // guarded by mu: the day its backups were pruned
    int users = 0;                       // guarded by Service::mu_: requests holding or awaiting mu
    uint64_t used = 0;                   // guarded by Service::mu_
  };
  using slotPtr = std::shared_ptr<bookSlot>;

  Reply route(const Request& req);
  Reply logout(const std::string& tokenHash);  // mu_ held
  Reply listBooks(int64_t user);               // mu_ held
  Reply createBook(int64_t user, const Request& req);
  Reply importBook(int64_t user, const Request& req);

  // --- One book's requests; its slot's lock held, mu_ not ---
  // `book` is the caller's copy of the book's record; whoever changes its
  // version or time also hands it to publish().
  // Everything below /api/books/{id}; the book belongs to the caller.
  Reply bookRoute(bookSlot& slot, BookRecord& book, std::string_view rest, const Request& req);
  Reply getSnapshot(bookSlot& slot, const BookRecord& book, const Request& req);
  Reply putSnapshot(bookSlot& slot, BookRecord& book, const Request& req);
  // A change that gives the id of the record it made (0 when it makes none).
  using EditFn = std::function<raru::Result<raru::Id>(raru::Db& tx, const raru::Data& data)>;
  // Everything below /api/books/{id} other than the snapshot (edits.cpp).
  Reply editRoute(bookSlot& slot, BookRecord& book, std::string_view rest, const Request& req);
  // Runs `fn` as one Mutate labelled `label` that also raises the version
  // by one; answers {"id": n} when `creates`, else {}. A refusal is 422 with
  // the ledger's message and changes nothing.
  Reply applyEdit(bookSlot& slot, BookRecord& book, const Request& req, const std::string& label,
                  bool creates, const EditFn& fn);
  // "/undo" and "/redo" on the service's own history of the book.
  Reply historyStep(bookSlot& slot, BookRecord& book, const Request& req, bool undo);
  Reply state(bookSlot& slot, BookRecord& book);
  // The open Store of the book, opened on first use; its version and the
  // index are brought into agreement when it opens.
  raru::Result<raru::Store*> storeOf(bookSlot& slot, BookRecord& book);
  // Closes the book's Store (before its file is replaced whole).
  static void dropStore(bookSlot& slot);
  // After an accepted change: the book's backups beyond the last week go,
  // once a day per book.
  void pruneBackupsOf(bookSlot& slot, int64_t id);
  // The version property of `data`, or nullopt when it is missing or bad.
  static std::optional<int64_t> versionIn(const raru::Data& data);
  // Sets the version property in its own transaction, outside the Store's
  // history; the Store is told of the new file state.
  raru::Status writeVersion(raru::Store& store, int64_t version);
  // The accepted change of `book` for OnNotice; Version and Updated raised
  // before.
  void changed(const BookRecord& book, const Request& req);
  // Puts the record's version and time into the index (mu_ taken here);
  // books.json follows soon, written by the index writer.
  void publish(const BookRecord& book);

  // --- Book slots; mu_ held ---
  // The slot of book `id`, counted as used until give() (which takes mu_).
  slotPtr take(int64_t id);
  void give(const slotPtr& slot);

  // The session of the request's bearer token: its hash, or a 401 reply.
  // mu_ held.
  std::variant<std::string, Reply> session(const Request& req);
  std::optional<int64_t> liveUser(const std::string& tokenHash);  // mu_ held

  std::filesystem::path bookFile(int64_t id) const;
  // The version property in book `id`'s file, read without opening a Store.
  raru::Result<std::optional<int64_t>> fileVersion(int64_t id) const;
  // Refusal of a new book or upload of `bytes` bytes in place of
  // `replacing` (0 for none) that would take `user` past a quota. mu_ held.
  std::optional<Reply> overQuota(int64_t user, int64_t bytes, int64_t replacing,
                                 bool newBook) const;
  // Checks that `bytes` are a book file the ledger core opens and that holds
  // nothing but a book, sets its version property to `version`, then puts it
  // in place of book `id`'s file (written, flushed, renamed). The book's
  // Store must be closed. No lock needed.
  raru::Status storeBook(int64_t id, const std::string& bytes, int64_t version);
  // Lists a new book and waits until books.json does (mu_ taken here).
  raru::Status addBook(const BookRecord& b);
  raru::Json describe(const BookRecord& b) const;
  raru::Status saveSessions();  // mu_ held
  raru::Status loadSessions();
  raru::Status loadIndex();

  // --- books.json, written by its own thread ---
  // Marks the index changed (mu_ held) and gives the change's number.
  uint64_t indexChanged();
  // Waits until books.json holds change `gen` or writing it failed.
  raru::Status indexWritten(std::unique_lock<std::mutex>& lock, uint64_t gen);
  void writeIndexes(std::stop_token stop);
  raru::Json indexDoc() const;  // mu_ held

  const std::filesystem::path dir_;
  const Options opts_;
  // Lock order: a book's slot lock, then mu_. No request holds two slot
  // locks, and mu_ is never held across a book's work.
  mutable std::mutex mu_;                    // guards everything below but throttle_
  std::map<std::string, Session> sessions_;  // by token hash
  // By id. A record's Version and Updated change only under its book's
  // slot lock as well.
  std::map<int64_t, BookRecord> books_;
  int64_t nextBook_ = 1;
  std::map<int64_t, slotPtr> slots_;  // by book id
  uint64_t useClock_ = 0;
  uint64_t indexGen_ = 0;                  // changes of books_ and nextBook_ so far
  uint64_t indexTried_ = 0;                // the last change a write of books.json covered
  uint64_t indexDone_ = 0;                 // the last change books.json is known to hold
  std::optional<raru::Error> indexError_;  // of the write that covered indexTried_
  std::condition_variable_any indexCv_;    // any of the four above moved

  std::mutex throttleMu_;  // guards throttle_; never held with mu_
  SignInThrottle throttle_;
  // Last: stopped first, and it reads the members above.
  std::jthread indexWriter_;
};

// Reply helpers shared by the transport.
Reply JsonReply(int status, const raru::Json& body);
Reply ErrorReply(int status, std::string_view message);
// 405 naming the methods the address takes.
Reply methodNotAllowed(const char* allow);
// An id as it may appear in a path: 1 to 19 decimal digits, above 0.
std::optional<int64_t> parseID(std::string_view s);

}  // namespace skyfold
