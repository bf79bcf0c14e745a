/*
 * Pins down the money type, a 64-bit count of ten-thousandths, in both directions: Format writes
 * it with a chosen number of digits, and ParseMoney reads an arithmetic expression into it.
 * evalExpr is checked for the exact fraction, roundRat and mulDiv for how they round it. The tests
 * walk tables of inputs, then feed the parser random bytes and very deep nesting.
 */
#include "raru/money.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

using namespace raru;

// Halves round away from zero at the digits asked for: 12345678 is 1234.5678 and gives 1234.57. A
// digit count outside 0 to 4 acts as the nearer end, so -1 turns 15000 into 2. A negative that
// rounds to zero loses its sign.
TEST(MoneyFormat, Table) {
  struct Case {
    Money m;
    int n;
    const char* want;
  } cases[] = {
      {12345678, 2, "1234.57"},
      {25000, 0, "3"},
      {-50, 2, "-0.01"},
      {-49, 2, "0.00"},
      {5, 4, "0.0005"},
      {-1, 4, "-0.0001"},
      {-1, 7, "-0.0001"},
      {15000, -1, "2"},
      {0, 2, "0.00"},
      {INT64_MAX, 4, "922337203685477.5807"},
      {INT64_MIN + 1, 4, "-922337203685477.5807"},
      {INT64_MIN + 1, 0, "-922337203685478"},
      {125000, 1, "12.5"},
      // The lowest value stands for a sum that left the range.
      {INT64_MIN, 4, "значение слишком велико"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.n));
    EXPECT_EQ(Format(c.m, c.n), c.want);
  }
}

// The result is rounded after the division, so 10/3 becomes 33333. Equal operators group from the
// left: 1-2-3 is -4 and 8/4/2 is 1.
TEST(MoneyParse, Values) {
  struct Case {
    const char* text;
    Money want;
  } cases[] = {
      {"1 200,50", 12005000},
      {"\u22125", -50000},
      {"2*(3+4)/7", 20000},
      {"10/3", 33333},
      {"1,5", 15000},
      {"1.5", 15000},
      {"1 000", 10000000},
      {"1\u00a0000", 10000000},
      {"--5", 50000},
      {"-(2-5)", 30000},
      {"+7", 70000},
      {"2/0.0001", 200000000},
      {"0.00005", 1},
      {"-0.00005", -1},
      {"0.000049", 0},
      {"12.", 120000},
      {".5", 5000},
      {"0012.50", 125000},
      {"0", 0},
      {"1-2-3", -40000},
      {"8/4/2", 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = ParseMoney(c.text);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(*m, c.want);
  }
}

// An amount that scales to INT64_MIN is refused because Format reads that value as a sum out of
// range; one step above it is the lowest that parses. Spaces are dropped before the text is
// quoted, hence "12)" for "1 2)".
TEST(MoneyParse, Errors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "пустое значение"},
      {"   ", "пустое значение"},
      {"5/(2-2)", "деление на ноль"},
      {"2/0", "деление на ноль"},
      {"(1+2", "не закрыта скобка"},
      {"1e5", "невозможно вычислить выражение \"1e5\""},
      {"1\t000", "невозможно вычислить выражение \"1\\t000\""},
      {"1..2", "неверное число \"1..2\""},
      {".", "неверное число \".\""},
      {"1.2.3", "неверное число \"1.2.3\""},
      {"()", "невозможно вычислить выражение \"()\""},
      {"2+", "невозможно вычислить выражение \"2+\""},
      {"abc", "невозможно вычислить выражение \"abc\""},
      {"1 2)", "невозможно вычислить выражение \"12)\""},
      {"\"q\\", "невозможно вычислить выражение \"\\\"q\\\\\""},
      {"99999999999999999999", "значение слишком велико"},
      {"-922337203685477.5809", "значение слишком велико"},
      {"-922337203685477.5808", "значение слишком велико"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = ParseMoney(c.text);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Text(), c.want);
  }
  EXPECT_EQ(*ParseMoney("-922337203685477.5807"), INT64_MIN + 1);
}

TEST(MoneyParse, ExactRational) {
  auto q = evalExpr("10/3");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, mpq_class(10, 3));
}

// The label goes in front of the parser's message, and the unlabelled error stays reachable as its
// cause.
TEST(MoneyPositive, LabelsAndSign) {
  EXPECT_EQ(*positive("12,5", "Сумма"), 125000);
  EXPECT_EQ(positive("0", "Сумма").error().Text(), "Сумма: введите положительное значение");
  EXPECT_EQ(positive("-1", "Сумма").error().Text(), "Сумма: введите положительное значение");
  auto e = positive("", "Сумма");
  EXPECT_EQ(e.error().Text(), "Сумма: пустое значение");
  ASSERT_NE(e.error().Cause(), nullptr);
  EXPECT_EQ(e.error().Cause()->Text(), "пустое значение");
}

// The product may pass 64 bits if the quotient fits: INT64_MAX*3/3 comes back whole. A quotient
// that does not fit stops at the nearer end of the range.
TEST(MoneyRound, HalvesAwayFromZero) {
  EXPECT_EQ(roundRat(mpq_class(5, 2)), 3);
  EXPECT_EQ(roundRat(mpq_class(-5, 2)), -3);
  EXPECT_EQ(roundRat(mpq_class(7, 3)), 2);
  EXPECT_EQ(roundRat(mpq_class(-7, 3)), -2);
  EXPECT_EQ(mulDiv(10, 1, 4), 3);
  EXPECT_EQ(mulDiv(-10, 1, 4), -3);
  EXPECT_EQ(mulDiv(INT64_MAX, 3, 3), INT64_MAX);
  EXPECT_EQ(mulDiv(INT64_MAX, INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(mulDiv(INT64_MIN, 2, 1), INT64_MIN);
}

// Arbitrary bytes end in a value or one of the reader's own errors.
TEST(MoneyParse, ArbitraryBytesNeverCrash) {
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789.,+-*/() \t\xc2\xa0\xe2\x88\x92x";
  for (int i = 0; i < 20000; i++) {
    std::string s;
    int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; k++) {
      // One byte in five is arbitrary. The alphabet holds the no-break space and the minus sign as
      // separate bytes, so broken UTF-8 turns up as well.
      s += (rng() % 5 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    auto m = ParseMoney(s);
    if (!m) {
      const std::string& t = m.error().Text();
      bool known = t == "пустое значение" || t == "деление на ноль" || t == "не закрыта скобка" ||
                   t.rfind("неверное число ", 0) == 0 ||
                   t.rfind("невозможно вычислить выражение ", 0) == 0 ||
                   t == "значение слишком велико";
      EXPECT_TRUE(known) << t;
    }
  }
  // Nesting this deep must end in an error before it exhausts the stack. The long run of minus
  // signs is refused too, although --5 parses.
  std::string deep(100000, '(');
  EXPECT_FALSE(ParseMoney(deep).has_value());
  EXPECT_FALSE(ParseMoney(std::string(100000, '-') + "1").has_value());
}

TEST(Quote, Escapes) {
  EXPECT_EQ(Quote("abc"), "\"abc\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("Ёлка"), "\"Ёлка\"");
  EXPECT_EQ(Quote(std::string("\x01\n\xff", 3)), "\"\\x01\\n\\xff\"");
}
