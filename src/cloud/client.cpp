/*
 * Carries the client's calls to the service through one funnel. Login, Logout, Books and
 * CreateBook build a JSON request in jsonCall; ImportBook, Snapshot, PutSnapshot and Call, which
 * need raw bytes or headers of their own, build theirs by hand. Both routes end in send, which
 * completes the URL, adds the identity headers and default size limits, and reports transport
 * failures. The answer then goes through statusCheck, which separates accepted statuses from
 * refusals, before its body or version header is read. The only state is the Client's own fields,
 * and only Login and Logout write one, Token.
 */
#include "cloud/client.h"

#include <QRandomGenerator>
#include <algorithm>
#include <charconv>

#include "net/http_client.h"
#include "wire/gzip.h"
#include "wire/version.h"

namespace cloud {

using raru::Fail;
using raru::HttpRequest;
using raru::HttpResponse;
using raru::Json;
using raru::Result;
using raru::Status;

namespace {

// Used twice: send asks the transport for no more of an error body than this, and statusCheck cuts
// the text again before parsing it.
constexpr int64_t kErrorBodyLimit = 65536;
constexpr int64_t kCallBodyLimit = 64ll << 20;
// No sane answer comes near these; past them a hostile or broken server
// would only exhaust memory. The service itself refuses books over 256 MiB.
constexpr int64_t kJsonBodyLimit = 64ll << 20;
// Serves both as the default limit on received bytes in send and as the limit on a snapshot's size
// once unpacked.
constexpr size_t kBookLimit = 1ull << 30;

// The NetError detail is what Offline() looks for first, so whatever passes through here counts as
// "try again later", a snapshot that fails to unpack included.
raru::Error netError(const raru::Error& cause) {
  return raru::Error::WithKind(raru::ErrorKind::Offline, raru::Error::Wrap(kNetErrorText, cause))
      .WithDetail(std::make_shared<NetError>());
}

// A 503 gets kind Offline and a 404 kind Generic, the same boundary at 500 that Offline() applies
// to the status.
raru::Error refusal(int status, std::string message) {
  auto kind = status >= 500 ? raru::ErrorKind::Offline : raru::ErrorKind::Generic;
  // `message` is copied here and moved only on the next line; in the other order the error's text
  // would be empty.
  raru::Error e(message, kind);
  return e.WithDetail(std::make_shared<Error>(status, std::move(message)));
}

// Adds no NetError or Error detail: the service did answer, so an unreadable answer is not taken
// for a lost connection.
std::unexpected<raru::Error> badAnswer(const raru::Error& cause) {
  return raru::Wrapf("неверный ответ сервера", cause);
}

Result<Json> decodeBody(const std::string& body) {
  auto j = raru::ParseJson(body);
  if (!j) return badAnswer(j.error());
  return j;
}

std::string bookPath(int64_t book) { return "/books/" + std::to_string(book); }

// The JSON text of a request body. The writer throws on text that is not
// UTF-8; that must come back as an error before anything is sent.
Result<std::string> encodeBody(const Json& in) {
  try {
    return in.dump();
  } catch (const Json::exception&) {
    return Fail("не удалось закодировать запрос: текст не в кодировке UTF-8");
  }
}

}  // namespace

const raru::Error& ErrSession() {
  // Holds no Error detail, so StatusOf() gives 0 for a lost session, not 401; callers have to ask
  // IsSession().
  static const raru::Error e(kSessionText, raru::ErrorKind::Session);
  return e;
}

bool IsSession(const raru::Error& e) { return e.Is(raru::ErrorKind::Session); }

bool Offline(const raru::Error& e) {
  if (e.Detail<NetError>() != nullptr) return true;
  // Follows the causes link by link, and a detail with a lower status does not end the walk: a 404
  // wrapped around a 503 still counts as offline.
  for (const raru::Error* c = &e; c != nullptr; c = c->Cause()) {
    if (auto* d = c->Detail<Error>(); d && d->Status >= 500) return true;
  }
  return false;
}

int StatusOf(const raru::Error& e) {
  auto* d = e.Detail<Error>();
  return d ? d->Status : 0;
}

// The pointer leads into the error's own detail, so it must not be used once the error and its
// copies are gone.
const BookInfo* ConflictOf(const raru::Error& e) {
  auto* d = e.Detail<Conflict>();
  return d ? &d->Server : nullptr;
}

Client New(std::string_view base, std::string token, std::string clientID) {
  net::HttpOptions opts;
  opts.RequestTimeout = std::chrono::seconds(120);
  return New(base, std::move(token), std::move(clientID),
             std::make_shared<net::HttpClient>(std::move(opts)));
}

Client New(std::string_view base, std::string token, std::string clientID,
           std::shared_ptr<raru::Transport> http) {
  Client c;
  c.Base = base.empty() ? std::string(kDefaultBase) : std::string(base);
  while (!c.Base.empty() && c.Base.back() == '/') c.Base.pop_back();
  c.Token = std::move(token);
  c.ClientID = std::move(clientID);
  c.HTTP = std::move(http);
  return c;
}

std::string NewClientID() {
  static constexpr char kHex[] = "0123456789abcdef";
  // fillRange counts 32-bit words, so the size has to stay a multiple of 4: 12 bytes are 3 words
  // and become 24 digits.
  uint8_t bytes[12];
  // The system generator draws from the operating system's secure source.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes), sizeof bytes / 4);
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char from UTF-8 text would index kHex out of range. "Дом
  // 1" becomes "%D0%94%D0%BE%D0%BC+1", while a literal "+" becomes "%2B" and so stays distinct
  // from a space.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Status statusCheck(const HttpResponse& resp, std::initializer_list<int> accepted) {
  if (std::find(accepted.begin(), accepted.end(), resp.Status) != accepted.end()) return {};
  std::string message;
  std::string_view body(resp.Body);
  // A JSON answer cut here no longer parses, so a refusal with an oversized body falls back to the
  // status line below.
  if (body.size() > static_cast<size_t>(kErrorBodyLimit)) body = body.substr(0, kErrorBodyLimit);
  if (auto j = raru::ParseJson(body); j && j->is_object()) {
    if (auto it = j->find("error"); it != j->end() && it->is_string())
      message = it->get<std::string>();
  }
  // A 401 has two meanings: the session is gone, or this request was refused, as with a wrong
  // password. Only the service's wording tells them apart, and only the first becomes ErrSession.
  if (resp.Status == 401) {
    if (wire::NamesSession(message)) return std::unexpected(ErrSession());
    return std::unexpected(refusal(401, std::move(message)));
  }
  if (message.empty()) {
    // Reached when the body is not a JSON object with a text "error", such as a proxy's HTML page.
    // A 502 without a status line reads "сервер ответил 502".
    std::string line = resp.StatusLine.empty() ? std::to_string(resp.Status) : resp.StatusLine;
    message = "сервер ответил " + line;
  }
  return std::unexpected(refusal(resp.Status, std::move(message)));
}

Result<HttpResponse> Client::send(const raru::Context& ctx, HttpRequest req) const {
  // A Client built without a transport reports itself offline instead of dereferencing null.
  if (!HTTP) return std::unexpected(netError(raru::Error("нет HTTP-клиента")));
  req.Url = Base + "/api" + req.Url;
  raru::HttpHeaders headers;
  if (!Token.empty()) headers.emplace_back("Authorization", "Bearer " + Token);
  if (!ClientID.empty()) headers.emplace_back("X-Client-Id", ClientID);
  headers.emplace_back("X-Quillmerton", "1");
  if (!UserAgent.empty()) headers.emplace_back("User-Agent", UserAgent);
  headers.insert(headers.end(), req.Headers.begin(), req.Headers.end());
  req.Headers = std::move(headers);
  // Zero means the caller set no limit; jsonCall and Call set smaller body limits beforehand, and
  // those are kept.
  if (req.MaxErrorBody == 0) req.MaxErrorBody = kErrorBodyLimit;
  if (req.MaxBody == 0) req.MaxBody = static_cast<int64_t>(kBookLimit);
  auto resp = HTTP->Do(ctx, req);
  // Only a request that got no usable answer fails here. A 404 or 412 comes back as a response,
  // and each caller has to check its status.
  if (!resp) return std::unexpected(netError(resp.error()));
  return resp;
}

namespace {

// The JSON call: optional input object, accepted statuses, optional output.
Result<Json> jsonCall(const Client& c, const raru::Context& ctx, const char* method,
                      std::string path, const Json* in, std::initializer_list<int> accepted,
                      bool wantOutput) {
  HttpRequest req;
  req.Method = method;
  req.Url = std::move(path);
  req.MaxBody = kJsonBodyLimit;
  // Without an input object neither a body nor a Content-Type is sent.
  if (in) {
    auto text = encodeBody(*in);
    if (!text) return std::unexpected(text.error());
    req.Body = std::move(*text);
    req.Headers.emplace_back("Content-Type", "application/json");
  }
  auto resp = c.send(ctx, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (auto s = statusCheck(*resp, accepted); !s) return std::unexpected(s.error());
  // The body is not parsed when the caller has no use for it, so Logout succeeds even if the
  // answer is empty or not JSON.
  if (!wantOutput) return Json();
  return decodeBody(resp->Body);
}

}  // namespace

Result<std::string> Client::Login(const raru::Context& ctx, std::string_view email,
                                  std::string_view password) {
  Json in = Json::object();
  in["client"] = "app";
  in["email"] = std::string(email);
  in["password"] = std::string(password);
  auto out = jsonCall(*this, ctx, "POST", "/login", &in, {200}, true);
  if (!out) return std::unexpected(out.error());
  std::string token, spelled;
  if (auto s = raru::ReadField(*out, "token", token); !s) return badAnswer(s.error());
  if (auto s = raru::ReadField(*out, "email", spelled); !s) return badAnswer(s.error());
  // Without a token every later call would fail as a lost session; say so now.
  if (token.empty()) return Fail("неверный ответ сервера: нет ключа доступа");
  // Set only after the whole answer has been checked, so a failed sign-in leaves the previous
  // Token in place.
  Token = std::move(token);
  return spelled;
}

Status Client::Logout(const raru::Context& ctx) {
  auto out = jsonCall(*this, ctx, "POST", "/logout", nullptr, {200}, false);
  // Has to follow the call, which needs Token for its Authorization header, and precede the check,
  // so that a failed request signs out locally too.
  Token.clear();
  if (!out && !IsSession(out.error())) return std::unexpected(out.error());
  return {};
}

Result<std::vector<BookInfo>> Client::Books(const raru::Context& ctx) const {
  auto out = jsonCall(*this, ctx, "GET", "/books", nullptr, {200}, true);
  if (!out) return std::unexpected(out.error());
  if (!out->is_object()) return badAnswer(raru::Error("ожидается объект"));
  std::vector<BookInfo> books;
  auto it = out->find("books");
  // A missing or null list means no books; a value of another type is an error.
  if (it == out->end() || it->is_null()) return books;
  if (!it->is_array()) return badAnswer(raru::Error("books: ожидается список"));
  for (const auto& b : *it) {
    auto info = BookInfoFromJson(b);
    // One unreadable entry fails the whole call, so a caller never takes a partial list for the
    // full one.
    if (!info) return badAnswer(info.error());
    books.push_back(std::move(*info));
  }
  return books;
}

Result<BookInfo> Client::CreateBook(const raru::Context& ctx, std::string_view name) const {
  Json in = Json::object();
  in["name"] = std::string(name);
  auto out = jsonCall(*this, ctx, "POST", "/books", &in, {201}, true);
  if (!out) return std::unexpected(out.error());
  auto info = BookInfoFromJson(*out);
  if (!info) return badAnswer(info.error());
  return info;
}

Result<BookInfo> Client::ImportBook(const raru::Context& ctx, std::string_view name,
                                    const raru::Blob& bytes) const {
  HttpRequest req;
  req.Method = "POST";
  // The name travels in the query because the body is the book file itself.
  req.Url = "/books/import?name=" + queryEscape(name);
  req.Headers.emplace_back("Content-Type", "application/octet-stream");
  req.Body.assign(bytes.begin(), bytes.end());
  auto resp = send(ctx, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (auto s = statusCheck(*resp, {201}); !s) return std::unexpected(s.error());
  auto j = decodeBody(resp->Body);
  if (!j) return std::unexpected(j.error());
  auto info = BookInfoFromJson(*j);
  if (!info) return badAnswer(info.error());
  return info;
}

Result<SnapshotData> Client::Snapshot(const raru::Context& ctx, int64_t book, int64_t have) const {
  HttpRequest req;
  req.Method = "GET";
  req.Url = bookPath(book) + "/snapshot";
  // Our own Accept-Encoding: the transport then hands the bytes over as sent.
  req.Headers.emplace_back("Accept-Encoding", "gzip");
  // With `have` 7 the header is "7" in quotes, and a service still at version 7 answers 304. At 0
  // or below no condition is sent and the whole book is asked for.
  if (have > 0) req.Headers.emplace_back("If-None-Match", "\"" + std::to_string(have) + "\"");
  auto resp = send(ctx, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (auto s = statusCheck(*resp, {200, 304}); !s) return std::unexpected(s.error());
  SnapshotData out;
  out.Version = wire::VersionOf(resp->Header("ETag"), true);
  if (resp->Status == 304) return out;
  std::string coding = resp->Header("Content-Encoding");
  // Content codings are case-insensitive in HTTP, so "GZIP" has to match as well.
  std::transform(coding.begin(), coding.end(), coding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Decoded means the transport has already unpacked the body; unpacking it again would fail.
  if (coding == "gzip" && !resp->Decoded) {
    auto plain = wire::GzipDecode(resp->Body, kBookLimit);
    if (!plain) return std::unexpected(netError(plain.error()));
    out.Bytes.assign(plain->begin(), plain->end());
  } else {
    out.Bytes.assign(resp->Body.begin(), resp->Body.end());
  }
  return out;
}

Result<int64_t> Client::PutSnapshot(const raru::Context& ctx, int64_t book, int64_t base,
                                    const raru::Blob& bytes) const {
  HttpRequest req;
  req.Method = "PUT";
  req.Url = bookPath(book) + "/snapshot";
  req.Headers.emplace_back("Content-Type", "application/octet-stream");
  req.Headers.emplace_back("If-Match", "\"" + std::to_string(base) + "\"");
  req.Body.assign(bytes.begin(), bytes.end());
  auto resp = send(ctx, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  // Handled before statusCheck, which would turn the 412 into a plain refusal and lose the
  // server's BookInfo.
  if (resp->Status == 412) {
    // Stays at its defaults when the answer holds no readable "book"; the call is still reported
    // as a Conflict.
    BookInfo server;
    if (auto j = raru::ParseJson(resp->Body); j && j->is_object()) {
      if (auto it = j->find("book"); it != j->end()) {
        if (auto info = BookInfoFromJson(*it)) server = std::move(*info);
      }
    }
    return Fail(raru::Error(kConflictText, raru::ErrorKind::Conflict)
                    .WithDetail(std::make_shared<Conflict>(std::move(server))));
  }
  if (auto s = statusCheck(*resp, {200}); !s) return std::unexpected(s.error());
  return wire::VersionOf(resp->Header("X-Book-Version"), false);
}

Result<CallResult> Client::Call(const raru::Context& ctx, int64_t book, std::string_view method,
                                std::string_view path, std::string_view body) const {
  return Call(ctx, book, method, path, body, {});
}

Result<CallResult> Client::Call(const raru::Context& ctx, int64_t book, std::string_view method,
                                std::string_view path, std::string_view body,
                                const raru::HttpHeaders& extra) const {
  HttpRequest req;
  req.Headers = extra;
  req.Method = std::string(method);
  req.Url = bookPath(book) + std::string(path);
  if (!body.empty()) {
    req.Body = std::string(body);
    req.Headers.emplace_back("Content-Type", "application/json");
  }
  req.MaxBody = kCallBodyLimit;
  // Body is handed back unparsed, and past the limit it may be only the beginning of the answer.
  req.TruncateBody = true;
  auto resp = send(ctx, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (auto s = statusCheck(*resp, {200}); !s) return std::unexpected(s.error());
  CallResult out;
  out.Body = std::move(resp->Body);
  out.Version = wire::VersionOf(resp->Header("X-Book-Version"), false);
  std::string key = raru::HeaderValue(extra, kIdempotencyHeader);
  // The answer must repeat the very key that was sent. Without the test for an empty key, a
  // request without one and an answer without one would compare equal and wrongly show a service
  // that keeps answers by key.
  out.Keyed = !key.empty() && resp->Header(kIdempotencyHeader) == key;
  return out;
}

}  // namespace cloud
