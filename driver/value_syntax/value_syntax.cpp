#include "value_syntax.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "failures.h"
#include "number_conversion.h"
#include "value_characters.h"

namespace zx {
namespace {

// Longest content of a delimited character constant.
constexpr std::size_t kMaxCharacterConstant = 2049;

// A number token with neither a period nor an exponent letter.
bool has_integer_form(std::string_view number) {
  return number.find_first_of(kRealFormCharacters) == std::string_view::npos;
}

// A plain decimal integer, an optional minus sign and at most ten digits, that ends
// where a number token ends: the common form of row pointers and column numbers.
// Returns the position after it with its value, or 0 when the text needs the full scan.
std::size_t plain_integer_end(std::string_view record, std::size_t position, std::int32_t& value) {
  const char* const data = record.data();
  std::size_t i = position;
  const bool negative = data[i] == '-';
  if (negative) ++i;
  const std::size_t digits_start = i;
  std::uint64_t magnitude = 0;
  while (i < record.size() && i - digits_start < 10 && is_digit(data[i]))
    magnitude = magnitude * 10 + static_cast<unsigned>(data[i++] - '0');
  if (i == digits_start || (i < record.size() && !ends_value_token(data[i]))) return 0;
  if (magnitude > 2147483647u + (negative ? 1u : 0u)) return 0;
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude));
  return i;
}

// A real-form value for an integer element: cut toward zero, then checked for range.
Failure real_to_integer(double real, std::int32_t& value) {
  const double whole = std::trunc(real);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return kConversionError;
  value = static_cast<std::int32_t>(whole);
  return kNoFailure;
}

}  // namespace

ElementInput::ElementInput(RecordSource& records, std::string_view first_record)
    : records_(records), record_(first_record) {}

Failure ElementInput::read(double& element) { return read_element(element); }

Failure ElementInput::read(std::int32_t& element) { return read_element(element); }

// Most numbers are read in one pass by the correctly rounded conversion itself. When it
// stops where a token ends, the text that it took has the shape [sign] digits
// [. digits] [E [sign] digits] with a digit in the mantissa, which keeps every rule of
// the syntax; within 38 characters it has at most 38 significant digits, so its
// reading is the rounding rule's result too. Anything else takes the general scan.
template <class Element>
bool ElementInput::scan_plain_number(std::size_t start) {
  constexpr bool kReal = std::is_same_v<Element, double>;
  const char* const first = record_.data() + start;
  const char* const end = record_.data() + record_.size();
  const char* number = first;
  if (*first == '+') {  // from_chars takes no plus sign, and would take "+-"
    ++number;
    if (number != end && *number == '-') return false;
  }
  Element value;
  const auto [stop, error] = std::from_chars(number, end, value);
  if (error == std::errc::invalid_argument || (stop != end && !ends_value_token(*stop))) {
    return false;
  }
  if constexpr (kReal) {
    // from_chars reads INF and NAN words too: those are special words.
    if (error == std::errc() && !std::isfinite(value)) return false;
  }
  kind_ = ValueKind::kNumber;
  text_ = std::string_view(first, static_cast<std::size_t>(stop - first));
  position_ = static_cast<std::size_t>(stop - record_.data());
  // Out of range, or longer: left to the full conversions, which fail or round then.
  converted_ = Converted::kNone;
  if (error == std::errc() && (!kReal || text_.size() <= 38)) {
    if constexpr (kReal) {
      converted_real_ = value;
      converted_ = Converted::kReal;
    } else {
      converted_integer_ = value;
      converted_ = Converted::kInteger;
    }
  }
  return true;
}

