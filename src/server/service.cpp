#include "server/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "raru/book.h"
#include "raru/book_schema.h"
#include "raru/durable_file.h"
#include "raru/read_file.h"
#include "raru/store.h"
#include "server/accounts.h"
#include "server/http_head.h"
#include "server/idempotency.h"
#include "server/secrets.h"
#include "wire/book_info.h"
#include "wire/gzip.h"
#include "wire/texts.h"
#include "wire/version.h"

namespace skyfold {

namespace fs = std::filesystem;
using raru::Fail;
using raru::Json;
using raru::Result;
using raru::Status;

namespace {

constexpr const char* kSessionsFile = "sessions.json";
constexpr const char* kIndexFile = "books.json";
constexpr const char* kBooksDir = "books";
constexpr size_t kMaxNameChars = 200;
constexpr int64_t kMaxLoginBytes = 64 * 1024;

// Session refusals name the session, so the client asks the user to sign in
// again; a refused sign-in must not (its words are shown as they are).
using wire::kExpired;
using wire::kNoSession;
constexpr const char* kBadLogin = "неверный адрес электронной почты или пароль";
constexpr const char* kNoBook = "книга не найдена";

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// What the requests handled on this thread accepted, for OnNotice once
// each is done.
thread_local std::vector<Notice> tNotices;

// nullopt when the file does not exist.
Result<std::optional<Json>> readJsonIfExists(const fs::path& p) {
  auto text = raru::ReadFileIfExists(p);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Json>();
  auto j = raru::ParseJson(**text);
  if (!j) return raru::Wrapf(p.filename().string(), j.error());
  if (!j->is_object()) return Fail(p.filename().string() + ": ожидается объект");
  return std::optional<Json>(std::move(*j));
}

Result<Json> jsonObjectBody(const Request& req, int64_t limit) {
  if (static_cast<int64_t>(req.Body.size()) > limit) return Fail("слишком большой запрос");
  auto j = raru::ParseJson(req.Body);
  if (!j || !j->is_object()) return Fail("неверный JSON в запросе: ожидается объект");
  return j;
}

// The trimmed name, or the reason it is not acceptable.
Result<std::string> checkName(std::string_view raw) {
  QString q = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).trimmed();
  if (q.isEmpty()) return Fail("название книги не может быть пустым");
  if (static_cast<size_t>(q.size()) > kMaxNameChars) {
    return Fail("название книги длиннее " + std::to_string(kMaxNameChars) + " знаков");
  }
  for (QChar c : q) {
    if (c.category() == QChar::Other_Control) {
      return Fail("название книги содержит управляющие символы");
    }
  }
  return q.toStdString();
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Writes the version property of a book file no Store has open. An
// uploaded book is left byte for byte as it came when it carries no version
// (a book from a local file: the index holds its version until the first
// edit writes it) or already the right one; only a stale one is rewritten.
enum class Stamp { Always, IfStale };
Status stampVersion(const fs::path& file, int64_t version, Stamp when) {
  auto db = raru::Db::Open(raru::dsn(file.string(), false), false);
  if (!db) return std::unexpected(db.error());
  if (when == Stamp::IfStale) {
    auto v = (*db)->QueryValue("SELECT [Value] FROM Properties WHERE [Key]=?",
                               {raru::Value(std::string(kVersionProperty))});
    if (!v) return std::unexpected(v.error());
    bool absent = !*v;
    bool same = *v && std::holds_alternative<std::string>(**v) &&
                std::get<std::string>(**v) == std::to_string(version);
    if (absent || same) return (*db)->Close();
  }
  {
    auto tx = raru::Transaction::Begin(**db);
    if (!tx) return std::unexpected(tx.error());
    if (auto s = raru::SetProp(**db, kVersionProperty, std::to_string(version)); !s) return s;
    if (auto s = tx->Commit(); !s) return s;
  }
  return (*db)->Close();
}

}  // namespace

std::optional<int64_t> parseID(std::string_view s) {
  if (s.empty() || s.size() > 19 || s.front() == '0') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

Reply methodNotAllowed(const char* allow) {
  Reply r = ErrorReply(405, "метод не поддерживается");
  r.Headers.emplace_back("Allow", allow);
  return r;
}

std::optional<std::string> Request::QueryValue(std::string_view key) const {
  for (const auto& [k, v] : Query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

Reply JsonReply(int status, const Json& body) {
  Reply r;
  r.Status = status;
  r.Headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  r.Body = body.dump();
  return r;
}

Reply ErrorReply(int status, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(message);
  return JsonReply(status, j);
}

// --- Opening and persistence ---

Service::Service(fs::path dir, Options opts)
    : dir_(std::move(dir)),
      opts_(opts),
      indexWriter_([this](std::stop_token st) { writeIndexes(st); }) {}

Service::~Service() {
  // The index writer puts down what is left before it stops.
  indexWriter_.request_stop();
  indexWriter_.join();
  for (auto& [id, slot] : slots_) dropStore(*slot);
}

Result<std::unique_ptr<Service>> Service::Open(fs::path dataDir, Options opts) {
  if (auto s = MakeDataDir(dataDir / kBooksDir); !s) return std::unexpected(s.error());
  std::unique_ptr<Service> svc(new Service(std::move(dataDir), opts));
  if (auto s = svc->loadSessions(); !s) return std::unexpected(s.error());
  if (auto s = svc->loadIndex(); !s) return std::unexpected(s.error());
  // The book list must show each book's true version from the start (a
  // client asks it whether an edit whose answer was lost arrived), so each
  // book's version is read now, one file at a time; the books themselves
  // open when first used. A book that cannot be read stays listed and
  // answers its own requests with the error; it never stops the start.
  std::vector<int64_t> ids;
  {
    std::lock_guard lock(svc->mu_);
    for (const auto& [id, b] : svc->books_) ids.push_back(id);
  }
  for (int64_t id : ids) {
    (void)::chmod(svc->bookFile(id).c_str(), 0600);
    auto v = svc->fileVersion(id);
    if (!v) {
      std::fprintf(stderr, "skyfold-server: книга %lld: %s\n", static_cast<long long>(id),
                   v.error().Text().c_str());
      continue;
    }
    if (!*v) continue;
    slotPtr slot;
    BookRecord copy;
    {
      std::lock_guard lock(svc->mu_);
      BookRecord& b = svc->books_.at(id);
      if (**v > b.Version) {
        // The index lags the file by the edit whose index write a crash cut off.
        b.Version = **v;
        svc->indexChanged();
      } else if (**v < b.Version) {
        // An undo or redo restored an older file and the crash came before
        // its version was written: opening the book gives it a new number.
        slot = svc->take(id);
        copy = b;
      }
    }
    if (!slot) continue;
    Result<raru::Store*> st = [&] {
      std::lock_guard bookLock(slot->mu);
      return svc->storeOf(*slot, copy);
    }();
    svc->give(slot);
    if (!st) {
      std::fprintf(stderr, "skyfold-server: книга %lld: %s\n", static_cast<long long>(id),
                   st.error().Text().c_str());
    }
  }
  return svc;
}

Status Service::loadSessions() {
  auto j = readJsonIfExists(dir_ / kSessionsFile);
  if (!j) return std::unexpected(j.error());
  if (!*j) return {};
  auto list = (*j)->find("sessions");
  if (list == (*j)->end() || !list->is_array()) return Fail("sessions.json: нет списка sessions");
  int64_t t = now();
  for (const auto& s : *list) {
    std::string hash;
    Session ss;
    for (auto st :
         {raru::ReadField(s, "hash", hash), raru::ReadField(s, "user", ss.User),
          raru::ReadField(s, "created", ss.Created), raru::ReadField(s, "expires", ss.Expires)}) {
      if (!st) return raru::Wrapf(kSessionsFile, st.error());
    }
    if (ss.Expires > t && !hash.empty()) sessions_[hash] = ss;
  }
  return {};
}

Status Service::saveSessions() {
  Json list = Json::array();
  int64_t t = now();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.Expires <= t) {
      it = sessions_.erase(it);
      continue;
    }
    Json s = Json::object();
    s["hash"] = it->first;
    s["user"] = it->second.User;
    s["created"] = it->second.Created;
    s["expires"] = it->second.Expires;
    list.push_back(std::move(s));
    ++it;
  }
  Json doc = Json::object();
  doc["sessions"] = std::move(list);
  return raru::WriteJsonFile(dir_ / kSessionsFile, doc);
}

Status Service::loadIndex() {
  auto j = readJsonIfExists(dir_ / kIndexFile);
  if (!j) return std::unexpected(j.error());
  if (!*j) return {};
  if (auto s = raru::ReadField(**j, "next", nextBook_); !s)
    return raru::Wrapf(kIndexFile, s.error());
  auto list = (*j)->find("books");
  if (list == (*j)->end() || !list->is_array()) return Fail("books.json: нет списка books");
  for (const auto& b : *list) {
    BookRecord r;
    for (auto st : {raru::ReadField(b, "id", r.ID), raru::ReadField(b, "owner", r.Owner),
                    raru::ReadField(b, "name", r.Name), raru::ReadField(b, "version", r.Version),
                    raru::ReadField(b, "updated", r.Updated)}) {
      if (!st) return raru::Wrapf(kIndexFile, st.error());
    }
    if (r.ID <= 0) return Fail("books.json: неверный номер книги");
    books_[r.ID] = r;
    nextBook_ = std::max(nextBook_, r.ID + 1);
  }
  return {};
}

Json Service::indexDoc() const {
  Json list = Json::array();
  for (const auto& [id, b] : books_) {
    Json j = Json::object();
    j["id"] = b.ID;
    j["owner"] = b.Owner;
    j["name"] = b.Name;
    j["version"] = b.Version;
    j["updated"] = b.Updated;
    list.push_back(std::move(j));
  }
  Json doc = Json::object();
  doc["next"] = nextBook_;
  doc["books"] = std::move(list);
  return doc;
}

uint64_t Service::indexChanged() {
  indexCv_.notify_all();
  return ++indexGen_;
}

Status Service::indexWritten(std::unique_lock<std::mutex>& lock, uint64_t gen) {
  indexCv_.wait(lock, [&] { return indexTried_ >= gen; });
  if (indexDone_ >= gen) return {};
  return std::unexpected(indexError_.value_or(raru::Error("books.json не записан")));
}

// One write covers every change made before it began, so under many edits
// the file is written far less often than it changes. An edit does not wait
// for it: each book's file holds its own version, and Open repairs an index
// that lags.
void Service::writeIndexes(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    indexCv_.wait(lock, stop, [&] { return indexGen_ > indexTried_; });
    if (indexGen_ <= indexTried_) return;
    const uint64_t gen = indexGen_;
    Json doc = indexDoc();
    lock.unlock();
    Status s = raru::WriteJsonFile(dir_ / kIndexFile, doc);
    lock.lock();
    indexTried_ = gen;
    if (s) {
      indexDone_ = gen;
      indexError_.reset();
    } else {
      indexError_ = s.error();
      std::fprintf(stderr, "skyfold-server: %s\n", s.error().Text().c_str());
    }
    indexCv_.notify_all();
  }
}

void Service::changed(const BookRecord& book, const Request& req) {
  Notice n;
  n.Kind = Notice::Type::Changed;
  n.Owner = book.Owner;
  n.Book = book.ID;
  n.Version = book.Version;
  n.Origin = req.Header("X-Client-Id");
  tNotices.push_back(std::move(n));
}

void Service::publish(const BookRecord& book) {
  std::lock_guard lock(mu_);
  BookRecord& r = books_.at(book.ID);
  r.Version = book.Version;
  r.Updated = book.Updated;
  indexChanged();
}

Service::slotPtr Service::take(int64_t id) {
  slotPtr& slot = slots_[id];
  if (!slot) {
    slot = std::make_shared<bookSlot>();
    slot->keys = std::make_unique<Idempotency>(dir_ / kBooksDir);
    // Past the limit the book used least recently, and by no request now,
    // closes. Nobody can be inside it: a request counts itself under mu_
    // before it takes the book's lock.
    while (slots_.size() > opts_.MaxOpenBooks) {
      auto oldest = slots_.end();
      for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        if (it->second->users > 0 || it->second == slot) continue;
        if (oldest == slots_.end() || it->second->used < oldest->second->used) oldest = it;
      }
      if (oldest == slots_.end()) break;
      dropStore(*oldest->second);
      slots_.erase(oldest);
    }
  }
  slot->users++;
  slot->used = ++useClock_;
  return slot;
}

