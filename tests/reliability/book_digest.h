// Digests of a book's whole content, shared by the crash driver and the
// checks that run after each kill.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "raru/db.h"
#include "raru/error.h"

namespace reliability {

// Two 64-bit FNV-1a digests of every row of every table, sqlite_sequence
// included and compared exactly (a counter row holding 0 is not the same as
// none). `full` covers every column; `shape` leaves out the Guid and Changed
// columns, the only ones two runs of the same change on the same bytes may
// write differently (a fresh GUID, the clock).
struct Digest {
  uint64_t full = 0;
  uint64_t shape = 0;
  bool operator==(const Digest&) const = default;
};

inline std::string Hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

namespace detail {
inline void mix(uint64_t& h, const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
}
inline void mix(uint64_t& h, const std::string& s) {
  const uint64_t n = s.size();
  mix(h, &n, sizeof n);
  mix(h, s.data(), s.size());
}
}  // namespace detail

// Reads through `db` between transactions.
inline raru::Result<Digest> DigestOf(raru::Db& db) {
  using raru::Value;
  std::vector<std::string> tables;
  {
    auto st = db.Prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      tables.push_back(st->Text(0));
    }
  }
  Digest d{14695981039346656037ull, 14695981039346656037ull};
  for (const std::string& t : tables) {
    detail::mix(d.full, "#" + t);
    detail::mix(d.shape, "#" + t);
    const bool counters = t == "sqlite_sequence";
    // SELECT * gives the columns in table_info order.
    std::vector<bool> volatileCol;
    {
      auto info = db.Prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
      if (!info) return std::unexpected(info.error());
      if (auto b = info->Bind({Value(t)}); !b) return std::unexpected(b.error());
      for (;;) {
        auto row = info->Step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const std::string n = info->Text(0);
        volatileCol.push_back(n == "Guid" || n == "Changed");
      }
    }
    auto st = db.Prepare(counters ? "SELECT * FROM sqlite_sequence ORDER BY name"
                                  : "SELECT * FROM [" + t + "] ORDER BY rowid");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (static_cast<size_t>(st->Columns()) != volatileCol.size()) {
        return std::unexpected(raru::Error(t + ": columns differ from table_info"));
      }
      for (int c = 0; c < st->Columns(); ++c) {
        const Value v = st->At(c);
        std::string cell;
        if (std::holds_alternative<std::monostate>(v)) {
          cell = "N";
        } else if (auto* i = std::get_if<int64_t>(&v)) {
          cell = "I" + std::to_string(*i);
        } else if (auto* r = std::get_if<double>(&v)) {
          char buf[40];
          std::snprintf(buf, sizeof buf, "R%.17g", *r);
          cell = buf;
        } else if (auto* s = std::get_if<std::string>(&v)) {
          cell = "T" + *s;
        } else {
          const auto& b = std::get<raru::Blob>(v);
          cell = "B" + std::string(b.begin(), b.end());
        }
        detail::mix(d.full, cell);
        if (!volatileCol[static_cast<size_t>(c)]) detail::mix(d.shape, cell);
      }
      detail::mix(d.full, "\n");
      detail::mix(d.shape, "\n");
    }
  }
  return d;
}

}  // namespace reliability
