/*
 * Turns the raw text of a request head into a Head or a refusal, and answers questions about its
 * parts. ParseHead checks the lines, lower-cases the field names and settles the body length; the
 * two upgrade checks then look fields up by exact lower-case name and rely on that. The helpers
 * for body kind, query, entity tags and gzip take plain strings and need no Head. List-valued
 * headers all go through splitList, and no state is kept between calls.
 */
#include "server/http_head.h"

#include <cctype>

#include "wire/version.h"

namespace skyfold {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty items are dropped, so "a, ,b," gives "a" and "b". The pieces are copies and don't depend
// on `s` staying alive.
std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) comma = s.size();
    std::string_view item = trimmed(s.substr(start, comma - start));
    if (!item.empty()) out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

// RFC 9110 token characters.
bool isToken(std::string_view s) {
  // An empty name is no token, which is how ParseHead refuses a header line that starts with a
  // colon.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

HeadRefusal bad(std::string message) { return HeadRefusal{400, "Bad Request", std::move(message)}; }

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands: "%41" becomes "A", while "%4" and
// "%zz" pass through unchanged.
std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7f are where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Head::Value(std::string_view name) const {
  for (const auto& [k, v] : Fields) {
    if (k == name) return v;
  }
  return {};
}

// Tells a missing field from an empty one, and a single field from a repeated one; Value gives ""
// for both of the first and hides the repeats.
int Head::Count(std::string_view name) const {
  int n = 0;
  for (const auto& [k, v] : Fields) n += k == name;
  return n;
}

// The view points into Target, so it must not outlive this Head or a change of Target.
std::string_view Head::Path() const {
  std::string_view t = Target;
  return t.substr(0, t.find('?'));
}

std::variant<Head, HeadRefusal> ParseHead(std::string_view head) {
  Head h;
  std::vector<std::string_view> lines;
  size_t start = 0;
  // With "<=" even an empty head yields one empty line, so lines.front() below is valid. A head
  // still ending in CRLF yields an empty last line, which is refused for having no colon.
  while (start <= head.size()) {
    size_t lf = head.find('\n', start);
    size_t end = lf == std::string_view::npos ? head.size() : lf;
    std::string_view line = head.substr(start, end - start);
    if (lf != std::string_view::npos) {
      if (line.empty() || line.back() != '\r') return bad("неверный конец строки в запросе");
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  // Each line's own CR is already cut off, so one found here is stray, in mid-line or at the end
  // of the last line, and is refused with the other control characters.
  for (auto line : lines) {
    for (unsigned char c : line) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return bad("управляющие символы в запросе");
    }
  }
  // Request line: METHOD SP target SP HTTP/1.x
  std::string_view rl = lines.front();
  size_t sp1 = rl.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : rl.find(' ', sp1 + 1);
  // Exactly two spaces are allowed. This also covers a line with none, since sp2 is then npos as
  // well, and keeps the substr offsets below in range.
  if (sp2 == std::string_view::npos || rl.find(' ', sp2 + 1) != std::string_view::npos) {
    return bad("неверная строка запроса");
  }
  h.Method = std::string(rl.substr(0, sp1));
  h.Target = std::string(rl.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = rl.substr(sp2 + 1);
  if (!isToken(h.Method) || h.Target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return bad("неверная строка запроса");
  }
  for (size_t i = 1; i < lines.size(); i++) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    // A folded line starts with a blank; a name never holds one.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return bad("неверная строка заголовка запроса");
    }
    h.Fields.emplace_back(LowerAscii(line.substr(0, colon)),
                          std::string(trimmed(line.substr(colon + 1))));
  }
  // Refused before Content-Length is looked at, so a head that passes has its body length given by
  // that field alone, or 0 without it.
  if (h.Count("transfer-encoding") > 0) {
    return HeadRefusal{411, "Length Required", "нужен заголовок Content-Length"};
  }
  bool have = false;
  for (const auto& [k, v] : h.Fields) {
    if (k != "content-length") continue;
    // Eighteen digits at most stay below the int64_t limit of about 9.22e18, so std::stoll can't
    // overflow or throw. Signs, blanks and lists such as "5, 5" fail the digit test.
    bool digits = !v.empty() && v.size() <= 18;
    for (char c : v) digits = digits && c >= '0' && c <= '9';
    if (!digits) return bad("неверный заголовок Content-Length");
    int64_t n = std::stoll(v);
    // Repeats are compared as numbers: "5" and "05" agree, "5" and "6" are refused.
    if (have && n != h.ContentLength) return bad("неверный заголовок Content-Length");
    h.ContentLength = n;
    have = true;
  }
  return h;
}

bool AsksUpgrade(const Head& h) {
  if (h.Method == "CONNECT" || h.Count("upgrade") > 0) return true;
  for (const auto& [k, v] : h.Fields) {
    if (k != "connection") continue;
    for (const auto& t : splitList(v)) {
      if (LowerAscii(t) == "upgrade") return true;
    }
  }
  return false;
}

// Narrower than AsksUpgrade: whatever passes here also passes there, but not the reverse. Value
// reads just the first field of a name, so each check on a value is paired with a count of one.
bool IsWebSocketHandshake(const Head& h) {
  if (h.Method != "GET" || h.Path() != "/api/ws" || h.ContentLength != 0) return false;
  if (h.Count("upgrade") != 1 || LowerAscii(h.Value("upgrade")) != "websocket") return false;
  if (h.Count("sec-websocket-key") != 1 || h.Value("sec-websocket-key").empty()) return false;
  if (h.Count("sec-websocket-version") != 1 || h.Value("sec-websocket-version") != "13") {
    return false;
  }
  // Even "Content-Length: 0" is turned down here, which the ContentLength test above lets through.
  if (h.Count("content-length") > 0) return false;
  bool upgrade = false;
  for (const auto& [k, v] : h.Fields) {
    if (k != "connection") continue;
    for (const auto& t : splitList(v)) upgrade = upgrade || LowerAscii(t) == "upgrade";
  }
  return upgrade;
}

BodyKind BodyKindOf(std::string_view method, std::string_view path) {
  if (path == "/api/login" || !path.starts_with("/api/books")) return BodyKind::Small;
  if (method == "POST" && path == "/api/books/import") return BodyKind::Book;
  if (path.starts_with("/api/books/")) {
    // 11 is the length of "/api/books/". For "/api/books/7/snapshot" the rest is "7/snapshot" and
    // the tail, from its first slash on, "/snapshot"; a deeper path such as
    // "/api/books/7/x/snapshot" doesn't match and stays Json.
    std::string_view rest = path.substr(11);
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
      std::string_view tail = rest.substr(slash);
      if (method == "PUT" && tail == "/snapshot") return BodyKind::Book;
      if (method == "POST" && tail == "/rates/import") return BodyKind::Book;
    }
  }
  return BodyKind::Json;
}