void Service::give(const slotPtr& slot) {
  std::lock_guard lock(mu_);
  slot->users--;
}

Result<std::optional<int64_t>> Service::fileVersion(int64_t id) const {
  auto db = raru::openBookDb(bookFile(id).string(), true);
  if (!db) return std::unexpected(db.error());
  auto v = (*db)->QueryValue("SELECT [Value] FROM Properties WHERE [Key]=?",
                             {raru::Value(std::string(kVersionProperty))});
  (void)(*db)->Close();
  if (!v) return std::unexpected(v.error());
  if (!*v || !std::holds_alternative<std::string>(**v)) return std::optional<int64_t>();
  return parseID(std::get<std::string>(**v));
}

fs::path Service::bookFile(int64_t id) const {
  return dir_ / kBooksDir / (std::to_string(id) + ".qmt");
}

std::optional<Reply> Service::overQuota(int64_t user, int64_t bytes, int64_t replacing,
                                        bool newBook) const {
  int64_t count = 0, used = 0;
  for (const auto& [id, b] : books_) {
    if (b.Owner != user) continue;
    count++;
    if (id == replacing) continue;
    std::error_code ec;
    auto size = fs::file_size(bookFile(id), ec);
    if (!ec) used += static_cast<int64_t>(size);
  }
  if (newBook && count >= opts_.MaxBooksPerUser) {
    return ErrorReply(403,
                      "достигнуто наибольшее число книг: " + std::to_string(opts_.MaxBooksPerUser));
  }
  if (used + bytes > opts_.MaxBytesPerUser) {
    return ErrorReply(403, "книги займут больше " + std::to_string(opts_.MaxBytesPerUser) +
                               " байт, чем отведено учётной записи");
  }
  return std::nullopt;
}

