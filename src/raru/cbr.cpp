/*
 * Turns a range of days into request dates, fetches one day's quotes at a time and reads the XML
 * answer into rates. A caller takes days from RateDates and gives each to FetchCBR, which builds
 * the address with CBRUrl, sends it through the Transport and hands the body of a 200 answer to
 * parseCBR. parseCBR does no I/O and can be used alone. Nothing is kept between calls; a failed
 * request or malformed document is an error Result, while a single unusable entry is only skipped.
 */
#include "raru/cbr.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <pugixml.hpp>

#include "raru/dates.h"

namespace raru {

namespace {

constexpr size_t kMaxDates = 4000;

// December is a case of its own, since adding 1 would give month 13: 15 December 2024 leads to 1
// January 2025. The result is later than `day`, which RateDates relies on for its loop to end.
int64_t nextMonthStart(int64_t day) {
  CivilTime c = DateOf(day);
  return c.month == 12 ? FromCivil(c.year + 1, 1, 1) : FromCivil(c.year, c.month + 1, 1);
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, so bytes above 127 must be made unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The encoding named in the XML declaration; empty when there is none.
std::string declaredEncoding(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  if (!doc.starts_with("<?xml")) return {};
  size_t end = doc.find("?>");
  std::string_view decl = doc.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at = decl.find_first_of("\"'", at);
  if (at == std::string_view::npos) return {};
  // XML allows either quote, so the value ends at the same character that opened it.
  size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(at + 1, close - at - 1));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A decimal integer, optionally signed, and nothing else.
std::optional<int64_t> readInt(std::string_view s) {
  s = trim(s);
  // from_chars accepts a minus sign but not a plus.
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing must consume the whole text: "10.5" stops at the point and is refused.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The URL's host without port or brackets: "https://www.cbr.ru:443/x" gives
// "www.cbr.ru".
std::string hostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so it is cut at the bracket, not at a colon:
  // "[::1]:8080" gives "::1".
  if (url.starts_with('[')) {
    size_t close = url.find(']');
    return std::string(url.substr(1, close == std::string_view::npos ? url.npos : close - 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

}  // namespace

std::vector<int64_t> RateDates(int64_t from, int64_t to, std::string_view mode) {
  std::vector<int64_t> out;
  int64_t day = DayStart(from);
  while (day <= to && out.size() < kMaxDates) {
    if (mode == "day") {
      out.push_back(day);
      day += kDay;
    } else if (mode == "week") {
      while (DateOf(day).weekday != 1) day += kDay;
      // The search for a Monday may have run past `to`: from a Wednesday to that Friday there is
      // none, and nothing is added.
      if (day <= to) out.push_back(day);
      day += 7 * kDay;
    } else {
      // Only the first pass can meet another day than the 1st. From 15 January to 10 March it adds
      // nothing, then the loop gives 1 February and 1 March.
      if (DateOf(day).day == 1) out.push_back(day);
      day = nextMonthStart(day);
    }
  }
  return out;
}

// Trailing slashes are dropped because kCBRPath starts with one. 5 March 2024 is written as
// 05/03/2024.
std::string CBRUrl(std::string_view server, int64_t day) {
  while (server.ends_with('/')) server.remove_suffix(1);
  CivilTime c = DateOf(day);
  char date[32];
  std::snprintf(date, sizeof date, "%02d/%02d/%04lld", c.day, c.month,
                static_cast<long long>(c.year));
  return std::string(server) + std::string(kCBRPath) + "?date_req=" + date;
}

Result<std::vector<FetchedRate>> FetchCBR(Transport& t, const Context& ctx, int64_t day,
                                          std::string_view server) {
  HttpRequest req;
  req.Method = "GET";
  req.Url = CBRUrl(server, day);
  req.Headers = {{"User-Agent", std::string(kCBRUserAgent)}};
  req.MaxBody = kCBRMaxBody;
  // An error page is not read beyond what could matter.
  req.MaxErrorBody = 4096;
  auto resp = t.Do(ctx, req);
  if (!resp) return Fail(resp.error());
  if (resp->Status != 200) {
    return Fail(hostOf(server) + ": HTTP " + std::to_string(resp->Status));
  }
  return parseCBR(resp->Body, day);
}

Result<std::vector<FetchedRate>> parseCBR(std::string_view body, int64_t day) {
  std::string enc = declaredEncoding(body);
  std::string filtered;
  pugi::xml_encoding as = pugi::encoding_auto;
  if (!enc.empty() && !equalFold(enc, "utf-8")) {
    // Only ASCII is read from the document; bytes of another encoding must
    // not reach a reader that takes them for UTF-8.
    filtered.resize(body.size());
    constexpr size_t kChunk = 4096;
    for (size_t off = 0; off < body.size(); off += kChunk) {
      size_t n = std::min(kChunk, body.size() - off);
      for (size_t i = off; i < off + n; ++i) {
        unsigned char b = static_cast<unsigned char>(body[i]);
        filtered[i] = (b & 0x80) ? '?' : static_cast<char>(b);
      }
    }
    // `body` now views `filtered`, which must therefore live until the parse is done. One byte
    // replaces one byte, so the error offset below still fits the original document.
    body = filtered;
    as = pugi::encoding_utf8;
  }

  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default, as);
  if (!parsed) {
    return Fail("неверный XML: " + std::string(parsed.description()) + " (позиция " +
                std::to_string(parsed.offset) + ")");
  }
  std::vector<FetchedRate> out;
  for (pugi::xml_node v : doc.document_element().children("Valute")) {
    std::optional<int64_t> nominal = readInt(v.child("Nominal").text().get());
    // The upper bound keeps the multiplication by kMoneyScale from overflowing. A missing Nominal
    // reads as empty text and is skipped here too.
    if (!nominal || *nominal <= 0 || *nominal > INT64_MAX / kMoneyScale) continue;
    Result<Money> value = ParseMoney(v.child("Value").text().get());
    if (!value || *value <= 0) continue;
    // The rate carries the requested day; no date is read from the document.
    out.push_back(FetchedRate{.Date = day,
                              .Code = v.child("CharCode").text().get(),
                              .Units = *nominal * kMoneyScale,
                              .BaseAmount = *value});
  }
  return out;
}

}  // namespace raru
