// Currency conversion at a date, using only the rates stored in the book.
// Everything here is a pure read of one Data image; nothing fails with an
// error: an impossible conversion is a false flag.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "raru/data.h"
#include "raru/inputs.h"
#include "raru/money.h"

namespace raru {

// target = source * Num / Den; both positive when Found.
struct Ratio {
  Money Num = 0;
  Money Den = 1;
  bool Found = false;
};

// The rate of the unordered pair (from, to) that applies on `date`: the
// latest one on or before it (among one date, the one loaded last), else the
// pair's earliest. Rates with a zero or negative value are treated as absent,
// so no conversion can divide by zero. Without the pair index (a Data whose
// index() was not run) the same choice is made by one pass over Data.Rates.
Ratio ratio(const Data& d, Id from, Id to, int64_t date);

struct Conversion {
  Money Amount = 0;  // 0 and meaningless unless OK
  bool OK = false;
};

// `amount` of currency `from` in currency `to` on `date`: unchanged when the
// currencies are the same; else by the pair's own rate; else through the
// first currency (by id) that has rates with both. Each step rounds to a
// ten-thousandth, halves away from zero; the result is never rounded to the
// target's precision. A result outside the 64-bit range is kMoneyOverflow, as
// is the conversion of kMoneyOverflow.
Conversion Convert(const Data& d, Money amount, Id from, Id to, int64_t date);

// The currency the central bank quotes in: the book's first currency coded
// exactly "RUR" or "RUB", else {"RUB", "Российские рубли", 2}.
CurrencyInput BaseCurrency(const Data& d);

// Convert into one fixed report currency, for reports that convert many
// amounts. Which way a source currency converts (directly, through which
// intermediate, or not at all) does not depend on the date, so it is found
// once per source currency; each conversion then costs one or two
// bisections. Gives exactly what Convert gives. Holds a reference to `d`,
// which must outlive it; not for use from several threads at once.
class Converter {
 public:
  Converter(const Data& d, Id target);

  Conversion operator()(Money amount, Id from, int64_t date);

 private:
  // The rate one pair's bisection chose, and the dates [lo, hi) for which
  // it would choose the same one; reports convert in date order, so most
  // lookups fall in the window of the previous one.
  struct Leg {
    const std::vector<const Rate*>* list = nullptr;
    int64_t lo = 0, hi = 0;
    const Rate* rate = nullptr;
    const Rate* at(int64_t date);
  };
  struct Route {
    bool ok = false;
    bool direct = false;
    Id via = 0;
    Leg first, second;
  };
  Route& routeOf(Id from);

  const Data& d_;
  Id target_;
  bool indexed_;
  std::unordered_map<Id, Route> routes_;
};

}  // namespace raru