Json Service::describe(const BookRecord& b) const {
  wire::BookInfo info;
  info.ID = b.ID;
  info.Name = b.Name;
  std::error_code ec;
  auto size = fs::file_size(bookFile(b.ID), ec);
  info.Size = ec ? 0 : static_cast<int64_t>(size);
  info.Version = b.Version;
  info.Updated = b.Updated;
  return wire::ToJson(info);
}

Status Service::storeBook(int64_t id, const std::string& bytes, int64_t version) {
  auto file = raru::DurableFile::Create(bookFile(id).string());
  if (!file) return Fail("не удалось сохранить книгу: " + file.error().Text());
  if (auto s = (*file)->Write(bytes); !s)
    return Fail("не удалось сохранить книгу: " + s.error().Text());
  const std::string tmp = (*file)->TempPath();
  // The ledger core names the file; the client has no business with our paths.
  auto refused = [&tmp](const raru::Error& e) {
    std::string why = e.Text();
    for (size_t at; (at = why.find(tmp)) != std::string::npos;) {
      why.replace(at, tmp.size(), "загруженный файл");
    }
    return Fail("файл не является книгой: " + why);
  };
  {
    // Only the schema is read, on a defensive connection, before anything
    // in the file is used.
    auto db = raru::openBookDb(tmp, true);
    if (!db) return refused(db.error());
    Status only = raru::OnlyBookObjects(**db);
    (void)(*db)->Close();
    if (!only) return refused(only.error());
  }
  {
    auto store = raru::Open(tmp, true);
    if (!store) return refused(store.error());
    (void)(*store)->Close();
  }
  if (auto s = stampVersion(tmp, version, Stamp::IfStale); !s) {
    return Fail("не удалось записать версию книги: " + s.error().Text());
  }
  if (auto s = (*file)->Commit(); !s)
    return Fail("не удалось сохранить книгу: " + s.error().Text());
  return {};
}

