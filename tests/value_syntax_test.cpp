#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "failures.h"
#include "record_source.h"
#include "value_syntax.h"

namespace zx_test {
namespace {

using namespace zx;

// In-memory records. Each record is copied into one reused buffer, and the previous
// record is scribbled over first, so code that keeps a view of a record after taking
// the next one reads garbage (and fails these tests) instead of passing by luck.
class MemoryRecords final : public RecordSource {
 public:
  explicit MemoryRecords(std::vector<std::string> records, zx::Failure failure_at_end = kEndOfFile)
      : records_(std::move(records)), failure_at_end_(failure_at_end) {}

  zx::Failure next_record(std::string_view& record) override {
    std::fill(buffer_.begin(), buffer_.end(), '#');
    if (taken_ == records_.size()) return failure_at_end_;
    buffer_.assign(records_[taken_++]);
    record = buffer_;
    return kNoFailure;
  }

  // Takes the first record, as the read operation does before element input starts.
  std::string_view first() {
    std::string_view record;
    EXPECT_EQ(next_record(record), kNoFailure);
    return record;
  }

  std::size_t taken() const { return taken_; }

 private:
  std::vector<std::string> records_;
  zx::Failure failure_at_end_;
  std::string buffer_;
  std::size_t taken_ = 0;
};

constexpr std::uint64_t kUntouchedBits = 0x7FF4DEADBEEF0001;  // a NaN no text produces
constexpr std::int32_t kUntouchedInteger = 0x5EED;

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// The outcome of reading one element from a record that holds one value text.
struct Null {};
struct Slash {};
struct Failed {
  zx::Failure number;
};
using Outcome = std::variant<std::uint64_t, std::int32_t, Null, Slash, Failed>;

std::string describe(const Outcome& outcome) {
  char text[64];
  if (auto* b = std::get_if<std::uint64_t>(&outcome)) {
    std::snprintf(text, sizeof text, "bits %016" PRIX64 " (%.17g)", *b, std::bit_cast<double>(*b));
  } else if (auto* i = std::get_if<std::int32_t>(&outcome)) {
    std::snprintf(text, sizeof text, "integer %" PRId32, *i);
  } else if (std::holds_alternative<Null>(outcome)) {
    return "null value";
  } else if (std::holds_alternative<Slash>(outcome)) {
    return "slash";
  } else {
    std::snprintf(text, sizeof text, "failure %d", static_cast<int>(std::get<Failed>(outcome).number));
  }
  return text;
}

// A slash ends the input, so a second element is left alone without a record being
// taken; after a null value the second element needs a record, and there is none.
template <class Element>
Outcome read_one(const std::string& text) {
  MemoryRecords records({text});
  ElementInput input(records, records.first());
  Element element;
  if constexpr (std::is_same_v<Element, double>) {
    element = std::bit_cast<double>(kUntouchedBits);
  } else {
    element = kUntouchedInteger;
  }
  if (zx::Failure failure = input.read(element)) return Failed{failure};
  if constexpr (std::is_same_v<Element, double>) {
    if (bits(element) != kUntouchedBits) return bits(element);
  } else {
    if (element != kUntouchedInteger) return element;
  }
  Element second = element;
  const zx::Failure failure = input.read(second);
  if (failure == kNoFailure && records.taken() == 1) return Slash{};
  if (failure == kEndOfFile) return Null{};
  return Failed{failure};  // neither: shows up as a mismatch
}

struct RealRow {
  std::string text;
  Outcome expected;
};

std::uint64_t real_bits(double value) { return bits(value); }

constexpr std::uint64_t kNegativeNan = 0xFFF8000000000000;
constexpr std::uint64_t kPositiveNan = 0x7FF8000000000000;
constexpr std::uint64_t kPositiveInfinity = 0x7FF0000000000000;
constexpr std::uint64_t kNegativeInfinity = 0xFFF0000000000000;
constexpr std::uint64_t kNegativeZero = 0x8000000000000000;
constexpr std::uint64_t kLargestFinite = 0x7FEFFFFFFFFFFFFF;
constexpr std::uint64_t kSmallestSubnormal = 0x0000000000000001;

const Failed kSyntax{kSyntaxError};
const Failed kConversion{kConversionError};

TEST(ValueFormsForRealElements, GiveTheExactBitsNullSlashOrFailure) {
  const RealRow rows[] = {
      // integers, with sign and leading zeros
      {"12", real_bits(12.0)}, {"+12", real_bits(12.0)}, {"-12", real_bits(-12.0)},
      {"0012", real_bits(12.0)},
      // mantissa forms
      {"1.5", real_bits(1.5)}, {"1.", real_bits(1.0)}, {".5", real_bits(0.5)},
      {"-.5", real_bits(-0.5)}, {"5.", real_bits(5.0)},
      // exponent forms: E, D, Q in either case, the letter alone, the sign alone
      {"1500", real_bits(1500.0)}, {"1500.0", real_bits(1500.0)}, {"1.5E3", real_bits(1500.0)},
      {"1.5e+3", real_bits(1500.0)}, {"1.5e+03", real_bits(1500.0)}, {"1.5D3", real_bits(1500.0)},
      {"1.5Q3", real_bits(1500.0)}, {"15E2", real_bits(1500.0)}, {"1.5+3", real_bits(1500.0)},
      {"1.5q-3", real_bits(0.0015)}, {"1.5-3", real_bits(0.0015)}, {"1.5E", real_bits(1.5)},
      {"5E", real_bits(5.0)}, {"1d-2", real_bits(0.01)}, {"1-2", real_bits(0.01)},
      {"1+2", real_bits(100.0)}, {"1E0000000000000000000000005", real_bits(1e5)},
      // rounding
      {"0.1", std::uint64_t{0x3FB999999999999A}},
      {"9007199254740993", real_bits(9007199254740992.0)},
      {"9007199254740995", real_bits(9007199254740996.0)},
      // the ends of the range
      {"1.7976931348623158E308", kLargestFinite},
      {"1.7976931348623159E308", kConversion},
      {"1E309", kConversion},
      {"1E99999999999999999999999", kConversion},
      {"4.9E-324", kSmallestSubnormal},
      {"2.5E-324", kSmallestSubnormal},
      {"2.4E-324", real_bits(0.0)},
      {"-2.4E-324", kNegativeZero},
      {"1E-400", real_bits(0.0)},
      {"-1E-99999999999999999999999", kNegativeZero},
      {"2.2250738585072011E-308", std::uint64_t{0x000FFFFFFFFFFFFF}},  // largest subnormal
      // more than 38 digits: the first 38 lie just below the overflow threshold or half
      // the smallest subnormal, the whole text above; the first 38 decide
      {"1.79769313486231580793728971405303415079999E308", kLargestFinite},
      {"1.7976931348623158079372897140530341508E308", kConversion},
      {"2.47032822920623272088284396434110686182999E-324", real_bits(0.0)},
      {"-2.47032822920623272088284396434110686182999E-324", kNegativeZero},
      {"2.4703282292062327208828439643411068619E-324", kSmallestSubnormal},
      // an exact tie with 16 digits, broken only by a nonzero digit after the 38th
      {"9007199254740993.0000000000000000000000", real_bits(9007199254740992.0)},
      {"9007199254740993.00000000000000000000001", real_bits(9007199254740994.0)},
      {"-9007199254740993000000000000000000000001E-24", real_bits(-9007199254740994.0)},
      // zeros keep the sign of the text
      {"-0.0", kNegativeZero}, {"-0", kNegativeZero}, {"0E999999999999999999", real_bits(0.0)},
      {".-3", real_bits(0.0)}, {".+3", real_bits(0.0)},
      // special words
      {"INF", kPositiveInfinity}, {"inf", kPositiveInfinity}, {"+Infinity", kPositiveInfinity},
      {"-INFINITY", kNegativeInfinity}, {"NAN", kNegativeNan}, {"nan()", kNegativeNan},
      {"NaN(x_1)", kNegativeNan},
      {"nan(azAZ_09)", kNegativeNan}, {"-nan", kNegativeNan}, {"+NAN", kPositiveNan},
      {"INFIN", kConversion}, {"INFX", kConversion}, {"NAN(", kConversion},
      {"I", kConversion}, {"IN", kConversion}, {"INFINITE", kConversion},
      {"NANX", kConversion}, {"NAN(a-b)", kConversion}, {"n", kConversion},
      {"No", kConversion}, {"-Inf'", kConversion},
      // conversion failures after the syntax has passed
      {"1E2.5", kConversion}, {"1-2-3", kConversion}, {"1-.3", kConversion},
      {"5E5-3", kConversion},
      // syntax failures
      {"+", kSyntax}, {"-", kSyntax}, {".", kSyntax}, {"E5", kSyntax}, {"-E5", kSyntax},
      {"5-E5", kSyntax}, {"5E+", kSyntax}, {"5-", kSyntax}, {"--5", kSyntax},
      {"+-5", kSyntax}, {"+.+3", kSyntax}, {"1E+-3", kSyntax}, {"1.2.3", kSyntax},
      {"1E2E3", kSyntax}, {"5x", kSyntax}, {"5;", kSyntax}, {"5:", kSyntax}, {"*5", kSyntax},
      {"1.5'a'", kSyntax}, {"1.5\"a\"", kSyntax}, {"5N", kSyntax}, {"+5I", kSyntax},
      {"5(", kSyntax}, {"1.5\r", kSyntax}, {"1.5\r 2", kSyntax}, {"5\x1a", kSyntax},
      {std::string("5\0", 2), kSyntax}, {std::string("\0", 1), kSyntax},
      {"5\xE9", kSyntax}, {".E5", kSyntax}, {")", kSyntax},
      // logical and character constants
      {"T", kConversion}, {"F", kConversion}, {"t", kConversion}, {".T", kConversion},
      {".TRUE.", kConversion}, {".false.", kConversion}, {".f", kConversion},
      {"'x'", kConversion}, {"'text with blanks'", kConversion},
      {"\"a quoted text\"", kConversion}, {"'it''s'", kConversion},
      // separators and the slash
      {",", Null{}}, {"  ,", Null{}}, {"/", Slash{}}, {" / junk ) (", Slash{}},
      // blanks before the value, a carriage return among them
      {" \t\r 7", real_bits(7.0)},
  };
  for (const RealRow& row : rows) {
    EXPECT_EQ(describe(read_one<double>(row.text)), describe(row.expected))
        << "text \"" << row.text << "\"";
  }
}

TEST(ValueFormsForIntegerElements, GiveTheExactValueNullSlashOrFailure) {
  const RealRow rows[] = {
      {"12", 12}, {"+12", 12}, {"-12", -12}, {"0012", 12}, {"007", 7},
      {"000000000000000000000000000000000000000042", 42},
      {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"+0002147483647", INT32_MAX},
      {"2147483648", kConversion}, {"-2147483649", kConversion},
      {"99999999999999999999999999", kConversion},
      // real forms are cut toward zero
      {"1.5", 1}, {"1.", 1}, {".5", 0}, {"-.5", 0}, {"2.9", 2}, {"-2.9", -2},
      {"1E3", 1000}, {"1.5E3", 1500}, {"1.5e+3", 1500}, {"1.5D3", 1500}, {"1.5q-3", 0},
      {"1.5+3", 1500}, {"1.5E", 1}, {"1.5E-1", 0}, {"2147483647.9", INT32_MAX},
      {"-2147483648.9", INT32_MIN}, {"2147483648.0", kConversion}, {"3E9", kConversion},
      {"-3E9", kConversion}, {"1E999", kConversion}, {".-3", 0},
      // a sign after the digits of an integer-form value
      {"1-2", kConversion}, {"1+2", kConversion},
      // special words never make an integer
      {"INF", kConversion}, {"NAN", kConversion}, {"-inf", kConversion},
      {"NAN(x)", kConversion}, {"Infinity", kConversion}, {"nonsense", kConversion},
      // syntax
      {"5-", kSyntax}, {"5E+", kSyntax}, {"--5", kSyntax}, {"+-5", kSyntax},
      {"1.2.3", kSyntax}, {"1E2E3", kSyntax}, {"E5", kSyntax}, {".", kSyntax},
      {"5x", kSyntax}, {"5;", kSyntax}, {"*7", kSyntax}, {"7\r", kSyntax}, {")", kSyntax},
      {"T", kConversion}, {".TRUE.", kConversion}, {".f", kConversion},
      {"'text'", kConversion},
      {",", Null{}}, {"/", Slash{}},
  };
  for (const RealRow& row : rows) {
    EXPECT_EQ(describe(read_one<std::int32_t>(row.text)), describe(row.expected))
        << "text \"" << row.text << "\"";
  }
}

// One read operation over `records` into `count` elements, the way the reader runs it.
template <class Element>
struct Operation {
  std::vector<Element> elements;
  zx::Failure failure = kNoFailure;
  std::size_t records_taken = 0;
};

template <class Element>
Operation<Element> run(std::vector<std::string> records, std::size_t count,
                       Element untouched, zx::Failure failure_at_end = kEndOfFile) {
  MemoryRecords source(std::move(records), failure_at_end);
  Operation<Element> operation;
  operation.elements.assign(count, untouched);
  ElementInput input(source, source.first());
  for (Element& element : operation.elements) {
    if ((operation.failure = input.read(element)) != kNoFailure) break;
  }
  operation.records_taken = source.taken();
  return operation;
}

// The records of a table row, cut short, for a failure message.
std::string describe_records(const std::vector<std::string>& records) {
  std::string text = "records:";
  for (const std::string& record : records) text += " [" + record.substr(0, 40) + "]";
  return text;
}

constexpr double kU = -99.0;  // an element's value before the read operation
constexpr std::int32_t kUI = -99;

struct RealOperationRow {
  std::vector<std::string> records;
  std::size_t count;
  std::vector<double> expected;
  zx::Failure failure;
  std::size_t records_taken;
};

TEST(ReadOperationOfRealElements, FollowsTheSeparatorRepeatSlashAndPairRules) {
  const RealOperationRow rows[] = {
      // blanks alone, commas with blanks, and record ends separate values
      {{"1 2\t3"}, 3, {1, 2, 3}, kNoFailure, 1},
      {{"1 , 2"}, 2, {1, 2}, kNoFailure, 1},
      {{"1 000"}, 2, {1, 0}, kNoFailure, 1},
      {{"1.5 E3"}, 2, {1.5, kU}, kSyntaxError, 1},
      {{"", "  \t\r ", "1", "", "2"}, 2, {1, 2}, kNoFailure, 5},
      {{"1 \r", "2"}, 2, {1, 2}, kNoFailure, 2},
      // null values
      {{",5"}, 2, {kU, 5}, kNoFailure, 1},
      {{"1,,2"}, 3, {1, kU, 2}, kNoFailure, 1},
      {{"1, ,2"}, 3, {1, kU, 2}, kNoFailure, 1},
      {{"1,", ",2"}, 3, {1, kU, 2}, kNoFailure, 2},
      {{"1,", "", "   ", ",2"}, 3, {1, kU, 2}, kNoFailure, 4},
      {{"1", ",2"}, 2, {1, 2}, kNoFailure, 2},
      {{"1,2,"}, 2, {1, 2}, kNoFailure, 1},
      {{",,,"}, 3, {kU, kU, kU}, kNoFailure, 1},
      // repeat forms
      {{"3*2.5 7"}, 4, {2.5, 2.5, 2.5, 7}, kNoFailure, 1},
      {{"3* 7"}, 4, {kU, kU, kU, 7}, kNoFailure, 1},
      {{"3*", "7"}, 4, {kU, kU, kU, 7}, kNoFailure, 2},
      {{"3*,7"}, 4, {kU, kU, kU, 7}, kNoFailure, 1},
      {{"3*,,7"}, 5, {kU, kU, kU, kU, 7}, kNoFailure, 1},
      {{"3* ,7"}, 4, {kU, kU, kU, 7}, kNoFailure, 1},
      {{"0*7 8"}, 2, {7, 8}, kNoFailure, 1},
      {{"-2*7 8"}, 2, {7, 8}, kNoFailure, 1},
      {{"2*-INF"}, 2, {-HUGE_VAL, -HUGE_VAL}, kNoFailure, 1},
      {{"2.0*7"}, 1, {kU}, kConversionError, 1},
      {{"1E1*7"}, 1, {kU}, kConversionError, 1},
      {{"99999999999*7"}, 1, {kU}, kConversionError, 1},
      {{"3 *7"}, 2, {3, kU}, kSyntaxError, 1},
      {{"5-*7"}, 1, {kU}, kSyntaxError, 1},
      {{"2*3*4"}, 1, {kU}, kSyntaxError, 1},
      {{"2*T"}, 1, {kU}, kConversionError, 1},
      {{"2*\r7"}, 1, {kU}, kSyntaxError, 1},
      {{"2*1E999"}, 1, {kU}, kConversionError, 1},
      {{"2*/ 9"}, 2, {kU, kU}, kNoFailure, 1},
      {{"3*1.5/"}, 4, {1.5, 1.5, 1.5, kU}, kNoFailure, 1},
      {{"2*(1,2)"}, 1, {kU}, kSyntaxError, 1},
      // the slash ends the input; the text after it is never examined
      {{"1 2 / ))x 'open"}, 4, {1, 2, kU, kU}, kNoFailure, 1},
      {{"1 2", "  /"}, 4, {1, 2, kU, kU}, kNoFailure, 2},
      {{"1,/"}, 3, {1, kU, kU}, kNoFailure, 1},
      // nothing after the last value used is examined, nothing is read ahead
      {{"1 2 ) junk 'open", "never taken"}, 2, {1, 2}, kNoFailure, 1},
      {{"5*1", "never taken"}, 2, {1, 1}, kNoFailure, 1},
      // a special word ends at a blank, comma, slash or right parenthesis; a NAN runs on
      // through its parenthesized group, an INF stops before a left parenthesis
      {{"NAN(x)y"}, 2, {std::bit_cast<double>(kNegativeNan), kU}, kSyntaxError, 1},
      {{"INF(1.0, 2.0)"}, 2, {HUGE_VAL, 1.0}, kNoFailure, 1},
      {{"-NAN(a b)"}, 1, {kU}, kConversionError, 1},
      // pairs: the element takes the real part
      {{"(1.0, 2.0) 3"}, 2, {1, 3}, kNoFailure, 1},
      {{"(1.0,2.0),3"}, 2, {1, 3}, kNoFailure, 1},
      {{"(", "1.0", ",", "", "2.0", ")", "3"}, 2, {1, 3}, kNoFailure, 7},
      {{"( , 1.0 , 2.0 )"}, 1, {1}, kNoFailure, 1},
      {{"(-2.5, +3)"}, 1, {-2.5}, kNoFailure, 1},
      {{"(1.0, 2.5)"}, 1, {1}, kNoFailure, 1},
      {{"(1.0, 25E5)"}, 1, {1}, kNoFailure, 1},
      {{"(1.0, 2.50e05)"}, 1, {1}, kNoFailure, 1},
      {{"(1.0, -INF)"}, 1, {1}, kNoFailure, 1},
      {{"(1.0,n)"}, 1, {1}, kNoFailure, 1},
      {{"(1.0, nan(q))"}, 1, {1}, kNoFailure, 1},
      {{"(NAN(x), INFINITY )"}, 1, {std::bit_cast<double>(kNegativeNan)}, kNoFailure, 1},
      {{"(1.0,.5)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0, 2E+1)"}, 1, {kU}, kSyntaxError, 1},
      // the imaginary part's period and exponent letter each need digits after them
      {{"(1.0,2.)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0,2E)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0, 2.E5)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0, 2.5d )"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0 2.0)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0, 2.0, 3.0)"}, 1, {kU}, kSyntaxError, 1},
      // a closed pair leaves no pair open: more pairs and repeat forms may follow it
      {{"(1.0, 2.0) (3.0, 4.0)"}, 2, {1, 3}, kNoFailure, 1},
      {{"(1.0,", "2.0)", "(3.0, 4.0)"}, 2, {1, 3}, kNoFailure, 3},
      {{"(1.0,2.0) 2*5.0"}, 3, {1, 5, 5}, kNoFailure, 1},
      {{"(1.0,2.0) 2* 7"}, 4, {1, kU, kU, 7}, kNoFailure, 1},
      {{"2*5.0 (1.0,2.0) 7"}, 4, {5, 5, 1, 7}, kNoFailure, 1},
      {{"(1.0,2.0),,3"}, 3, {1, kU, 3}, kNoFailure, 1},
      {{"(1.0,2.0) )"}, 2, {1, kU}, kSyntaxError, 1},
      {{"(1.0, 2.0x)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0, INFINITYX)"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0, NAN(x) )"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0, NAN(x", "))"}, 1, {kU}, kSyntaxError, 1},
      {{"(1.0,,2.0)"}, 1, {kU}, kSyntaxError, 1},
      {{"(,,1.0,2.0)"}, 1, {kU}, kSyntaxError, 1},
      {{"((1.0,2.0)"}, 1, {kU}, kSyntaxError, 1},
      {{"(/)"}, 1, {kU}, kSyntaxError, 1},
      {{"(2*1.0, 2.0)"}, 1, {kU}, kSyntaxError, 1},
      {{"(T, 1)"}, 1, {kU}, kConversionError, 1},
      {{"(1E999, 1)"}, 1, {kU}, kConversionError, 1},
      {{"(1.0, 2.0"}, 1, {kU}, kEndOfFile, 1},
      {{"1 )"}, 2, {1, kU}, kSyntaxError, 1},
      // character constants may span records and hold at most 2049 characters
      {{"'abc", "def'"}, 1, {kU}, kConversionError, 2},
      {{"'ab'", "'cd'"}, 1, {kU}, kConversionError, 1},
      {{"'abc"}, 1, {kU}, kSyntaxError, 1},
      {{"1 'abc", ""}, 2, {1, kU}, kSyntaxError, 2},
      {{"'" + std::string(2049, 'x') + "'"}, 1, {kU}, kConversionError, 1},
      {{"'" + std::string(2050, 'x') + "'"}, 1, {kU}, kSyntaxError, 1},
      {{"'" + std::string(2000, 'x'), std::string(49, 'x') + "'"}, 1, {kU}, kConversionError, 2},
      {{"'" + std::string(2000, 'x'), std::string(50, 'x') + "'"}, 1, {kU}, kSyntaxError, 2},
      {{"\"" + std::string(1000, 'x') + "\"\"" + std::string(1048, 'x') + "\""}, 1, {kU},
       kConversionError, 1},
      {{"\"" + std::string(1000, 'x') + "\"\"" + std::string(1049, 'x') + "\""}, 1, {kU},
       kSyntaxError, 1},
      // the end of the records while a value is sought
      {{"1", "  "}, 2, {1, kU}, kEndOfFile, 2},
  };
  for (const RealOperationRow& row : rows) {
    const auto operation = run<double>(row.records, row.count, kU);
    const std::string where = describe_records(row.records);
    EXPECT_EQ(operation.failure, row.failure) << where;
    EXPECT_EQ(operation.records_taken, row.records_taken) << where;
    ASSERT_EQ(operation.elements.size(), row.expected.size()) << where;
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
      EXPECT_EQ(bits(operation.elements[i]), bits(row.expected[i])) << where << " element " << i;
    }
  }
}

