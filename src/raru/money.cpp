/*
 * Does money arithmetic on scaled 64-bit integers, with kMoneyOverflow as a sentinel for sums that
 * do not fit. Typed text passes through normalise, then Parser, which computes an exact rational,
 * and ratToMoney rounds that once at the end. Because nothing is rounded on the way, 1/3*3 gives
 * exactly 1. Conversions back to int64 go through toInt64, so an outsized value is reported or
 * clamped instead of truncated.
 */
#include "raru/money.h"

#include <climits>

namespace raru {

// The sentinel is sticky: once one operand is kMoneyOverflow, a running total stays there.
Money SumMoney(Money a, Money b) {
  Money out;
  if (a == kMoneyOverflow || b == kMoneyOverflow || __builtin_add_overflow(a, b, &out)) {
    return kMoneyOverflow;
  }
  return out;
}

double Float(Money m) {
  if (m == kMoneyOverflow) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(m) / 10000.0;
}

std::string Format(Money m, int decimals) {
  if (m == kMoneyOverflow) return kTooLarge;
  int n = decimals < 0 ? 0 : (decimals > 4 ? 4 : decimals);
  static constexpr uint64_t pow10[] = {1, 10, 100, 1000, 10000};
  // The number of stored units per last printed digit. For 12350 with two decimals step is 100,
  // the quotient 123 and the remainder 50, so r becomes 124 and the text "1.24".
  uint64_t step = pow10[4 - n];
  // The magnitude of INT64_MIN does not fit in int64, so work unsigned.
  uint64_t mag = m < 0 ? uint64_t(0) - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  // Halves away from zero; the remainder test avoids overflowing mag + step/2.
  uint64_t r = mag / step + (step > 1 && mag % step >= step / 2 ? 1 : 0);
  std::string out;
  // The sign depends on the rounded value, so -49 with two decimals prints "0.00" and not "-0.00".
  if (m < 0 && r != 0) out += '-';
  out += std::to_string(r / pow10[n]);
  if (n > 0) {
    std::string frac = std::to_string(r % pow10[n]);
    out += '.';
    // Restores the zeros to_string drops: 10500 with two decimals gives r = 105, whose fraction
    // "5" is padded to "05" for "1.05".
    out.append(static_cast<size_t>(n) - frac.size(), '0');
    out += frac;
  }
  return out;
}

mpz_class roundRat(const mpq_class& q) {
  // sign(p) * ((2|p| + q) div 2q), with q > 0 as mpq keeps it canonical.
  mpz_class p = q.get_num();
  mpz_class d = q.get_den();
  mpz_class a = abs(p);
  // Rounds halves away from zero in integers: 5/2 gives (10 + 2) / 4 = 3, and -5/2 gives -3 once
  // the sign is put back.
  mpz_class r = (2 * a + d) / (2 * d);
  return sgn(p) < 0 ? mpz_class(-r) : r;
}

std::optional<int64_t> toInt64(const mpz_class& z) {
  if (!mpz_fits_slong_p(z.get_mpz_t())) return std::nullopt;
  static_assert(sizeof(long) == 8, "64-bit long expected");
  return static_cast<int64_t>(z.get_si());
}

std::optional<Money> ratToMoney(const mpq_class& q) {
  return toInt64(roundRat(q * mpq_class(kMoneyScale)));
}

// Computes a * b / c with an unbounded intermediate product, rounded as in roundRat and clamped to
// the int64 range. c must not be zero.
int64_t mulDiv(int64_t a, int64_t b, int64_t c) {
  mpq_class q(mpz_class(static_cast<long>(a)) * mpz_class(static_cast<long>(b)),
              mpz_class(static_cast<long>(c)));
  // Moves the sign of a negative c to the numerator, since roundRat needs a positive denominator.
  q.canonicalize();
  mpz_class r = roundRat(q);
  if (auto v = toInt64(r)) return *v;
  return sgn(r) < 0 ? INT64_MIN : INT64_MAX;
}

namespace {

// Recursive descent over the normalised text: sum calls product, product calls unary, and unary
// calls number or, for a bracket, sum again, which gives the usual precedence. Each level leaves
// pos_ just past what it consumed, and the first error is passed straight up. The parser keeps a
// reference to the string, which must outlive it.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  Result<mpq_class> parse() {
    auto v = sum();
    if (!v) return v;
    // Text left after a complete sum, as in "2)", makes the whole expression invalid.
    if (pos_ != s_.size()) return cannot();
    return v;
  }

 private:
  std::unexpected<Error> cannot() const {
    return Fail("невозможно вычислить выражение " + Quote(s_));
  }