// --- Sessions ---

std::optional<int64_t> Service::liveUser(const std::string& tokenHash) {
  auto it = sessions_.find(tokenHash);
  if (it == sessions_.end() || it->second.Expires <= now()) return std::nullopt;
  return it->second.User;
}

std::optional<int64_t> Service::Authenticate(std::string_view authorization) {
  auto c = SessionOf(authorization);
  if (!c) return std::nullopt;
  return c->User;
}

std::optional<Caller> Service::SessionOf(std::string_view authorization) {
  if (!authorization.starts_with("Bearer ")) return std::nullopt;
  std::string token = trim(authorization.substr(7));
  if (token.empty()) return std::nullopt;
  std::string hash = TokenHash(token);
  std::lock_guard lock(mu_);
  auto user = liveUser(hash);
  if (!user) return std::nullopt;
  return Caller{*user, std::move(hash)};
}

bool Service::SessionLive(const std::string& tokenHash) {
  std::lock_guard lock(mu_);
  return liveUser(tokenHash).has_value();
}

std::optional<int64_t> Service::BookVersion(int64_t user, int64_t book) {
  std::lock_guard lock(mu_);
  auto it = books_.find(book);
  if (it == books_.end() || it->second.Owner != user) return std::nullopt;
  return it->second.Version;
}

