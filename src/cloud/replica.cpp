/*
 * Turns a replica's metadata and its journal of pending edits into JSON and back, and works out
 * where a replica sits on disk. Loading runs from file text through the JSON parser to the
 * FromJson functions, which check types and stop at the first bad value; saving goes the other way
 * through ToJson. Both JSON files are found through the book path's parent folder, so callers pass
 * the book path alone. Nothing is kept in memory between calls. Making a new replica depends on
 * its order of writes, with the metadata last.
 */
#include "cloud/replica.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <charconv>
#include <cstring>
#include <system_error>

#include "raru/durable_file.h"
#include "raru/read_file.h"

namespace cloud {

namespace fs = std::filesystem;
using raru::Error;
using raru::Fail;
using raru::Json;
using raru::Result;
using raru::Status;

namespace {

constexpr const char* kMetaFile = "book.json";
constexpr const char* kJournalFile = "journal.json";

// Goes through QString so that letters beyond ASCII are lowered too; a byte-wise tolower would
// miss Cyrillic, for one.
std::string lowerUtf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

std::unexpected<Error> badKey(const std::string& key, const char* want) {
  return Fail(key + ": ожидается " + want);
}

// The unsigned case comes first because is_number_integer() is also true for unsigned values:
// 9223372036854775808 would otherwise wrap to a negative id instead of being refused. Floats such
// as 5.0 fail as well.
Result<int64_t> intOf(const Json& v, const std::string& key) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return badKey(key, "целое число");
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return badKey(key, "целое число");
}

// Requires from_chars to consume the whole text: "17" gives 17, while "17a", "+17", the empty
// string and numbers beyond 64 bits fail. A minus sign is accepted.
Result<int64_t> decimalKey(const std::string& s, const std::string& where) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
    return Fail(where + ": " + raru::Quote(s) + " — не число");
  }
  return v;
}

Result<Op> opFromJson(const Json& j) {
  if (!j.is_object()) return Fail("ops: ожидается объект");
  Op op;
  if (auto s = raru::ReadField(j, "method", op.Method); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "path", op.Path); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "label", op.Label); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "kind", op.Kind); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "localId", op.LocalID); !s) return std::unexpected(s.error());
  // The embedded value becomes compact text again. A null body counts as absent and leaves Body
  // empty.
  if (auto it = j.find("body"); it != j.end() && !it->is_null()) op.Body = it->dump();
  if (auto it = j.find("made"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return badKey("made", "список чисел");
    for (const auto& m : *it) {
      auto v = intOf(m, "made");
      if (!v) return std::unexpected(v.error());
      op.Made.push_back(*v);
    }
  }
  if (auto it = j.find("also"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return badKey("also", "объект");
    for (const auto& [kind, ids] : it->items()) {
      if (!ids.is_array()) return badKey("also", "списки чисел");
      // Taken before the ids are read, so a kind with an empty list still gets its entry and
      // survives a load and save.
      auto& out = op.Also[kind];
      for (const auto& m : ids) {
        auto v = intOf(m, "also");
        if (!v) return std::unexpected(v.error());
        out.push_back(*v);
      }
    }
  }
  if (auto s = raru::ReadField(j, "key", op.Key); !s) return std::unexpected(s.error());
  return op;
}

// Optional keys are left out while they hold their default, which is what opFromJson leaves in the
// Op when a key is absent.
Json opToJson(const Op& op) {
  Json j = Json::object();
  j["method"] = op.Method;
  j["path"] = op.Path;
  if (!op.Body.empty()) {
    // A body that is not JSON would make the whole journal unreadable; keep
    // it as a string rather than lose the file.
    auto body = raru::ParseJson(op.Body);
    j["body"] = body ? *body : Json(op.Body);
  }
  j["label"] = op.Label;
  if (!op.Kind.empty()) j["kind"] = op.Kind;
  if (op.LocalID != 0) j["localId"] = op.LocalID;
  if (!op.Made.empty()) j["made"] = op.Made;
  if (!op.Also.empty()) {
    Json also = Json::object();
    for (const auto& [kind, ids] : op.Also) also[kind] = ids;
    j["also"] = std::move(also);
  }
  if (!op.Key.empty()) j["key"] = op.Key;
  return j;
}

}  // namespace