template <class Element>
Failure ElementInput::read_element(Element& element) {
  constexpr bool kReal = std::is_same_v<Element, double>;
  if (repeat_count_ == 0 && !slash_seen_ && failure_ == kNoFailure) {
    // Most values are plain numbers in the current record, converted as they are scanned.
    const char* const data = record_.data();
    std::size_t position = position_;
    while (position < record_.size() && is_blank(data[position])) ++position;
    if (position < record_.size()) {
      if constexpr (!kReal) {
        std::int32_t value;
        if (const std::size_t end = plain_integer_end(record_, position, value)) {
          position_ = end;
          seen_nonblank_ = true;
          last_was_comma_ = false;
          element = value;
          return kNoFailure;
        }
      }
      if (scan_plain_number<Element>(position)) {
        seen_nonblank_ = true;
        last_was_comma_ = false;
        if constexpr (kReal) {
          if (converted_ == Converted::kReal) {
            element = converted_real_;
            return kNoFailure;
          }
        } else if (converted_ == Converted::kInteger) {
          element = converted_integer_;
          return kNoFailure;
        }
        return failure_ = store(element);
      }
      position_ = position;  // the blanks are passed
    }
  }
  if (failure_ != kNoFailure) return failure_;
  if (slash_seen_) return kNoFailure;
  if (repeat_count_ > 0) {
    // The current value's text is still in the current record: handing out copies
    // takes no record.
    --repeat_count_;
  } else if (Failure failure = find_value(kReal)) {
    return failure_ = failure;
  }
  return failure_ = store(element);
}

Failure ElementInput::store(double& element) const {
  switch (kind_) {
    case ValueKind::kNumber:
      if (converted_ == Converted::kReal) {
        element = converted_real_;
        return kNoFailure;
      }
      [[fallthrough]];
    case ValueKind::kSpecialWord: {
      double value;
      if (Failure failure = convert_real(text_, value)) return failure;
      element = value;
      return kNoFailure;
    }
    case ValueKind::kPair:
      element = converted_real_;
      return kNoFailure;
    case ValueKind::kNull:
    case ValueKind::kSlash:
      return kNoFailure;
  }
  return kNoFailure;
}

Failure ElementInput::store(std::int32_t& element) const {
  std::int32_t value;
  switch (kind_) {
    case ValueKind::kNumber:
      if (converted_ == Converted::kInteger) {
        element = converted_integer_;
        return kNoFailure;
      }
      if (!has_integer_form(text_)) {
        double real;
        if (Failure failure = convert_real(text_, real)) return failure;
        if (Failure failure = real_to_integer(real, value)) return failure;
        element = value;
        return kNoFailure;
      }
      [[fallthrough]];
    case ValueKind::kSpecialWord:  // a special word has integer form
      if (Failure failure = convert_integer(text_, value)) return failure;
      element = value;
      return kNoFailure;
    case ValueKind::kPair:  // pairs of integer elements hand out their values one by one
    case ValueKind::kNull:
    case ValueKind::kSlash:
      return kNoFailure;
  }
  return kNoFailure;
}

Failure ElementInput::take_record() {
  position_ = 0;
  return records_.next_record(record_);
}

// Passes blanks, taking records until one holds a non-blank character.
Failure ElementInput::seek_nonblank() {
  for (;;) {
    while (position_ < record_.size() && is_blank(record_[position_])) ++position_;
    if (position_ < record_.size()) return kNoFailure;
    if (Failure failure = take_record()) return failure;
  }
}

Failure ElementInput::find_value(bool real_element) {
  kind_ = ValueKind::kNull;
  text_ = {};
  converted_ = Converted::kNone;
  for (;;) {
    if (Failure failure = seek_nonblank()) return failure;
    const char c = record_[position_];
    if (c == ',') {
      // A comma is a null value after another comma, or before any other character.
      const bool null_value = !seen_nonblank_ || last_was_comma_;
      ++position_;
      seen_nonblank_ = true;
      last_was_comma_ = true;
      if (null_value) return kNoFailure;
      continue;
    }
    seen_nonblank_ = true;
    last_was_comma_ = false;
    if (c == '(') {
      if (pair_open_) return kSyntaxError;
      if (real_element) return read_pair();
      // For an integer element the numbers inside go to successive elements.
      pair_open_ = true;
      ++position_;
      continue;
    }
    return scan_value(false, real_element);
  }
}