std::variant<std::string, Reply> Service::session(const Request& req) {
  std::string auth = req.Header("Authorization");
  if (!auth.starts_with("Bearer ")) return ErrorReply(401, kNoSession);
  std::string token = trim(std::string_view(auth).substr(7));
  if (token.empty()) return ErrorReply(401, kNoSession);
  std::string hash = TokenHash(token);
  auto it = sessions_.find(hash);
  if (it == sessions_.end()) return ErrorReply(401, kNoSession);
  if (it->second.Expires <= now()) {
    sessions_.erase(it);
    (void)saveSessions();
    return ErrorReply(401, kExpired);
  }
  return hash;
}

Reply Service::Login(const Request& req) {
  auto body = jsonObjectBody(req, kMaxLoginBytes);
  if (!body) return ErrorReply(400, body.error().Text());
  std::string client, email, password;
  for (auto s : {raru::ReadField(*body, "client", client), raru::ReadField(*body, "email", email),
                 raru::ReadField(*body, "password", password)}) {
    if (!s) return ErrorReply(400, "неверный запрос: " + s.error().Text());
  }
  const std::string key = EmailKey(email);
  if (key.empty() || password.empty()) {
    return ErrorReply(400, "нужны адрес электронной почты и пароль");
  }
  auto nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  {
    std::lock_guard lock(throttleMu_);
    if (int64_t wait = throttle_.Wait(key, req.Peer, nowMs()); wait > 0) {
      Reply r = ErrorReply(429, "слишком много неудачных попыток входа, повторите позже");
      r.Headers.emplace_back("Retry-After", std::to_string((wait + 999) / 1000));
      return r;
    }
  }
  auto account = FindAccount(dir_, email);
  if (!account) return ErrorReply(500, "учётные записи недоступны: " + account.error().Text());
  bool ok;
  if (!*account) {
    // Spend the same time as for a real account, so timing tells no one
    // which addresses exist.
    static const PasswordHash decoy = *HashPassword("decoy");
    (void)CheckPassword(password, decoy);
    ok = false;
  } else {
    ok = CheckPassword(password, (*account)->Password);
  }
  {
    std::lock_guard lock(throttleMu_);
    if (!ok) {
      throttle_.Failed(key, req.Peer, nowMs());
      return ErrorReply(401, kBadLogin);
    }
    throttle_.Succeeded(key);
  }
  auto token = NewToken();
  if (!token) return ErrorReply(500, token.error().Text());
  Session s;
  s.User = (*account)->ID;
  s.Created = now();
  s.Expires = s.Created + opts_.SessionLifetime.count();
  std::string hash = TokenHash(*token);
  {
    std::lock_guard lock(mu_);
    sessions_[hash] = s;
    if (auto st = saveSessions(); !st) {
      sessions_.erase(hash);
      return ErrorReply(500, "не удалось сохранить сеанс: " + st.error().Text());
    }
  }
  Json out = Json::object();
  out["token"] = *token;
  out["email"] = (*account)->Email;
  return JsonReply(200, out);
}