  Result<mpq_class> sum() {
    auto left = product();
    if (!left) return left;
    mpq_class acc = *left;
    // The loop groups from the left: "10-4-3" is (10-4)-3 = 3.
    while (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
      char op = s_[pos_++];
      auto right = product();
      if (!right) return right;
      if (op == '+') acc += *right; else acc -= *right;
    }
    return acc;
  }

  Result<mpq_class> product() {
    auto left = unary();
    if (!left) return left;
    mpq_class acc = *left;
    while (pos_ < s_.size() && (s_[pos_] == '*' || s_[pos_] == '/')) {
      char op = s_[pos_++];
      auto right = unary();
      if (!right) return right;
      if (op == '*') {
        acc *= *right;
      } else {
        // Tested first because GMP does not return an error for a zero divisor; it raises a fatal
        // one.
        if (sgn(*right) == 0) return Fail("деление на ноль");
        acc /= *right;
      }
    }
    return acc;
  }

  Result<mpq_class> unary() {
    // Deep nesting of brackets or signs is refused rather than risking the stack.
    if (++depth_ > kMaxDepth) return cannot();
    // Lowers the depth on the returns below, so the limit applies to nesting and not to the number
    // of operands in a long sum.
    struct Leave { int& d; ~Leave() { d--; } } leave{depth_};
    if (pos_ >= s_.size()) return cannot();
    char c = s_[pos_];
    if (c == '(') {
      pos_++;
      auto v = sum();
      if (!v) return v;
      if (pos_ >= s_.size() || s_[pos_] != ')') return Fail("не закрыта скобка");
      pos_++;
      return v;
    }
    if (c == '+') {
      pos_++;
      return unary();
    }
    if (c == '-') {
      pos_++;
      auto v = unary();
      if (!v) return v;
      return mpq_class(-*v);
    }
    return number();
  }

  Result<mpq_class> number() {
    size_t start = pos_;
    while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.')) pos_++;
    if (pos_ == start) return cannot();
    std::string_view run(s_.data() + start, pos_ - start);
    size_t dot = run.find('.');
    if (dot != std::string_view::npos && run.find('.', dot + 1) != std::string_view::npos) {
      return Fail("неверное число " + Quote(run));
    }
    std::string digits(run.substr(0, dot));
    std::string frac = dot == std::string_view::npos ? "" : std::string(run.substr(dot + 1));
    // A lone "." is refused, while ".5" and "5." are accepted.
    if (digits.empty() && frac.empty()) return Fail("неверное число " + Quote(run));
    // Drops the point and divides by a power of ten: "12.50" becomes 1250/100, reduced to 25/2.
    // The explicit base 10 keeps a leading zero from meaning octal.
    mpz_class num(digits + frac == "" ? "0" : digits + frac, 10);
    mpz_class den;
    mpz_ui_pow_ui(den.get_mpz_t(), 10, frac.size());
    mpq_class q(num, den);
    q.canonicalize();
    return q;
  }

  static constexpr int kMaxDepth = 256;
  const std::string& s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Brings typed text to the parser's alphabet: plain and no-break spaces vanish, a comma becomes a
// point and the Unicode minus sign becomes '-'. So "1 000,50" turns into "1000.50", while
// "1,000.5" turns into "1.000.5" and is later refused for its two points.
std::string normalise(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == ' ') continue;
    if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0xA0) {
      i++;
      continue;
    }
    if (c == ',') {
      out += '.';
      continue;
    }
    if (c == 0xE2 && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x88 &&
        static_cast<unsigned char>(in[i + 2]) == 0x92) {
      out += '-';
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

Result<mpq_class> evalExpr(std::string_view text) {
  std::string s = normalise(text);
  if (s.empty()) return Fail("пустое значение");
  Parser p(s);
  return p.parse();
}

Result<Money> ParseMoney(std::string_view text) {
  auto q = evalExpr(text);
  if (!q) return std::unexpected(q.error());
  auto m = ratToMoney(*q);
  // A result equal to the sentinel is refused too, so a parsed amount is never mistaken for an
  // overflow.
  if (!m || *m == kMoneyOverflow) return Fail(kTooLarge);
  return *m;
}

Result<Money> positive(std::string_view text, std::string_view label) {
  auto m = ParseMoney(text);
  if (!m) return Wrapf(label, m.error());
  // The test sees the rounded amount, so a positive value that rounds to zero is refused as well.
  if (*m <= 0) return Fail(std::string(label) + ": введите положительное значение");
  return *m;
}

}  // namespace raru
