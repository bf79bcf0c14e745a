// Amounts: fixed-point Money in ten-thousandths, and the amount-expression
// reader behind every amount field. All arithmetic between a text and a
// stored integer is exact (GMP rationals); there is no floating point.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace raru {

// Ten-thousandths of a currency unit; 1 unit is 10000 in every currency.
using Money = int64_t;
inline constexpr Money kMoneyScale = 10000;

// A sum that left the 64-bit range: reports give it in place of a figure
// that would have wrapped. No amount that is read or entered is ever this
// value (ParseMoney refuses it).
inline constexpr Money kMoneyOverflow = std::numeric_limits<Money>::min();
inline constexpr const char* kTooLarge = "значение слишком велико";

// a + b; kMoneyOverflow when either is kMoneyOverflow or the sum leaves the
// range, so a sum stays at it once it got there.
Money SumMoney(Money a, Money b);
inline void AddMoney(Money& to, Money v) { to = SumMoney(to, v); }
// -a, with kMoneyOverflow for kMoneyOverflow.
inline Money NegMoney(Money a) { return a == kMoneyOverflow ? a : -a; }

// The amount as a double: m / 10000.0; NaN for kMoneyOverflow, which a chart
// leaves out. For display and charts only.
double Float(Money m);

// Plain text with `decimals` (clamped to 0..4) decimals, rounded half away
// from zero, no digit groups, "." as the separator; "-" only when the
// rounded magnitude is not zero. Format(12345678, 2) == "1234.57".
// kMoneyOverflow is shown as "значение слишком велико".
std::string Format(Money m, int decimals);

// Evaluates an amount expression («1 200,50», «100/3», «(12+3)*2») exactly.
// Errors: "пустое значение", "деление на ноль", "не закрыта скобка",
// "неверное число %q", "невозможно вычислить выражение %q".
Result<mpq_class> evalExpr(std::string_view text);

// ratToMoney(evalExpr(text)). A result outside the signed 64-bit range (or
// kMoneyOverflow itself) fails with "значение слишком велико" instead of
// wrapping.
Result<Money> ParseMoney(std::string_view text);

// ParseMoney, with the label in front of a failure ("%s: %w"); zero or a
// negative value fails with "%s: введите положительное значение".
Result<Money> positive(std::string_view text, std::string_view label);

// Nearest integer to q, halves away from zero.
mpz_class roundRat(const mpq_class& q);

// The Money nearest to q units (roundRat(q * 10000)); none when it does not
// fit in 64 bits.
std::optional<Money> ratToMoney(const mpq_class& q);

// a * b / c computed exactly and rounded by roundRat; c must not be zero.
// Saturates at the 64-bit limits instead of wrapping.
int64_t mulDiv(int64_t a, int64_t b, int64_t c);

// Converts an mpz that is known to fit; none when it does not.
std::optional<int64_t> toInt64(const mpz_class& z);

}  // namespace raru