Reply Service::logout(const std::string& tokenHash) {
  sessions_.erase(tokenHash);
  // Gone from memory already, so the event channel ends it whatever the file.
  Notice n;
  n.Kind = Notice::Type::SessionEnded;
  n.TokenHash = tokenHash;
  tNotices.push_back(std::move(n));
  if (auto st = saveSessions(); !st) {
    return ErrorReply(500, "не удалось завершить сеанс: " + st.error().Text());
  }
  return JsonReply(200, Json::object());
}

// --- Books ---

Reply Service::listBooks(int64_t user) {
  Json list = Json::array();
  for (const auto& [id, b] : books_) {
    if (b.Owner == user) list.push_back(describe(b));
  }
  Json out = Json::object();
  out["books"] = std::move(list);
  return JsonReply(200, out);
}

Reply Service::createBook(int64_t user, const Request& req) {
  auto body = jsonObjectBody(req, opts_.MaxJsonBytes);
  if (!body) return ErrorReply(400, body.error().Text());
  std::string raw;
  if (auto s = raru::ReadField(*body, "name", raw); !s) {
    return ErrorReply(400, "неверный запрос: " + s.error().Text());
  }
  auto name = checkName(raw);
  if (!name) return ErrorReply(400, name.error().Text());
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (auto refusal = overQuota(user, 0, 0, true)) return std::move(*refusal);
    // The number is taken now; the file is made without the lock, so others'
    // requests go on meanwhile.
    id = nextBook_++;
    indexChanged();
  }
  fs::path target = bookFile(id);
  fs::path tmp = target;
  tmp += ".new";
  std::error_code ec;
  Status made = [&]() -> Status {
    fs::remove(tmp, ec);
    if (auto s = raru::Create(tmp.string()); !s) return s;
    if (auto s = stampVersion(tmp, 1, Stamp::Always); !s) return s;
    if (::rename(tmp.c_str(), target.c_str()) != 0) return Fail(std::strerror(errno));
    return {};
  }();
  if (!made) {
    fs::remove(tmp, ec);
    return ErrorReply(500, "не удалось создать книгу: " + made.error().Text());
  }
  BookRecord b{id, user, *name, 1, now()};
  if (auto s = addBook(b); !s) {
    fs::remove(target, ec);
    return ErrorReply(500, "не удалось сохранить список книг: " + s.error().Text());
  }
  return JsonReply(201, describe(b));
}

Status Service::addBook(const BookRecord& b) {
  std::unique_lock lock(mu_);
  books_[b.ID] = b;
  // The book exists once the index on disk lists it.
  if (auto s = indexWritten(lock, indexChanged()); !s) {
    books_.erase(b.ID);
    indexChanged();
    return s;
  }
  return {};
}

Reply Service::importBook(int64_t user, const Request& req) {
  auto raw = req.QueryValue("name");
  if (!raw) return ErrorReply(400, "нужно название книги (параметр name)");
  auto name = checkName(*raw);
  if (!name) return ErrorReply(400, name.error().Text());
  if (static_cast<int64_t>(req.Body.size()) > opts_.MaxBookBytes) {
    return ErrorReply(413, "книга больше " + std::to_string(opts_.MaxBookBytes) + " байт");
  }
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (auto refusal = overQuota(user, static_cast<int64_t>(req.Body.size()), 0, true)) {
      return std::move(*refusal);
    }
    id = nextBook_++;
    indexChanged();
  }
  // Checking a large book takes a while: others' requests go on meanwhile.
  if (Status stored = storeBook(id, req.Body, 1); !stored) {
    return ErrorReply(400, stored.error().Text());
  }
  BookRecord b{id, user, *name, 1, now()};
  if (auto s = addBook(b); !s) {
    std::error_code ec;
    fs::remove(bookFile(id), ec);
    return ErrorReply(500, "не удалось сохранить список книг: " + s.error().Text());
  }
  return JsonReply(201, describe(b));
}