TEST(ReadOperationOfIntegerElements, PassesTheLeftParenthesisOfAPair) {
  struct Row {
    std::vector<std::string> records;
    std::size_t count;
    std::vector<std::int32_t> expected;
    zx::Failure failure;
  };
  const Row rows[] = {
      {{"(1, 2)"}, 2, {1, 2}, kNoFailure},
      {{"(1, 2)"}, 3, {1, 2, kUI}, kSyntaxError},
      {{"(", "1", "2"}, 2, {1, 2}, kNoFailure},
      {{"(,1,,2"}, 3, {1, kUI, 2}, kNoFailure},
      {{"(1, (2"}, 2, {1, kUI}, kSyntaxError},
      // the pair stays open for the rest of the operation, over values and records
      {{"(1 2 3 (4"}, 4, {1, 2, 3, kUI}, kSyntaxError},
      {{"(1", "2", "(3"}, 3, {1, 2, kUI}, kSyntaxError},
      {{"(2*3"}, 1, {kUI}, kSyntaxError},
      {{"(1", "2*3"}, 2, {1, kUI}, kSyntaxError},
      // a repeat form before the pair still hands out its copies
      {{"2*5 (1, 2"}, 4, {5, 5, 1, 2}, kNoFailure},
      {{"2*5 (1, 2)"}, 5, {5, 5, 1, 2, kUI}, kSyntaxError},
      {{"4*3 8"}, 5, {3, 3, 3, 3, 8}, kNoFailure},
      {{"2*1.9 2*-7.5"}, 4, {1, 1, -7, -7}, kNoFailure},
      {{"1 2 / 3"}, 3, {1, 2, kUI}, kNoFailure},
  };
  for (const Row& row : rows) {
    const auto operation = run<std::int32_t>(row.records, row.count, kUI);
    EXPECT_EQ(operation.failure, row.failure) << describe_records(row.records);
    EXPECT_EQ(operation.elements, row.expected) << describe_records(row.records);
  }
}