std::string safeName(std::string_view s) {
  constexpr qsizetype kMaxNameBytes = 200;
  std::string mapped(s);
  for (char& c : mapped) {
    // Without the cast, where char is signed, the bytes of non-ASCII letters would be negative,
    // pass the < 0x20 test and turn into "_".
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) c = '_';
  }
  // QString::trimmed drops Unicode white space too, not only ASCII.
  QString q = QString::fromUtf8(mapped.data(), static_cast<qsizetype>(mapped.size())).trimmed();
  // Needed twice: once on the whole name, where ".." shrinks to nothing and ends up as "book", and
  // again after the cut, which can expose a new trailing dot or space.
  auto dropTrailingDotsAndSpaces = [&q] {
    qsizetype end = q.size();
    while (end > 0 && (q[end - 1] == u'.' || q[end - 1] == u' ')) --end;
    q.truncate(end);
  };
  dropTrailingDotsAndSpaces();
  // File systems hold 255 bytes in a name; the book's daily backup adds
  // "YYYY-MM-DD - Backup of " and ".qmt", SQLite its "-journal". A long name
  // is cut at a character boundary so that all of them still fit.
  if (q.toUtf8().size() > kMaxNameBytes) {
    while (!q.isEmpty() && q.toUtf8().size() > kMaxNameBytes) {
      // Removes both halves of a surrogate pair together, since half a pair is not a character.
      // For example, 101 two-byte Cyrillic letters take 202 bytes, so one letter goes and 200
      // bytes remain.
      q.chop(q.size() >= 2 && q[q.size() - 1].isLowSurrogate() ? 2 : 1);
    }
    dropTrailingDotsAndSpaces();
  }
  if (q.isEmpty()) return "book";
  return q.toStdString();
}

fs::path ReplicaPath(const fs::path& root, std::string_view server, std::string_view email,
                     int64_t bookID, std::string_view name) {
  // The line feed keeps the parts apart: "ab" with "c" and "a" with "bc" would otherwise hash
  // alike.
  std::string keyed = lowerUtf8(server) + "\n" + lowerUtf8(email);
  QByteArray digest = QCryptographicHash::hash(
      QByteArray(keyed.data(), static_cast<qsizetype>(keyed.size())), QCryptographicHash::Sha256);
  std::string hex = digest.toHex().left(12).toStdString();
  // The digits also separate e-mails that safeName makes equal, such as "a/b" and "a_b". At most
  // 200 + 1 + 12 = 213 bytes, within the 255 a name may have.
  std::string account = safeName(email) + "-" + hex;
  // Each book id needs its own folder because the JSON files have fixed names; two books side by
  // side would overwrite each other's.
  return root / fs::path(account) / fs::path(std::to_string(bookID)) /
         fs::path(safeName(name) + ".qmt");
}

Json ToJson(const Meta& m) {
  Json j = Json::object();
  j["server"] = m.Server;
  j["email"] = m.Email;
  j["book"] = m.Book;
  j["name"] = m.Name;
  j["version"] = m.Version;
  return j;
}

// Errors here don't name the file; MetaOf adds that prefix.
Result<Meta> MetaFromJson(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект");
  Meta m;
  if (auto s = raru::ReadField(j, "server", m.Server); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "email", m.Email); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "book", m.Book); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "name", m.Name); !s) return std::unexpected(s.error());
  if (auto s = raru::ReadField(j, "version", m.Version); !s) return std::unexpected(s.error());
  return m;
}

// JSON object keys are strings, so local ids are written in decimal: Created["tx"][17] = 42
// becomes "created": {"tx": {"17": 42}}. The order of "ops" is the order of sending and must be
// kept.
Json ToJson(const Journal& jr) {
  Json j = Json::object();
  Json ops = Json::array();
  for (const auto& op : jr.Ops) ops.push_back(opToJson(op));
  j["ops"] = std::move(ops);
  Json created = Json::object();
  for (const auto& [kind, ids] : jr.Created) {
    // Dropping an empty kind loses nothing: remap treats a missing kind and a missing id alike.
    if (ids.empty()) continue;
    Json inner = Json::object();
    for (const auto& [local, server] : ids) inner[std::to_string(local)] = server;
    created[kind] = std::move(inner);
  }
  if (!created.empty()) j["created"] = std::move(created);
  return j;
}