Reply Service::getSnapshot(bookSlot& slot, const BookRecord& book, const Request& req) {
  std::string etag = wire::EtagOf(book.Version);
  std::string version = std::to_string(book.Version);
  if (NoneMatchHits(req.Header("If-None-Match"), book.Version)) {
    Reply r;
    r.Status = 304;
    r.Headers.emplace_back("ETag", etag);
    r.Headers.emplace_back("X-Book-Version", version);
    return r;
  }
  // An open book is read through its connection: in WAL mode its latest
  // edits are still in the -wal file, and the bytes must hold every edit the
  // version counts. A book no Store holds is complete in its file (and is
  // not opened here, which would stamp a version into an unedited upload).
  Result<std::string> bytes = std::string();
  if (slot.store) {
    auto image = slot.store->Snapshot();
    if (image) {
      bytes->assign(image->begin(), image->end());
    } else {
      bytes = std::unexpected(image.error());
    }
  } else {
    bytes = raru::ReadWholeFile(bookFile(book.ID));
  }
  if (!bytes) return ErrorReply(500, "не удалось прочитать книгу: " + bytes.error().Text());
  Reply r;
  r.Headers.emplace_back("Content-Type", "application/octet-stream");
  r.Headers.emplace_back("ETag", etag);
  r.Headers.emplace_back("X-Book-Version", version);
  r.Headers.emplace_back("Vary", "Accept-Encoding");
  if (AcceptsGzip(req.Header("Accept-Encoding"))) {
    auto packed = wire::GzipEncode(*bytes);
    if (!packed) return ErrorReply(500, packed.error().Text());
    r.Headers.emplace_back("Content-Encoding", "gzip");
    r.Body = std::move(*packed);
  } else {
    r.Body = std::move(*bytes);
  }
  return r;
}

Reply Service::putSnapshot(bookSlot& slot, BookRecord& book, const Request& req) {
  std::string ifMatch = req.Header("If-Match");
  if (ifMatch.empty()) return ErrorReply(428, "нужен заголовок If-Match с версией книги");
  if (!MatchHits(ifMatch, book.Version)) {
    Json out = Json::object();
    out["error"] = wire::kConflictText;
    out["book"] = describe(book);
    return JsonReply(412, out);
  }
  if (static_cast<int64_t>(req.Body.size()) > opts_.MaxBookBytes) {
    return ErrorReply(413, "книга больше " + std::to_string(opts_.MaxBookBytes) + " байт");
  }
  {
    std::lock_guard lock(mu_);
    if (auto refusal =
            overQuota(book.Owner, static_cast<int64_t>(req.Body.size()), book.ID, false)) {
      return std::move(*refusal);
    }
  }
  // The open connection would go on reading the replaced file's old copy.
  dropStore(slot);
  if (auto s = storeBook(book.ID, req.Body, book.Version + 1); !s) {
    return ErrorReply(400, s.error().Text());
  }
  book.Version++;
  book.Updated = now();
  changed(book, req);
  // The file is already the new one and carries its version; should the
  // index not be written, the next start takes the version from the file.
  publish(book);
  Reply r = JsonReply(200, describe(book));
  r.Headers.emplace_back("X-Book-Version", std::to_string(book.Version));
  r.Headers.emplace_back("ETag", wire::EtagOf(book.Version));
  return r;
}

