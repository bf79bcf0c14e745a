// The head of one HTTP/1.1 request as the connection guard judges it, ahead
// of Qt's parser: strictly, so that what the guard lets through is read the
// same way by the parser behind it. Pure functions, no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace skyfold {

struct Head {
  std::string Method;  // as sent, upper case
  std::string Target;  // the request target, query included
  // Header fields in order, names lower case, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> Fields;
  int64_t ContentLength = 0;

  // The first value of field `name` (lower case), or "".
  std::string Value(std::string_view name) const;
  int Count(std::string_view name) const;
  // The target's path, without the query.
  std::string_view Path() const;
};

// Why a head is refused: the status, its reason phrase and the Russian text.
struct HeadRefusal {
  int Status = 400;
  std::string Reason = "Bad Request";
  std::string Message;
};

// Reads `head`, everything before the empty line that ends it. Refuses bare
// LF line ends, folded or nameless header lines, control characters, a
// Transfer-Encoding (411), and a missing, malformed or repeated-but-different
// Content-Length on a request that has one.
std::variant<Head, HeadRefusal> ParseHead(std::string_view head);

// True for the one request that may leave HTTP: GET /api/ws (any query) with
// exactly one "Upgrade: websocket", "upgrade" among the Connection tokens,
// exactly one Sec-WebSocket-Key, Sec-WebSocket-Version 13 and no body.
bool IsWebSocketHandshake(const Head& h);
// True when the request asks to leave HTTP in any way (an Upgrade field, an
// "upgrade" Connection token, or CONNECT), handshake or not.
bool AsksUpgrade(const Head& h);

// What a request may carry as its body.
enum class BodyKind {
  Small,  // sign-in, and anything sent without a session
  Json,   // a JSON body of a signed-in request
  Book,   // a whole book: import, upload, and a rates import
};
BodyKind BodyKindOf(std::string_view method, std::string_view path);

// ASCII letters of `s` in lower case, every other byte as it is.
std::string LowerAscii(std::string_view s);

// The query of an encoded URL as decoded pairs, "+" read as a space.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view encoded);

// Preconditions and content coding of a GET or PUT of a book. A list of
// entity tags matches when one of them names `version` ("*" names any);
// If-None-Match compares weakly (W/"7" names version 7), If-Match strongly.
bool NoneMatchHits(std::string_view header, int64_t version);
bool MatchHits(std::string_view header, int64_t version);
// True when Accept-Encoding takes gzip (or x-gzip) with a quality above 0.
bool AcceptsGzip(std::string_view header);

}  // namespace skyfold
