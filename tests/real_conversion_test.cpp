#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "failures.h"
#include "number_conversion.h"

namespace zx_test {
namespace {

using namespace zx;

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// What a conversion gave: the bits of the value, or the failure as a distinct text.
std::string outcome(Failure failure, double value) {
  char text[48];
  if (failure != kNoFailure) {
    std::snprintf(text, sizeof text, "failure %d", failure);
  } else {
    std::snprintf(text, sizeof text, "%016" PRIX64, bits(value));
  }
  return text;
}

std::string convert(const std::string& text) {
  double value = 0.0;
  const Failure failure = convert_real(text, value);
  return outcome(failure, value);
}

// The correctly rounded reading of the whole text, for comparison.
std::string whole_text_reading(const std::string& text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(end, text.data() + text.size()) << text;
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; strtod tells overflow from underflow.
    const double saturated = std::strtod(text.c_str(), nullptr);
    return std::isinf(saturated) ? outcome(kConversionError, 0.0) : outcome(kNoFailure, saturated);
  }
  return outcome(kNoFailure, value);
}

TEST(RealConversion, AcceptsAndRejectsTextsOutsideTheElementSyntax) {
  const struct {
    const char* text;
    std::string expected;
  } rows[] = {
      {"", outcome(kConversionError, 0)},
      {" 5", outcome(kConversionError, 0)},
      {"5 ", outcome(kConversionError, 0)},
      {"+", outcome(kConversionError, 0)},
      {"5E+", outcome(kConversionError, 0)},
      {"5E-", outcome(kConversionError, 0)},
      {"5+", outcome(kConversionError, 0)},
      {"5E.", outcome(kConversionError, 0)},
      {".E5", outcome(kConversionError, 0)},
      {".-", outcome(kConversionError, 0)},
      {".-3x", outcome(kConversionError, 0)},
      {"1.2.3", outcome(kConversionError, 0)},
      {"1*", outcome(kConversionError, 0)},
      {"-.-3", outcome(kNoFailure, -0.0)},
      {"NAN()", outcome(kNoFailure, std::bit_cast<double>(0xFFF8000000000000))},
      {"+nan(ABC_123)", outcome(kNoFailure, std::bit_cast<double>(0x7FF8000000000000))},
      {"NAN(a)b", outcome(kConversionError, 0)},
      {"NAN(a)(b)", outcome(kConversionError, 0)},
      {"+-INF", outcome(kConversionError, 0)},
      {"1e-5", outcome(kNoFailure, 1e-5)},
      {"0.000000000000000000000000000000000000000000000000123", outcome(kNoFailure, 1.23e-49)},
      {"123000000000000000000000000000000000000000000000000000", outcome(kNoFailure, 1.23e53)},
  };
  for (const auto& row : rows) EXPECT_EQ(convert(row.text), row.expected) << row.text;

  std::int32_t value = 0;
  for (const char* text : {"", "+", "-", " 1", "1 ", "1.0", "0x10", "+-1", "1e1"}) {
    EXPECT_EQ(convert_integer(text, value), kConversionError) << text;
  }
  ASSERT_EQ(convert_integer(std::string(1'000'000, '0') + "2147483647", value), kNoFailure);
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(convert_integer("-" + std::string(100, '9'), value), kConversionError);
}

// Writes the number digits x 10^scale in one of the many shapes that the element
// syntax allows: leading and trailing zeros, any period position, E, D or Q in either
// case, a sign-only exponent, a bare exponent letter.
std::string random_shape(const std::string& digits, int scale, std::mt19937_64& random) {
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::string mantissa = std::string(pick(0, 2) == 0 ? pick(1, 3) : 0, '0') + digits;
  const int trailing = pick(0, 3) == 0 ? pick(1, 3) : 0;
  mantissa.append(trailing, '0');
  int exponent = scale - trailing;
  if (pick(0, 3) != 0) {
    const int period = pick(0, static_cast<int>(mantissa.size()));
    exponent += static_cast<int>(mantissa.size()) - period;
    mantissa.insert(static_cast<std::size_t>(period), ".");
  }
  std::string text;
  switch (pick(0, 2)) {
    case 0: text = "-"; break;
    case 1: text = "+"; break;
    default: break;
  }
  text += mantissa;
  if (exponent == 0) {
    switch (pick(0, 2)) {
      case 0: return text;
      case 1: return text + "EeDdQq"[pick(0, 5)];
      default: break;
    }
  }
  const std::string magnitude =
      std::string(pick(0, 4) == 0 ? pick(1, 3) : 0, '0') + std::to_string(std::abs(exponent));
  const char sign = exponent < 0 ? '-' : '+';
  if (pick(0, 3) == 0) return text + sign + magnitude;  // the sign-only exponent
  text += "EeDdQq"[pick(0, 5)];
  if (exponent < 0 || pick(0, 1) == 0) text += sign;
  return text + magnitude;
}

TEST(RealConversion, AgreesWithFromCharsOnAMillionRandomTextsOfAtMost38Digits) {
  std::mt19937_64 random(20261217);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> nonzero(1, 9);
  std::uniform_int_distribution<int> length(1, 38);
  // Decimal magnitudes from below half the smallest subnormal to beyond the largest.
  std::uniform_int_distribution<int> magnitude(-345, 310);
  int mismatches = 0;
  for (int i = 0; i < 1'000'000 && mismatches < 20; ++i) {
    std::string digits(1, static_cast<char>('0' + nonzero(random)));
    for (int n = length(random); static_cast<int>(digits.size()) < n;) {
      digits += static_cast<char>('0' + digit(random));
    }
    // The value is d1.d2...dn x 10^m.
    const int scale = magnitude(random) - static_cast<int>(digits.size()) + 1;
    const std::string text = random_shape(digits, scale, random);
    const std::string reference =
        (text[0] == '-' ? "-" : "") + digits + "e" + std::to_string(scale);
    const std::string expected = whole_text_reading(reference);
    const std::string actual = convert(text);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << text << " gave " << actual << ", " << reference << " gives " << expected;
    }
  }
}