// One bad entry fails the whole journal, so an edit is never skipped silently while later ones
// that may depend on it go out.
Result<Journal> JournalFromJson(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект");
  Journal jr;
  if (auto it = j.find("ops"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return badKey("ops", "список");
    for (const auto& o : *it) {
      auto op = opFromJson(o);
      if (!op) return std::unexpected(op.error());
      jr.Ops.push_back(std::move(*op));
    }
  }
  if (auto it = j.find("created"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return badKey("created", "объект");
    for (auto k = it->begin(); k != it->end(); ++k) {
      if (k->is_null()) continue;
      std::string where = "created." + k.key();
      if (!k->is_object()) return badKey(where, "объект");
      auto& ids = jr.Created[k.key()];
      for (auto e = k->begin(); e != k->end(); ++e) {
        auto local = decimalKey(e.key(), where);
        if (!local) return std::unexpected(local.error());
        // Zero and negative server ids pass, as they are states that remap checks for.
        auto server = intOf(*e, where + "." + e.key());
        if (!server) return std::unexpected(server.error());
        ids[*local] = *server;
      }
    }
  }
  return jr;
}

Result<std::optional<Meta>> MetaOf(const fs::path& bookPath) {
  auto text = raru::ReadFileIfExists(bookPath.parent_path() / kMetaFile);
  if (!text) return std::unexpected(text.error());
  // Tests whether the file exists, not whether it has content: an empty file goes on to the
  // parser.
  if (!*text) return std::optional<Meta>();
  auto j = raru::ParseJson(**text);
  if (!j) return raru::Wrapf(kMetaFile, j.error());
  auto m = MetaFromJson(*j);
  if (!m) return raru::Wrapf(kMetaFile, m.error());
  return std::optional<Meta>(std::move(*m));
}

fs::path journalPath(const fs::path& bookPath) { return bookPath.parent_path() / kJournalFile; }

Result<Journal> loadJournal(const fs::path& bookPath, Json* whole) {
  // Cleared first, so that the caller sees null after any failure too, not a value from an earlier
  // call.
  if (whole) *whole = nullptr;
  auto text = raru::ReadFileIfExists(journalPath(bookPath));
  if (!text) return std::unexpected(text.error());
  if (!*text) return Journal{};
  auto j = raru::ParseJson(**text);
  if (!j) return raru::Wrapf(kJournalFile, j.error());
  auto jr = JournalFromJson(*j);
  if (!jr) return raru::Wrapf(kJournalFile, jr.error());
  if (whole) *whole = std::move(*j);
  return jr;
}

// Writes just "ops" and "created"; further keys that loadJournal handed out through `whole` are
// not carried over.
Status saveJournal(const fs::path& bookPath, const Journal& j) {
  return raru::WriteJsonFile(journalPath(bookPath), ToJson(j));
}

Status saveMeta(const fs::path& bookPath, const Meta& m) {
  return raru::WriteJsonFile(bookPath.parent_path() / kMetaFile, ToJson(m));
}

Status Place(const fs::path& bookPath, const raru::Blob& bytes, const Meta& meta) {
  if (auto s = raru::MakePrivateDirs(bookPath.parent_path()); !s) return s;
  // A view of the caller's bytes, not a copy.
  std::string_view image(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto s = raru::WriteFileDurably(bookPath, image); !s) return s;
  // Must precede the metadata: when a replica is overwritten, old pending edits must not be paired
  // with the new version.
  if (auto s = saveJournal(bookPath, Journal{}); !s) return s;
  // Last, because this file is what marks a replica: if an earlier step fails in a new folder,
  // MetaOf still reports a plain local book.
  return saveMeta(bookPath, meta);
}

}  // namespace cloud