Reply Service::bookRoute(bookSlot& slot, BookRecord& book, std::string_view rest,
                         const Request& req) {
  if (rest == "/snapshot") {
    if (req.Method == "GET") return getSnapshot(slot, book, req);
    if (req.Method == "PUT") return putSnapshot(slot, book, req);
    return methodNotAllowed("GET, PUT");
  }
  auto data = [&]() -> raru::DataPtr {
    auto s = storeOf(slot, book);
    return s ? (*s)->Current() : nullptr;
  };
  if (auto early = slot.keys->Before(book, rest, req, data)) return *early;
  Reply r = editRoute(slot, book, rest, req);
  // Refusals too: the client compares every answer's version with its own.
  if (raru::HeaderValue(r.Headers, "X-Book-Version").empty()) {
    r.Headers.emplace_back("X-Book-Version", std::to_string(book.Version));
  }
  slot.keys->After(book.ID, rest, req, r);
  return r;
}

// --- Routing ---

Reply Service::route(const Request& req) {
  std::string_view path = req.Path;
  if (!path.starts_with("/api/")) return ErrorReply(404, "нет такого адреса");
  path.remove_prefix(4);
  if (path == "/login") return methodNotAllowed("POST");
  bool known = path == "/logout" || path == "/books" || path == "/books/import" ||
               path.starts_with("/books/");
  if (!known) return ErrorReply(404, "нет такого адреса");

  std::unique_lock lock(mu_);
  auto sess = session(req);
  if (auto* refusal = std::get_if<Reply>(&sess)) return std::move(*refusal);
  const std::string& hash = std::get<std::string>(sess);
  auto user = liveUser(hash);
  if (!user) return ErrorReply(401, kNoSession);

  if (path == "/logout") {
    if (req.Method != "POST") return methodNotAllowed("POST");
    return logout(hash);
  }
  if (path == "/books") {
    if (req.Method == "GET") return listBooks(*user);
    if (req.Method != "POST") return methodNotAllowed("GET, POST");
    lock.unlock();
    return createBook(*user, req);
  }
  if (path == "/books/import") {
    if (req.Method != "POST") return methodNotAllowed("POST");
    lock.unlock();
    return importBook(*user, req);
  }
  std::string_view tail = path.substr(std::string_view("/books/").size());
  size_t slash = tail.find('/');
  auto id = parseID(tail.substr(0, slash));
  // Someone else's book answers exactly like one that does not exist.
  if (!id) return ErrorReply(404, kNoBook);
  auto it = books_.find(*id);
  if (it == books_.end() || it->second.Owner != *user) return ErrorReply(404, kNoBook);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : tail.substr(slash);
  slotPtr slot = take(*id);
  lock.unlock();
  struct giveBack {
    Service& svc;
    const slotPtr& slot;
    ~giveBack() { svc.give(slot); }
  } counted{*this, slot};
  std::lock_guard bookLock(slot->mu);
  BookRecord book;
  {
    // Books are never removed, and only requests holding the book's lock
    // change its version.
    std::lock_guard again(mu_);
    book = books_.at(*id);
  }
  return bookRoute(*slot, book, rest, req);
}

Reply Service::Handle(const Request& req) {
  if (req.Path == "/api/login" && req.Method == "POST") {
    try {
      return Login(req);
    } catch (...) {
      return ErrorReply(500, "внутренняя ошибка сервера");
    }
  }
  Reply r;
  tNotices.clear();
  try {
    r = route(req);
  } catch (const std::exception& e) {
    // What was accepted before the failure is still announced.
    std::fprintf(stderr, "skyfold-server: %s %s: %s\n", req.Method.c_str(), req.Path.c_str(),
                 e.what());
    r = ErrorReply(500, "внутренняя ошибка сервера");
  } catch (...) {
    r = ErrorReply(500, "внутренняя ошибка сервера");
  }
  std::vector<Notice> notices;
  notices.swap(tNotices);
  if (OnNotice) {
    for (const auto& n : notices) {
      try {
        OnNotice(n);
      } catch (...) {
        // A listener's failure must not turn an applied edit into an error.
      }
    }
  }
  return r;
}

}  // namespace skyfold