// Exact decimal digits and exponent of a long double: value = 0.digits x 10^point.
struct ExactDecimal {
  std::string digits;  // no trailing zeros
  int point;
};

ExactDecimal exact_decimal(long double value) {
  char text[900];
  std::snprintf(text, sizeof text, "%.820Le", value);  // exact for every midpoint of doubles
  std::string mantissa(text, std::strchr(text, 'e'));
  ExactDecimal decimal{mantissa.substr(0, 1) + mantissa.substr(2), std::atoi(std::strchr(text, 'e') + 1) + 1};
  decimal.digits.erase(decimal.digits.find_last_not_of('0') + 1);
  return decimal;
}

std::string text_of(const std::string& digits, int point, bool negative) {
  return (negative ? "-0." : "0.") + digits + "E" + std::to_string(point);
}

// Adds one unit in the last place of a digit string; the point moves on a carry out.
void increment(std::string& digits, int& point) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  digits.pop_back();
  ++point;
}

// Checks the rounding rule at the midpoint between `low` and the next double up.
void check_midpoint(double low, int& halfway_cases, int& long_cases) {
  const double high = std::nextafter(low, HUGE_VAL);
  // Above the largest double the step is the one below it: the overflow threshold.
  const long double step = std::isinf(high) ? static_cast<long double>(low) - std::nextafter(low, 0.0)
                                            : static_cast<long double>(high) - low;
  const long double midpoint = static_cast<long double>(low) + step / 2;
  const ExactDecimal m = exact_decimal(midpoint);
  const std::string below = outcome(kNoFailure, low);
  const std::string above = std::isinf(high) ? outcome(kConversionError, 0) : outcome(kNoFailure, high);
  const std::string even = (bits(low) & 1) == 0 ? below : above;
  for (bool negative : {false, true}) {
    auto signed_outcome = [negative](const std::string& positive) {
      if (!negative || positive.starts_with("failure")) return positive;
      char text[20];
      std::snprintf(text, sizeof text, "%016" PRIX64,
                    static_cast<std::uint64_t>(std::strtoull(positive.c_str(), nullptr, 16)) |
                        std::uint64_t{0x8000000000000000});
      return std::string(text);
    };
    if (m.digits.size() <= 38) {
      ++halfway_cases;
      // An exact halfway point: ties to even, unless a digit after the 38th is nonzero.
      const std::string padded = m.digits + std::string(38 - m.digits.size(), '0');
      EXPECT_EQ(convert(text_of(m.digits, m.point, negative)), signed_outcome(even)) << m.digits;
      EXPECT_EQ(convert(text_of(padded + "000000", m.point, negative)), signed_outcome(even));
      EXPECT_EQ(convert(text_of(padded + "0000001", m.point, negative)), signed_outcome(above));
      EXPECT_EQ(convert(text_of(padded + "9", m.point, negative)), signed_outcome(above));
    } else {
      ++long_cases;
      // The first 38 digits lie just below the midpoint: whatever follows them, the
      // value rounds down, although the whole text may lie above the midpoint.
      const std::string first = m.digits.substr(0, 38);
      const std::string over = text_of(first + std::string(m.digits.size(), '9'), m.point, negative);
      EXPECT_EQ(convert(over), signed_outcome(below)) << over;
      EXPECT_EQ(whole_text_reading(over), signed_outcome(above)) << over;
      EXPECT_EQ(convert(text_of(first + "1", m.point, negative)), signed_outcome(below));
      EXPECT_EQ(convert(text_of(m.digits, m.point, negative)), signed_outcome(below));
      // One unit up in the 38th digit passes the midpoint.
      std::string up = first;
      int up_point = m.point;
      increment(up, up_point);
      EXPECT_EQ(convert(text_of(up, up_point, negative)), signed_outcome(above)) << up;
    }
  }
}