// The value that begins at the current position, which holds neither a blank nor a
// comma. `repeat_value` is set for the value c of a repeat form r*c.
Failure ElementInput::scan_value(bool repeat_value, bool real_element) {
  const char c = record_[position_];
  switch (c) {
    case '/':
      slash_seen_ = true;  // the slash ends the input and is not passed
      kind_ = ValueKind::kSlash;
      return kNoFailure;
    case ')':
      return kSyntaxError;
    case '(':  // a pair as the value of a repeat form
      return kSyntaxError;
    case '\'':
    case '"':
      return scan_character_constant();
    default:
      break;
  }
  if (is_logical_letter(c) ||
      (c == '.' && position_ + 1 < record_.size() && is_logical_letter(record_[position_ + 1]))) {
    return kConversionError;  // a logical constant never converts to a number
  }
  if (is_special_letter(c)) {
    scan_special_word(position_);
    return kNoFailure;
  }
  return scan_number_token(repeat_value, real_element);
}

Failure ElementInput::scan_number_token(bool repeat_value, bool real_element) {
  if (real_element ? scan_plain_number<double>(position_)
                   : scan_plain_number<std::int32_t>(position_)) {
    return kNoFailure;
  }
  const std::size_t start = position_;
  const char* const text = record_.data();
  const std::size_t size = record_.size();
  if (text[start] == '*') return kSyntaxError;

  bool any_digit = false;
  bool digit_since_sign = false;  // a digit since the start of the token or its latest sign
  bool sign_seen = false;
  bool period_seen = false;
  bool exponent_seen = false;
  bool asterisk = false;
  std::size_t i = start;
  for (; i < size; ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      any_digit = true;
      digit_since_sign = true;
    } else if (is_sign(c)) {
      if (sign_seen && !digit_since_sign) return kSyntaxError;
      sign_seen = true;
      digit_since_sign = false;
    } else if (c == '.') {
      if (period_seen) return kSyntaxError;
      period_seen = true;
    } else if (is_exponent_letter(c)) {
      if (exponent_seen || !digit_since_sign) return kSyntaxError;
      exponent_seen = true;
    } else if (is_special_letter(c)) {
      if (i != start + 1 || !is_sign(text[start])) return kSyntaxError;
      scan_special_word(start);
      return kNoFailure;
    } else if (ends_value_token(c)) {
      break;
    } else if (c == '*') {
      asterisk = true;
      break;
    } else {  // any other letter or punctuation, a control byte, a byte above 127
      return kSyntaxError;
    }
  }
  if (!any_digit || (sign_seen && !digit_since_sign)) return kSyntaxError;

  text_ = record_.substr(start, i - start);
  if (!asterisk) {
    kind_ = ValueKind::kNumber;
    position_ = i;
    return kNoFailure;
  }

  // Repeat form r*c or r*. Inside a pair, or as the value of another repeat form, it
  // is refused as a syntax failure.
  if (repeat_value || pair_open_) return kSyntaxError;
  std::int32_t count;
  if (Failure failure = convert_integer(text_, count)) return failure;
  position_ = i + 1;
  if (position_ == size || is_token_blank(record_[position_])) {
    if (position_ < size) ++position_;
    kind_ = ValueKind::kNull;
    text_ = {};
  } else if (record_[position_] == ',') {
    ++position_;
    last_was_comma_ = true;
    kind_ = ValueKind::kNull;
    text_ = {};
  } else if (Failure failure = scan_value(true, real_element)) {
    return failure;
  }
  // This element takes the first copy; a count of 0 or less stands for one value.
  repeat_count_ = count > 0 ? count - 1 : 0;
  return kNoFailure;
}

// A special word: everything up to a space, tab, comma, slash, right parenthesis or
// the record's end; a word that begins with I or i also ends before a left
// parenthesis, one that begins with N or n runs through the next right parenthesis.
void ElementInput::scan_special_word(std::size_t start) {
  const std::size_t size = record_.size();
  std::size_t i = start;
  if (is_sign(record_[i])) ++i;
  const bool infinity_word = begins_infinity_word(record_[i]);
  for (++i; i < size; ++i) {
    const char c = record_[i];
    if (ends_value_token(c)) break;
    if (c == '(') {
      if (infinity_word) break;
      const std::size_t close = record_.find(')', i + 1);
      i = close == std::string_view::npos ? size : close + 1;
      break;
    }
  }
  kind_ = ValueKind::kSpecialWord;
  text_ = record_.substr(start, i - start);
  position_ = i;
}

