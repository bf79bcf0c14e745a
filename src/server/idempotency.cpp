#include "server/idempotency.h"

#include <QCryptographicHash>
#include <QSaveFile>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "raru/json.h"

namespace skyfold {

using raru::Json;

namespace {

constexpr size_t kMaxKey = 100;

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

}  // namespace

std::filesystem::path Idempotency::file(int64_t book) const {
  return dir_ / (std::to_string(book) + ".keys.json");
}

Idempotency::perBook& Idempotency::of(int64_t book) {
  perBook& p = books_[book];
  if (p.loaded) return p;
  p.loaded = true;
  std::ifstream in(file(book), std::ios::binary);
  if (!in) return p;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = raru::ParseJson(text);
  if (!j || !j->is_object() || !j->contains("keys") || !(*j)["keys"].is_array()) {
    std::fprintf(stderr, "skyfold-server: %s не прочитан, ответы на повторы забыты\n",
                 file(book).string().c_str());
    return p;
  }
  for (const auto& e : (*j)["keys"]) {
    if (!e.is_object()) continue;
    std::string key, fp, body, version;
    if (!raru::ReadField(e, "key", key) || !raru::ReadField(e, "fingerprint", fp) ||
        !raru::ReadField(e, "body", body) || !raru::ReadField(e, "version", version)) {
      continue;
    }
    if (key.empty() || p.byKey.contains(key)) continue;
    p.byKey[key] = kept{fp, body, version};
    p.order.push_back(key);
  }
  return p;
}

void Idempotency::save(int64_t book, const perBook& p) {
  Json list = Json::array();
  for (const auto& key : p.order) {
    const kept& k = p.byKey.at(key);
    list.push_back(Json{
        {"key", key}, {"fingerprint", k.fingerprint}, {"body", k.body}, {"version", k.version}});
  }
  std::string text = Json{{"keys", std::move(list)}}.dump(2);
  QSaveFile f(QString::fromStdString(file(book).string()));
  bool ok =
      f.open(QIODevice::WriteOnly) &&
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
      f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
      f.commit();
  if (!ok) {
    // The answers stay in memory: retries are safe until the next start.
    std::fprintf(stderr, "skyfold-server: не удалось записать %s\n", file(book).string().c_str());
  }
}

std::optional<Reply> Idempotency::Before(int64_t book, int64_t version, std::string_view rest,
                                         const Request& req) {
  if (req.Method == "GET") return std::nullopt;
  std::string key = req.Header("Idempotency-Key");
  if (!key.empty()) {
    if (!wellFormed(key)) return ErrorReply(400, "неверный ключ повтора правки");
    perBook& p = of(book);
    if (auto it = p.byKey.find(key); it != p.byKey.end()) {
      if (it->second.fingerprint != fingerprintOf(rest, req)) {
        return ErrorReply(422, "ключ повтора правки уже дан другой правке");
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
    if (!want.empty() && want != "\"" + std::to_string(version) + "\"") {
      return ErrorReply(412, "книга изменена на другом устройстве");
    }
  }
  return std::nullopt;
}

void Idempotency::After(int64_t book, std::string_view rest, const Request& req, Reply& reply) {
  std::string key = req.Header("Idempotency-Key");
  if (key.empty() || !wellFormed(key) || reply.Status != 200) return;
  // A read changes nothing to keep; the key named in its answer tells a
  // client asking that edits here are kept by key.
  if (req.Method == "GET") {
    reply.Headers.emplace_back("Idempotency-Key", key);
    return;
  }
  perBook& p = of(book);
  if (p.byKey.contains(key)) return;
  p.byKey[key] = kept{fingerprintOf(rest, req), reply.Body,
                      raru::HeaderValue(reply.Headers, "X-Book-Version")};
  p.order.push_back(key);
  while (p.order.size() > kKeep) {
    p.byKey.erase(p.order.front());
    p.order.pop_front();
  }
  save(book, p);
  reply.Headers.emplace_back("Idempotency-Key", key);
}

}  // namespace skyfold
