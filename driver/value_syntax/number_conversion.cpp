#include "number_conversion.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "failures.h"
#include "value_characters.h"

namespace zx {
namespace {

// A decimal number as the real conversion sees it: its first 38 significant digits
// and whether any digit after them is nonzero.
struct DecimalNumber {
  static constexpr int kMaxDigits = 38;

  bool negative = false;
  int digit_count = 0;                // significant digits kept, 0 for a zero mantissa
  char digits[kMaxDigits] = {};       // ASCII, the first one nonzero
  bool later_nonzero = false;         // a digit after the 38th is nonzero
  // The value is 0.d1 d2 ... dn times 10 to this power. Kept well inside the int64
  // range by the scanner, which clamps huge exponents.
  std::int64_t point = 0;
};

// A 10^t below the smallest nonzero distance between the 38-digit number D = d * 10^q
// and any midpoint between neighbouring doubles at or above D, written as the number
// of zeros to put between the last digit of D and an appended 1 (t = q - zeros - 1).
// Every such midpoint is m = k * 2^e with e >= -1075 and e >= floor(log2 D) - 53, and
// D is a multiple of 2^q * 5^q; so a nonzero D - m is a multiple of
// g = 2^a * 5^min(q, 0) with a = min(q, e_low), and 10^t < g means that D + 10^t
// neither reaches nor passes a midpoint that D is not already on.
int tie_break_zeros(std::int64_t q) {
  constexpr double kLog2Of10 = 3.321928094887362;
  constexpr double kLog10Of2 = 0.30102999566398120;
  // Two bits below the estimate of floor(log2 D) cover its rounding error.
  const auto log2_floor = static_cast<std::int64_t>(
      std::floor(static_cast<double>(q + DecimalNumber::kMaxDigits - 1) * kLog2Of10));
  const std::int64_t e_low = std::max<std::int64_t>(-1075, log2_floor - 55);
  const std::int64_t a = std::min(q, e_low);
  // 10^t < g holds when zeros + 1 exceeds `needed`; one more zero covers the rounding
  // of this estimate.
  const double needed = q < 0 ? static_cast<double>(q - a) * kLog10Of2
                              : static_cast<double>(q) - static_cast<double>(a) * kLog10Of2;
  return std::max(0, static_cast<int>(std::ceil(needed)) + 1);
}

// INF, INFINITY and NAN with an optional group; `word` follows the sign, if any.
Failure convert_special_word(std::string_view word, bool negative, bool plus, double& value) {
  if (equals_ignoring_case(word, kShortInfinityWord) || equals_ignoring_case(word, kInfinityWord)) {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return kNoFailure;
  }
  if (!equals_ignoring_case(word.substr(0, kNanWord.size()), kNanWord)) return kConversionError;
  const std::string_view group = word.substr(kNanWord.size());
  if (!group.empty()) {
    if (group.size() < 2 || group.front() != '(' || group.back() != ')') return kConversionError;
    if (!std::all_of(group.begin() + 1, group.end() - 1, is_nan_group_character)) {
      return kConversionError;
    }
  }
  // Only an explicit plus sign gives the NaN with the sign bit clear.
  value = std::bit_cast<double>(plus ? std::uint64_t{0x7FF8000000000000}
                                     : std::uint64_t{0xFFF8000000000000});
  return kNoFailure;
}

// Exponent digits beyond this only push a nonzero value further past the double range.
constexpr std::int64_t kExponentClamp = 1'000'000'000'000'000;

// Rounds the 38-digit number to the nearest double (ties to even; a tie with a
// nonzero later digit goes away from zero). Fails beyond the largest finite double; a
// result too small for the smallest subnormal is a zero of the number's sign.
Failure round_to_double(const DecimalNumber& number, double& value) {
  const double zero = number.negative ? -0.0 : 0.0;
  if (number.digit_count == 0) {
    value = zero;
    return kNoFailure;
  }
  // 10^(point - 1) <= |D| < 10^point: at 10^309 D is beyond the largest double, and
  // below 10^-324 it is below half the smallest subnormal.
  if (number.point > 309) return kConversionError;
  if (number.point < -323) {
    value = zero;
    return kNoFailure;
  }

  // D goes to the correctly rounded conversion as digits and a decimal exponent. A
  // nonzero digit after the 38th becomes a 1 placed so far down that it moves D off an
  // exact midpoint (away from zero) and changes the rounding of no other D.
  char buffer[320];  // sign, 38 digits, at most 222 zeros and a 1, the exponent
  char* out = buffer;
  if (number.negative) *out++ = '-';
  out = std::copy_n(number.digits, number.digit_count, out);
  std::int64_t scale = number.point - number.digit_count;
  if (number.later_nonzero) {
    const int zeros = tie_break_zeros(scale);
    out = std::fill_n(out, zeros, '0');
    *out++ = '1';
    scale -= zeros + 1;
  }
  *out++ = 'e';
  out = std::to_chars(out, buffer + sizeof buffer, scale).ptr;

  double result = 0.0;
  const auto [end, error] = std::from_chars(buffer, out, result);
  if (error == std::errc::result_out_of_range) {
    if (number.point > 0) return kConversionError;  // overflow
    value = zero;                                     // underflow
    return kNoFailure;
  }
  if (error != std::errc() || end != out || std::isinf(result)) return kConversionError;
  value = result;
  return kNoFailure;
}

}  // namespace

Failure convert_real(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  DecimalNumber number;
  bool plus = false;
  if (p != end && is_sign(*p)) {
    number.negative = *p == '-';
    plus = *p == '+';
    ++p;
  }
  if (p != end && is_special_letter(*p)) {
    return convert_special_word(std::string_view(p, static_cast<std::size_t>(end - p)),
                                number.negative, plus, value);
  }

  auto keep = [&number](char digit) {
    if (number.digit_count < DecimalNumber::kMaxDigits) {
      number.digits[number.digit_count++] = digit;
    } else if (digit != '0') {
      number.later_nonzero = true;
    }
  };
  std::int64_t point = 0;
  const char* const mantissa_start = p;
  for (; p != end && is_digit(*p); ++p) {
    if (number.digit_count == 0 && *p == '0') continue;
    ++point;
    keep(*p);
  }
  bool period = false;
  if (p != end && *p == '.') {
    period = true;
    ++p;
    for (; p != end && is_digit(*p); ++p) {
      if (number.digit_count == 0 && *p == '0') {
        --point;
        continue;
      }
      keep(*p);
    }
  }

  if (p - mantissa_start == (period ? 1 : 0)) {
    // No mantissa digits: only a lone period before a sign and digits is a number (zero).
    if (!period || p == end || !is_sign(*p) || p + 1 == end) return kConversionError;
    if (!std::all_of(p + 1, end, is_digit)) return kConversionError;
    value = number.negative ? -0.0 : 0.0;
    return kNoFailure;
  }

  std::int64_t exponent = 0;
  if (p != end) {
    const bool letter = is_exponent_letter(*p);
    if (letter) ++p;
    if (p != end) {  // an exponent letter alone means an exponent of 0
      bool negative_exponent = false;
      if (is_sign(*p)) {
        negative_exponent = *p == '-';
        ++p;
        if (p == end) return kConversionError;
      } else if (!letter) {
        return kConversionError;
      }
      for (; p != end && is_digit(*p); ++p) {
        if (exponent < kExponentClamp) exponent = exponent * 10 + (*p - '0');
      }
      if (p != end) return kConversionError;
      if (negative_exponent) exponent = -exponent;
    }
  }
  number.point = point + exponent;
  return round_to_double(number, value);
}

Failure convert_integer(std::string_view text, std::int32_t& value) {
  const char* first = text.data();
  const char* const last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first == '-') return kConversionError;
  }
  std::int32_t result;
  const auto [end, error] = std::from_chars(first, last, result);
  if (error != std::errc() || end != last) return kConversionError;
  value = result;
  return kNoFailure;
}

}  // namespace zx
