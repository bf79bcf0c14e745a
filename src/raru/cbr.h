// The central bank's daily rates: which days to ask for, one request per
// day through the transport the caller gives, and the reading of the
// bank's XML answer. Nothing here touches shared state; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "raru/context.h"
#include "raru/error.h"
#include "raru/money.h"
#include "raru/transport.h"

namespace raru {

// The bank's public web server: the default of the setting that names it.
inline constexpr std::string_view kCBRServer = "https://www.cbr.ru";
inline constexpr std::string_view kCBRPath = "/scripts/XML_daily.asp";
inline constexpr std::string_view kCBRUserAgent = "Mozilla/5.0 Quillmerton-Tern";
// No answer of the bank comes near this; a larger one is refused unread.
inline constexpr int64_t kCBRMaxBody = 4 << 20;

// One quote: Units of the currency Code cost BaseAmount of the base
// currency on Date (the requested day, naive midnight).
struct FetchedRate {
  int64_t Date = 0;
  std::string Code;
  Money Units = 0;
  Money BaseAmount = 0;
};

// The days to ask for between the calendar days of `from` and `to`
// (inclusive), ascending, at most 4000: every day ("day"), every Monday
// ("week"), or the 1st of every month (any other mode).
std::vector<int64_t> RateDates(int64_t from, int64_t to, std::string_view mode);

// The request URL for `day` on `server` (scheme, host and optional port,
// no trailing path): server + "/scripts/XML_daily.asp?date_req=DD/MM/YYYY".
std::string CBRUrl(std::string_view server, int64_t day);

// Asks `server` for the rates of `day` through `t` under `ctx` and reads
// the answer. A transport failure is returned unchanged; a status other
// than 200 fails with "<host>: HTTP <status>"; otherwise parseCBR's result.
[[nodiscard]] Result<std::vector<FetchedRate>> FetchCBR(Transport& t, const Context& ctx,
                                                        int64_t day,
                                                        std::string_view server = kCBRServer);

// Reads the bank's document: every Valute with a positive whole Nominal and
// a positive Value (decimal comma) becomes a rate of `day`; others are
// skipped. A document that declares an encoding other than UTF-8 has every
// high-bit byte replaced by '?' before reading. Malformed XML gives the XML
// reader's error and no rates.
[[nodiscard]] Result<std::vector<FetchedRate>> parseCBR(std::string_view body, int64_t day);

}  // namespace raru