TEST(ReadOperation, CarriesARepeatCountIntoTheNextItem) {
  MemoryRecords records({"3*4 5"});
  ElementInput input(records, records.first());
  double first[2] = {kU, kU};
  double second[2] = {kU, kU};
  for (double& element : first) ASSERT_EQ(input.read(element), kNoFailure);
  for (double& element : second) ASSERT_EQ(input.read(element), kNoFailure);
  EXPECT_EQ(first[0], 4);
  EXPECT_EQ(first[1], 4);
  EXPECT_EQ(second[0], 4);
  EXPECT_EQ(second[1], 5);
}

TEST(ReadOperation, DropsARepeatCountLeftAtItsEnd) {
  MemoryRecords records({"5*1", "2"});
  double a[2] = {kU, kU};
  {
    ElementInput input(records, records.first());
    for (double& element : a) ASSERT_EQ(input.read(element), kNoFailure);
  }
  EXPECT_EQ(records.taken(), 1u);
  // The next read operation starts afresh on the next record.
  double b = kU;
  ElementInput next(records, records.first());
  ASSERT_EQ(next.read(b), kNoFailure);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(b, 2);
}

TEST(ReadOperation, HandsOnTheFailureOfTakingARecord) {
  for (zx::Failure failure : {kEndOfFile, kReadError, kBufferOutOfMemory}) {
    EXPECT_EQ(run<double>({"1"}, 2, kU, failure).failure, failure);
    EXPECT_EQ(run<std::int32_t>({" "}, 1, kUI, failure).failure, failure);
    // Inside a character constant any failure to take a record is a syntax failure.
    EXPECT_EQ(run<double>({"'open"}, 1, kU, failure).failure, kSyntaxError);
  }
}

TEST(ReadOperation, StaysFailedAfterAFailure) {
  MemoryRecords records({"5x 1"});
  ElementInput input(records, records.first());
  double element = kU;
  EXPECT_EQ(input.read(element), kSyntaxError);
  EXPECT_EQ(input.read(element), kSyntaxError);
  EXPECT_EQ(element, kU);
}

TEST(ReadOperation, ReadsValuesOfAMillionDigits) {
  const std::string zeros(1'000'000, '0');
  // 5 x 10^-1000001 lies far below the range, 10^1000000 far above it.
  const auto reals = run<double>({"0." + zeros + "5 1" + zeros}, 2, kU);
  EXPECT_EQ(reals.failure, kConversionError);
  EXPECT_EQ(bits(reals.elements[0]), bits(0.0));
  const auto integers = run<std::int32_t>({"  -" + zeros + "42 +" + zeros + "7"}, 2, kUI);
  EXPECT_EQ(integers.failure, kNoFailure);
  EXPECT_EQ(integers.elements, (std::vector<std::int32_t>{-42, 7}));
}

}  // namespace
}  // namespace zx_test