// A delimited character constant, passed to its closing delimiter over as many
// records as it takes. Its content is counted, not kept: it never converts.
Failure ElementInput::scan_character_constant() {
  const char delimiter = record_[position_++];
  std::size_t length = 0;
  for (;;) {
    if (position_ == record_.size()) {
      if (take_record() != kNoFailure) return kSyntaxError;  // cut off by the file's end
      continue;
    }
    const char* const rest = record_.data() + position_;
    const std::size_t rest_size = record_.size() - position_;
    const void* found = std::memchr(rest, delimiter, rest_size);
    const std::size_t run =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - rest) : rest_size;
    length += run;
    if (length > kMaxCharacterConstant) return kSyntaxError;
    position_ += run;
    if (!found) continue;
    ++position_;
    // Two delimiters in a row stand for one; a delimiter that ends the record closes
    // the constant, since nothing is read ahead.
    if (position_ < record_.size() && record_[position_] == delimiter) {
      ++position_;
      if (++length > kMaxCharacterConstant) return kSyntaxError;
      continue;
    }
    return kConversionError;
  }
}

// A pair for a real element: (real part, imaginary part). The element takes the real
// part; the imaginary part is checked for its shape and dropped.
Failure ElementInput::read_pair() {
  ++position_;
  pair_open_ = true;
  if (Failure failure = find_value(true)) return failure;
  if (kind_ != ValueKind::kNumber && kind_ != ValueKind::kSpecialWord) return kSyntaxError;
  // Converted now: the pair may go on in later records, and this text goes with its own.
  double real_part;
  if (Failure failure = store(real_part)) return failure;

  if (Failure failure = seek_nonblank()) return failure;
  if (record_[position_] != ',') return kSyntaxError;
  ++position_;
  if (Failure failure = seek_nonblank()) return failure;
  if (Failure failure = scan_imaginary_part()) return failure;

  pair_open_ = false;
  last_was_comma_ = false;
  kind_ = ValueKind::kPair;
  text_ = {};
  converted_real_ = real_part;
  return kNoFailure;
}

// The imaginary part of a pair and the pair's closing parenthesis, which it passes.
Failure ElementInput::scan_imaginary_part() {
  const std::size_t size = record_.size();
  std::size_t i = position_;
  if (is_sign(record_[i])) ++i;
  if (i < size && is_letter(record_[i])) {
    const std::size_t letters_start = i;
    while (i < size && is_letter(record_[i])) ++i;
    const std::string_view letters = record_.substr(letters_start, i - letters_start);
    const bool nan_word = begins_word_ignoring_case(letters, kNanWord);
    if (!nan_word && !begins_word_ignoring_case(letters, kInfinityWord)) return kSyntaxError;
    if (nan_word && i < size && record_[i] == '(') {
      // The group must close in this record, right before the pair's own parenthesis.
      const std::size_t close = record_.find(')', i + 1);
      if (close == std::string_view::npos || close + 1 >= size || record_[close + 1] != ')') {
        return kSyntaxError;
      }
      position_ = close + 2;
      return kNoFailure;
    }
  } else if (i < size && is_digit(record_[i])) {
    // Digits, then a period and an exponent letter, each only with digits after it.
    const auto digits_after = [this, size](std::size_t& at) {
      const std::size_t first = ++at;
      while (at < size && is_digit(record_[at])) ++at;
      return at > first;
    };
    while (i < size && is_digit(record_[i])) ++i;
    if (i < size && record_[i] == '.' && !digits_after(i)) return kSyntaxError;
    if (i < size && is_exponent_letter(record_[i]) && !digits_after(i)) return kSyntaxError;
  } else {
    return kSyntaxError;
  }
  if (i < size && !is_token_blank(record_[i]) && record_[i] != ')') {
    return kSyntaxError;
  }
  position_ = i;
  if (Failure failure = seek_nonblank()) return failure;
  if (record_[position_] != ')') return kSyntaxError;
  ++position_;
  return kNoFailure;
}

}  // namespace zx