// Splits at "&" and at the first "=" before decoding, so an encoded "%26" or "%3D" remains part of
// its name or value. "a=1&b&c=x=y" gives a="1", b="" and c="x=y"; order and duplicates are kept.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view item = q.substr(start, amp - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(formDecode(item), "");
      } else {
        out.emplace_back(formDecode(item.substr(0, eq)), formDecode(item.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return out;
}

bool NoneMatchHits(std::string_view header, int64_t version) {
  for (auto& tag : splitList(header)) {
    if (tag == "*") return true;
    std::string_view t = tag;
    // Dropping the weak mark is what makes this comparison weak; MatchHits leaves it on, so a weak
    // tag doesn't match there.
    if (t.starts_with("W/")) t.remove_prefix(2);
    if (t == wire::EtagOf(version)) return true;
  }
  return false;
}

bool MatchHits(std::string_view header, int64_t version) {
  for (auto& tag : splitList(header)) {
    if (tag == "*" || tag == wire::EtagOf(version)) return true;
  }
  return false;
}

// The first gzip or x-gzip item decides and later ones aren't read; without one the answer is no.
bool AcceptsGzip(std::string_view header) {
  for (auto& item : splitList(header)) {
    std::string_view v = item;
    size_t semi = v.find(';');
    if (LowerAscii(trimmed(v.substr(0, semi))) != "gzip" &&
        LowerAscii(trimmed(v.substr(0, semi))) != "x-gzip") {
      continue;
    }
    if (semi == std::string_view::npos) return true;
    std::string_view params = trimmed(v.substr(semi + 1));
    // "q=0", "q=0.0", "q=0.000" refuse the coding; anything else accepts it.
    if (params.starts_with("q=")) {
      std::string_view q = params.substr(2);
      // An empty quality doesn't count as zero. "0.0" holds nothing but zeros and dots and
      // refuses; the 5 in "0.5" clears the flag and accepts.
      bool zero = !q.empty();
      for (char c : q) zero = zero && (c == '0' || c == '.');
      return !zero;
    }
    return true;
  }
  return false;
}

}  // namespace skyfold
