#include "server/idempotency.h"

#include <QCryptographicHash>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "raru/json.h"
#include "raru/read_file.h"

namespace skyfold {

using raru::Json;

namespace {

constexpr size_t kMaxKey = 100;
constexpr const char* kLost =
    "ответ на эту правку утерян: книга изменена после неё, загрузите её заново";
constexpr const char* kUnwritten = "не удалось записать ключ повтора правки, повторите позже";

bool wellFormed(std::string_view key) {
  if (key.empty() || key.size() > kMaxKey) return false;
  for (char c : key) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string fingerprintOf(std::string_view rest, const Request& req) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(QByteArrayView(req.Method.data(), static_cast<qsizetype>(req.Method.size())));
  h.addData(QByteArrayView(" ", 1));
  h.addData(QByteArrayView(rest.data(), static_cast<qsizetype>(rest.size())));
  h.addData(QByteArrayView("\n", 1));
  h.addData(QByteArrayView(req.Body.data(), static_cast<qsizetype>(req.Body.size())));
  return h.result().toHex().toStdString();
}

bool historyStep(std::string_view rest) { return rest == "/undo" || rest == "/redo"; }

// The kind of record a POST to `rest` makes and names as "id" in its answer.
std::string createdKind(std::string_view rest) {
  static const std::map<std::string_view, std::string> kinds = {
      {"/transactions", "tx"},        {"/accounts", "account"}, {"/folders", "folder"},
      {"/currencies", "currency"},    {"/rates", "rate"},       {"/categories", "category"},
      {"/classifiers", "classifier"}, {"/series", "series"},    {"/budget/items", "budget"}};
  auto it = kinds.find(rest);
  return it == kinds.end() ? std::string() : it->second;
}

std::optional<int64_t> number(const std::string& s) {
  try {
    size_t end = 0;
    long long v = std::stoll(s, &end);
    if (end != s.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::filesystem::path Idempotency::file(int64_t book) const {
  return dir_ / (std::to_string(book) + ".keys.json");
}

Idempotency::perBook& Idempotency::of(const BookRecord& book, const DataOf& data) {
  perBook& p = books_[book.ID];
  if (!p.loaded) {
    p.loaded = true;
    auto text = raru::ReadFileIfExists(file(book.ID));
    if (!text) {
      std::fprintf(stderr, "skyfold-server: %s, ответы на повторы забыты\n",
                   text.error().Text().c_str());
    } else if (*text) {
      auto j = raru::ParseJson(**text);
      if (!j || !j->is_object() || !j->contains("keys") || !(*j)["keys"].is_array()) {
        std::fprintf(stderr, "skyfold-server: %s не прочитан, ответы на повторы забыты\n",
                     file(book.ID).string().c_str());
      } else {
        for (const auto& e : (*j)["keys"]) {
          if (!e.is_object()) continue;
          std::string key;
          kept k;
          if (!raru::ReadField(e, "key", key) ||
              !raru::ReadField(e, "fingerprint", k.fingerprint) ||
              !raru::ReadField(e, "body", k.body) || !raru::ReadField(e, "version", k.version)) {
            continue;
          }
          k.pending = e.value("pending", false);
          k.history = e.value("history", false);
          k.creates = e.value("creates", std::string());
          k.id = e.value("id", int64_t{0});
          if (auto b = e.find("before"); b != e.end() && b->is_object()) {
            for (const auto& [kind, id] : b->items()) {
              if (id.is_number_integer()) k.before[kind] = id.get<int64_t>();
            }
          }
          if (key.empty() || p.byKey.contains(key)) continue;
          p.byKey[key] = std::move(k);
          p.order.push_back(key);
        }
      }
    }
  }
  if (settle(p, book, data)) p.unsaved = true;
  if (p.unsaved) (void)save(book.ID, p);
  return p;
}

bool Idempotency::settle(perBook& p, const BookRecord& book, const DataOf& data) {
  if (std::none_of(p.byKey.begin(), p.byKey.end(), [](const auto& e) { return e.second.pending; }))
    return false;
  // Opening the book first brings its version up to what the file holds.
  raru::DataPtr d = data();
  const int64_t version = book.Version;
  bool changed = false;
  for (auto it = p.order.begin(); it != p.order.end();) {
    kept& k = p.byKey.at(*it);
    auto v = number(k.version);
    if (!k.pending || !v || *v < version) {
      // Reached, and the book changed after it: its answer cannot be rebuilt
      // and stays pending, which a retry is told.
      ++it;
      continue;
    }
    if (*v > version) {
      // Never committed: the retry is applied as a new edit.
      p.byKey.erase(*it);
      it = p.order.erase(it);
      changed = true;
      continue;
    }
    if (k.history) {
      k.body = "{}";
    } else if (d) {
      Json out = Json::object();
      raru::MadeIds made = raru::MadeSince(*d, k.before);
      if (!k.creates.empty()) {
        int64_t id = k.id;
        if (id <= 0) {
          auto m = made.find(k.creates);
          if (m != made.end() && m->second.size() == 1) id = m->second.front();
        }
        if (id > 0) out["id"] = id;
      }
      if (!made.empty()) out["made"] = made;
      if (k.creates.empty() || out.contains("id")) k.body = out.dump();
    }
    if (!k.body.empty()) {
      k.pending = false;
      changed = true;
    }
    ++it;
  }
  return changed;
}

bool Idempotency::save(int64_t book, perBook& p) {
  Json list = Json::array();
  for (const auto& key : p.order) {
    const kept& k = p.byKey.at(key);
    Json e{{"key", key}, {"fingerprint", k.fingerprint}, {"body", k.body}, {"version", k.version}};
    if (k.pending) {
      e["pending"] = true;
      if (k.history) e["history"] = true;
      e["before"] = k.before;
      if (!k.creates.empty()) e["creates"] = k.creates;
      if (k.id > 0) e["id"] = k.id;
    }
    list.push_back(std::move(e));
  }
  std::string text = Json{{"keys", std::move(list)}}.dump(2);
  QSaveFile f(QString::fromStdString(file(book).string()));
  bool ok =
      f.open(QIODevice::WriteOnly) &&
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
      f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
      f.commit();
  p.unsaved = !ok;
  if (!ok) {
    std::fprintf(stderr, "skyfold-server: не удалось записать %s\n", file(book).string().c_str());
  }
  return ok;
}

std::optional<Reply> Idempotency::Before(const BookRecord& book, std::string_view rest,
                                         const Request& req, const DataOf& data) {
  if (req.Method == "GET") return std::nullopt;
  perBook& p = of(book, data);
  // A key written ahead of an edit that then failed may still be on disk;
  // no edit may give the book that entry's version before it is gone.
  if (p.unsaved && !save(book.ID, p)) return ErrorReply(503, kUnwritten);
  std::string key = req.Header("Idempotency-Key");
  if (!key.empty()) {
    if (!wellFormed(key)) return ErrorReply(400, "неверный ключ повтора правки");
    if (auto it = p.byKey.find(key); it != p.byKey.end()) {
      if (it->second.fingerprint != fingerprintOf(rest, req)) {
        return ErrorReply(422, "ключ повтора правки уже дан другой правке");
      }
      if (it->second.pending) {
        auto v = number(it->second.version);
        if (v && *v < book.Version) return ErrorReply(409, kLost);
        return ErrorReply(503, "книга недоступна, повторите позже");
      }
      auto body = raru::ParseJson(it->second.body);
      Reply r = JsonReply(200, body ? *body : Json::object());
      r.Headers.emplace_back("X-Book-Version", it->second.version);
      r.Headers.emplace_back("Idempotency-Key", key);
      return r;
    }
  }
  if (historyStep(rest)) {
    std::string want = req.Header("If-Match");
    if (!want.empty() && want != "\"" + std::to_string(book.Version) + "\"") {
      return ErrorReply(412, "книга изменена на другом устройстве");
    }
  }
  if (key.empty()) return std::nullopt;

  kept k;
  k.fingerprint = fingerprintOf(rest, req);
  k.version = std::to_string(book.Version + 1);
  k.pending = true;
  k.history = historyStep(rest);
  if (!k.history) {
    raru::DataPtr d = data();
    // The edit itself then answers that the book cannot be read.
    if (!d) return std::nullopt;
    k.before = raru::Highest(*d);
    if (req.Method == "POST") k.creates = createdKind(rest);
    if (k.creates == "series") {
      // A series is saved at one address whether new or not; the body says which.
      auto body = raru::ParseJson(req.Body);
      if (body && body->is_object()) {
        if (auto id = body->find("id"); id != body->end() && id->is_number_integer()) {
          k.id = id->get<int64_t>();
        }
      }
    }
  }
  p.byKey[key] = std::move(k);
  p.order.push_back(key);
  while (p.order.size() > kKeep) {
    p.byKey.erase(p.order.front());
    p.order.pop_front();
  }
  if (!save(book.ID, p)) {
    p.byKey.erase(key);
    std::erase(p.order, key);
    return ErrorReply(503, kUnwritten);
  }
  return std::nullopt;
}

void Idempotency::After(int64_t book, std::string_view rest, const Request& req, Reply& reply) {
  std::string key = req.Header("Idempotency-Key");
  if (key.empty() || !wellFormed(key)) return;
  // A read changes nothing to keep; the key named in its answer tells a
  // client asking that edits here are kept by key.
  if (req.Method == "GET") {
    if (reply.Status == 200) reply.Headers.emplace_back("Idempotency-Key", key);
    return;
  }
  perBook& p = books_[book];
  auto it = p.byKey.find(key);
  if (it != p.byKey.end() && !it->second.pending) return;
  if (reply.Status == 200) {
    if (it == p.byKey.end()) {
      // Not written ahead (the book could not be read then).
      p.order.push_back(key);
      it = p.byKey.emplace(key, kept{}).first;
    }
    kept& k = it->second;
    k.fingerprint = fingerprintOf(rest, req);
    k.body = reply.Body;
    k.version = raru::HeaderValue(reply.Headers, "X-Book-Version");
    k.pending = false;
    k.before.clear();
    while (p.order.size() > kKeep) {
      p.byKey.erase(p.order.front());
      p.order.pop_front();
    }
    // A failed write leaves the entry written ahead on disk, from which the
    // answer is rebuilt.
    (void)save(book, p);
    reply.Headers.emplace_back("Idempotency-Key", key);
    return;
  }
  if (it == p.byKey.end()) return;
  // A failure of the service's own may have come after the commit: the
  // entry stays and is settled against the book's version. A refusal
  // changed nothing, and the key is free for the edit sent again.
  if (reply.Status >= 500) return;
  p.byKey.erase(it);
  std::erase(p.order, key);
  (void)save(book, p);
}

}  // namespace skyfold
