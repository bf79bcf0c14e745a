// Client of the Skyfold cloud service: one HTTP request below Base + "/api"
// per call, JSON bodies, the service's refusals turned into errors.
//
// Errors are raru::Error values carrying one of the details below:
//   cloud::Error     the service refused (Status, Message); text = Message.
//   cloud::NetError  the request could not be completed or read; text
//                    "нет связи с сервером Skyfold: <cause>", kind Offline,
//                    the cause is the transport's error.
//   cloud::Conflict  a whole-book upload over a different server version;
//                    text "книга изменена на другом устройстве", kind Conflict.
// ErrSession() is the one lost-session error (kind Session); IsSession()
// finds it through any wrapping. Offline() splits "try again later" from
// refusals.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "raru/context.h"
#include "raru/db.h"
#include "raru/error.h"
#include "raru/json.h"
#include "raru/transport.h"
#include "wire/book_info.h"
#include "wire/texts.h"

namespace cloud {

// Where a client goes when no server address is configured: the reference
// service as it starts by default on this machine.
inline constexpr const char* kDefaultBase = "http://127.0.0.1:8080";

// One cloud book as the service describes it (its JSON in wire/book_info.h).
using wire::BookInfo;
using wire::BookInfoFromJson;
using wire::ToJson;
// Updated as local time.
inline QDateTime UpdatedTime(const BookInfo& b) { return QDateTime::fromSecsSinceEpoch(b.Updated); }

// --- Error details (see above) ---
struct Error : raru::ErrorDetail {
  Error(int status, std::string message) : Status(status), Message(std::move(message)) {}
  int Status;
  std::string Message;
};
struct NetError : raru::ErrorDetail {};
struct Conflict : raru::ErrorDetail {
  explicit Conflict(BookInfo server) : Server(std::move(server)) {}
  BookInfo Server;
};

inline constexpr const char* kSessionText = "нужно войти в облако Skyfold заново";
inline constexpr const char* kNetErrorText = "нет связи с сервером Skyfold";
using wire::kConflictText;

// The shared lost-session error.
const raru::Error& ErrSession();
// True when `e` is or wraps ErrSession().
bool IsSession(const raru::Error& e);
// True when `e` is or wraps a NetError, or an Error whose Status is 500 or more.
bool Offline(const raru::Error& e);
// The HTTP status of a refusal `e` is or wraps; 0 when it is none.
int StatusOf(const raru::Error& e);
// The server's BookInfo of a Conflict `e` is or wraps; nullptr when none.
const BookInfo* ConflictOf(const raru::Error& e);

// The result of Snapshot: no bytes when the caller's version is current.
struct SnapshotData {
  raru::Blob Bytes;
  int64_t Version = 0;
};

// A journaled edit carries this header with a key of its own; a service
// that keeps answers by key gives the first answer again to a retry, without
// applying the edit twice, and names the key in its answer.
inline constexpr const char* kIdempotencyHeader = "Idempotency-Key";

// The answer of Call and the book's version after it (0 when not given).
struct CallResult {
  std::string Body;
  int64_t Version = 0;
  // The answer names the request's Idempotency-Key: the service keeps it.
  bool Keyed = false;
};

// A plain value; copies share the HTTP client (and its connections). No
// lock: Login and Logout change Token and are only used on a Client no other
// thread holds; every other call only reads the fields, so one Client may
// serve several threads at once. Every call takes the caller's context; the
// HTTP client adds a 120-second limit on each whole request. A JSON request
// body that cannot be encoded (text that is not UTF-8) fails before anything
// is sent.
struct Client {
  std::string Base;       // scheme and host, maybe a path; never ends in "/"
  std::string Token;      // session token; empty when signed out
  std::string ClientID;   // this installation, 24 lower-case hex digits
  std::string UserAgent;  // empty: no User-Agent header
  std::shared_ptr<raru::Transport> HTTP;

  // Signs in; on success sets Token and gives the e-mail as the service
  // spells it. A refused sign-in is an Error with the service's words.
  [[nodiscard]] raru::Result<std::string> Login(const raru::Context& ctx, std::string_view email,
                                                std::string_view password);
  // Ends the session on the service. Token is cleared whatever happens; a
  // session that was already gone counts as success.
  [[nodiscard]] raru::Status Logout(const raru::Context& ctx);

  [[nodiscard]] raru::Result<std::vector<BookInfo>> Books(const raru::Context& ctx) const;
  // A new empty book.
  [[nodiscard]] raru::Result<BookInfo> CreateBook(const raru::Context& ctx,
                                                  std::string_view name) const;
  // A new book made from the bytes of a book file.
  [[nodiscard]] raru::Result<BookInfo> ImportBook(const raru::Context& ctx, std::string_view name,
                                                  const raru::Blob& bytes) const;
  // The whole book file and the server's version; with `have` above 0 and
  // equal to the server's version, no bytes (the service answers 304). The
  // version is 0 when the service's ETag is missing, weak or malformed.
  [[nodiscard]] raru::Result<SnapshotData> Snapshot(const raru::Context& ctx, int64_t book,
                                                    int64_t have) const;
  // Replaces the whole book when the server still has version `base`; gives
  // the new version. A different server version is a Conflict.
  [[nodiscard]] raru::Result<int64_t> PutSnapshot(const raru::Context& ctx, int64_t book,
                                                  int64_t base, const raru::Blob& bytes) const;
  // One request below /books/{book}: `path` starts with "/", `body` is JSON
  // text or empty. Accepts 200 only; reads at most 64 MiB of the answer.
  [[nodiscard]] raru::Result<CallResult> Call(const raru::Context& ctx, int64_t book,
                                              std::string_view method, std::string_view path,
                                              std::string_view body) const;
  // The same with headers of the caller's own after the client's.
  [[nodiscard]] raru::Result<CallResult> Call(const raru::Context& ctx, int64_t book,
                                              std::string_view method, std::string_view path,
                                              std::string_view body,
                                              const raru::HttpHeaders& extra) const;

  // --- The shared request, for the modules built on this client ---
  // Sends `req` (whose Url holds only the path below "/api") with the
  // client's headers put in front of req.Headers. A transport failure is a
  // NetError.
  [[nodiscard]] raru::Result<raru::HttpResponse> send(const raru::Context& ctx,
                                                      raru::HttpRequest req) const;
};

// A client for `base` (empty: kDefaultBase; trailing "/" removed) on the
// program's own HTTP client, with a 120-second limit on each request.
Client New(std::string_view base, std::string token, std::string clientID);
// The same on a transport of the caller's choice.
Client New(std::string_view base, std::string token, std::string clientID,
           std::shared_ptr<raru::Transport> http);

// 12 bytes from the system's secure random source as 24 lower-case hex digits.
std::string NewClientID();

// Success when resp.Status is in `accepted`; otherwise the refusal as the
// service put it (ErrSession for a lost session).
[[nodiscard]] raru::Status statusCheck(const raru::HttpResponse& resp,
                                       std::initializer_list<int> accepted);

// Form encoding of one query value: space as "+", everything but letters,
// digits and "-_.~" as %XX of its UTF-8 bytes.
std::string queryEscape(std::string_view s);

}  // namespace cloud
