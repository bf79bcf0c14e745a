#include "raru/convert.h"

#include <algorithm>
#include <limits>

namespace raru {

namespace {

// A zero rate would divide by zero and a negative one flips signs; neither
// can be entered here, so such rows (from files written elsewhere) are
// treated as if they were not in the book.
bool usable(const Rate& r) { return r.Value1 > 0 && r.Value2 > 0; }

Ratio ratioOf(const Rate& r, Id from) {
  if (r.Currency1 == from) return {r.Value2, r.Value1, true};
  return {r.Value1, r.Value2, true};
}

// Whether the pair index was built: the first rate of the book then heads
// the list of its own pair.
bool indexed(const Data& d) {
  if (d.Rates.empty()) return true;
  const Rate& r0 = d.Rates.front();
  const auto& l = d.RatesOf(r0.Currency1, r0.Currency2);
  return !l.empty() && l.front() == &r0;
}

// Chooses from one pair's rates (date order) by bisection; the walks only
// step over unusable rows, which real books do not have.
const Rate* pick(const std::vector<const Rate*>& list, int64_t date) {
  auto ub = std::upper_bound(list.begin(), list.end(), date,
                             [](int64_t t, const Rate* r) { return t < r->Date; });
  size_t k = static_cast<size_t>(ub - list.begin());
  for (size_t i = k; i > 0; i--) {
    if (usable(*list[i - 1])) return list[i - 1];
  }
  for (size_t i = k; i < list.size(); i++) {
    if (usable(*list[i])) return list[i];
  }
  return nullptr;
}

const Rate* pickByPass(const Data& d, Id a, Id b, int64_t date) {
  const Rate* choice = nullptr;
  for (const Rate& r : d.Rates) {
    bool pair = (r.Currency1 == a && r.Currency2 == b) || (r.Currency1 == b && r.Currency2 == a);
    if (!pair || !usable(r)) continue;
    if (r.Date <= date) {
      choice = &r;
    } else {
      if (!choice) choice = &r;
      break;
    }
  }
  return choice;
}

bool pairUsable(const Data& d, Id a, Id b) {
  const auto& l = d.RatesOf(a, b);
  return std::any_of(l.begin(), l.end(), [](const Rate* r) { return usable(*r); });
}

// a * b / c rounded half away from zero, exactly as mulDiv gives it; with
// positive b and c (every rate) it stays in machine integers instead of
// allocating rationals, which would be most of the cost of a report.
Money scale(Money a, Money b, Money c) {
  // A sum that already left the range stays out of it.
  if (a == kMoneyOverflow) return a;
#ifdef __SIZEOF_INT128__
  if (b > 0 && c > 0 && c <= std::numeric_limits<int64_t>::max() / 2) {
    // Amounts times rates mostly fit in 64 bits, and a 64-bit division is
    // several times cheaper than a 128-bit one.
    int64_t prod;
    if (!__builtin_mul_overflow(a, b, &prod) && prod > -(std::numeric_limits<int64_t>::max() / 4) &&
        prod < std::numeric_limits<int64_t>::max() / 4) {
      int64_t mag = prod < 0 ? -prod : prod;
      int64_t q = (2 * mag + c) / (2 * c);
      return prod < 0 ? -q : q;
    }
  }
  if (b > 0 && c > 0) {
    using U = unsigned __int128;
    bool neg = a < 0;
    auto bits = static_cast<unsigned long long>(a);
    U mag = neg ? U(~bits) + 1 : U(bits);
    U prod = mag * static_cast<U>(b);
    U q = (2 * prod + static_cast<U>(c)) / (2 * static_cast<U>(c));
    constexpr U maxPos = static_cast<U>(std::numeric_limits<int64_t>::max());
    // A converted figure that does not fit is not shown as a wrong one.
    if (q > maxPos) return kMoneyOverflow;
    return neg ? static_cast<Money>(U(0) - q) : static_cast<Money>(q);
  }
#endif
  return mulDiv(a, b, c);
}

Money apply(Money a, const Rate& r, Id from) {
  Ratio x = ratioOf(r, from);
  return scale(a, x.Num, x.Den);
}

}  // namespace

Ratio ratio(const Data& d, Id from, Id to, int64_t date) {
  const Rate* r = indexed(d) ? pick(d.RatesOf(from, to), date) : pickByPass(d, from, to, date);
  if (!r) return {};
  return ratioOf(*r, from);
}

Conversion Convert(const Data& d, Money amount, Id from, Id to, int64_t date) {
  if (from == to) return {amount, true};
  if (Ratio r = ratio(d, from, to, date); r.Found) return {scale(amount, r.Num, r.Den), true};
  for (const Currency& c : d.Currencies) {
    if (c.ID == from || c.ID == to) continue;
    Ratio p = ratio(d, from, c.ID, date);
    if (!p.Found) continue;
    Ratio q = ratio(d, c.ID, to, date);
    if (!q.Found) continue;
    return {scale(scale(amount, p.Num, p.Den), q.Num, q.Den), true};
  }
  return {};
}

CurrencyInput BaseCurrency(const Data& d) {
  for (const Currency& c : d.Currencies) {
    if (c.Code == "RUR" || c.Code == "RUB") return {c.Code, c.Name, c.Precision};
  }
  return {"RUB", "Российские рубли", 2};
}

Converter::Converter(const Data& d, Id target) : d_(d), target_(target), indexed_(indexed(d)) {}

const Rate* Converter::Leg::at(int64_t date) {
  if (rate && date >= lo && date < hi) return rate;
  auto ub = std::upper_bound(list->begin(), list->end(), date,
                             [](int64_t t, const Rate* r) { return t < r->Date; });
  lo = ub == list->begin() ? std::numeric_limits<int64_t>::min() : (*(ub - 1))->Date;
  hi = ub == list->end() ? std::numeric_limits<int64_t>::max() : (*ub)->Date;
  rate = pick(*list, date);
  return rate;
}

Converter::Route& Converter::routeOf(Id from) {
  auto it = routes_.find(from);
  if (it != routes_.end()) return it->second;
  Route r;
  if (pairUsable(d_, from, target_)) {
    r.ok = true;
    r.direct = true;
    r.first.list = &d_.RatesOf(from, target_);
  } else {
    for (const Currency& c : d_.Currencies) {
      if (c.ID == from || c.ID == target_) continue;
      if (pairUsable(d_, from, c.ID) && pairUsable(d_, c.ID, target_)) {
        r.ok = true;
        r.via = c.ID;
        r.first.list = &d_.RatesOf(from, c.ID);
        r.second.list = &d_.RatesOf(c.ID, target_);
        break;
      }
    }
  }
  return routes_.emplace(from, r).first->second;
}

Conversion Converter::operator()(Money amount, Id from, int64_t date) {
  if (from == target_) return {amount, true};
  if (!indexed_) return Convert(d_, amount, from, target_, date);
  Route& r = routeOf(from);
  if (!r.ok) return {};
  Money first = apply(amount, *r.first.at(date), from);
  if (r.direct) return {first, true};
  return {apply(first, *r.second.at(date), r.via), true};
}

}  // namespace raru