TEST(RealConversion, RoundsFromThe38FirstDigitsAtMidpoints) {
  int halfway_cases = 0;
  int long_cases = 0;
  // The ends of the range: half the smallest subnormal, the subnormal to normal step,
  // the overflow threshold halfway between the largest double and 2^1024.
  for (double low : {0.0, std::bit_cast<double>(std::uint64_t{1}),
                     std::bit_cast<double>(std::uint64_t{0x000FFFFFFFFFFFFF}), DBL_MIN,
                     DBL_MAX, 1.0, 9007199254740992.0, 0.1}) {
    check_midpoint(low, halfway_cases, long_cases);
  }
  std::mt19937_64 random(38);
  // Anywhere in the range: midpoints there have more than 38 digits.
  std::uniform_int_distribution<std::uint64_t> any_finite(0, 0x7FEFFFFFFFFFFFFE);
  for (int i = 0; i < 3000; ++i) {
    check_midpoint(std::bit_cast<double>(any_finite(random)), halfway_cases, long_cases);
  }
  // Doubles from 2^30 to 2^125, where many midpoints have at most 38 digits.
  std::uniform_int_distribution<std::uint64_t> mid_range((1023ull + 30) << 52, (1023ull + 125) << 52);
  for (int i = 0; i < 3000; ++i) {
    check_midpoint(std::bit_cast<double>(mid_range(random)), halfway_cases, long_cases);
  }
  EXPECT_GT(halfway_cases, 1000);
  EXPECT_GT(long_cases, 1000);
}

TEST(RealConversion, TakesTimeLinearInTheLengthOfTheText) {
  // A million digits go through one pass; the digits after the 38th count only as a flag.
  std::string digits = "1" + std::string(999'999, '3');
  double value = 0.0;
  ASSERT_EQ(convert_real("0." + digits + "E1", value), kNoFailure);
  EXPECT_EQ(bits(value), bits(1.3333333333333333));
  ASSERT_EQ(convert_real("." + std::string(1'000'000, '0') + "1E1000000", value), kNoFailure);
  EXPECT_EQ(value, 0.1);
  ASSERT_EQ(convert_real(std::string(1'000'000, '0') + "1E" + std::string(1'000'000, '0') + "3", value),
            kNoFailure);
  EXPECT_EQ(value, 1000.0);
}

}  // namespace
}  // namespace zx_test
