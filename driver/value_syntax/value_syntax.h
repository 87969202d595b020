#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "failures.h"
#include "record_source.h"

namespace zx {

// Element input of one read operation: finds each element's value in the records,
// passes separators, and handles null values, repeat counts, slashes and pairs.
// One object per read operation, created on the record that the operation took
// first; its scan state never passes to the next read operation.
class ElementInput {
 public:
  ElementInput(RecordSource& records, std::string_view first_record);

  // Gives `element` its next value, or leaves it as it was (a null value, or after
  // a slash). Returns kNoFailure, or the failure number that ends the operation.
  Failure read(double& element);
  Failure read(std::int32_t& element);

 private:
  // What the value found last stands for. Logical and character constants never
  // convert, so they end the read operation as soon as they are found.
  enum class ValueKind : std::uint8_t { kNull, kNumber, kSpecialWord, kSlash, kPair };

  template <class Element>
  Failure read_element(Element& element);
  Failure store(double& element) const;
  Failure store(std::int32_t& element) const;

  Failure take_record();
  Failure seek_nonblank();
  Failure find_value(bool real_element);
  Failure scan_value(bool repeat_value, bool real_element);
  Failure scan_number_token(bool repeat_value, bool real_element);
  template <class Element>
  bool scan_plain_number(std::size_t start);
  void scan_special_word(std::size_t start);
  Failure scan_character_constant();
  Failure read_pair();
  Failure scan_imaginary_part();

  RecordSource& records_;
  std::string_view record_;  // the current record, valid until the next record is taken
  std::size_t position_ = 0;

  // Value scan state of the read operation.
  std::int32_t repeat_count_ = 0;   // copies of the current value still to hand out
  ValueKind kind_ = ValueKind::kNull;
  std::string_view text_;           // the current value's text, inside record_
  // The current number already converted while it was scanned, for the element type
  // that it was scanned for; a pair's real part, converted before its record goes.
  enum class Converted : std::uint8_t { kNone, kReal, kInteger };
  Converted converted_ = Converted::kNone;
  double converted_real_ = 0.0;
  std::int32_t converted_integer_ = 0;
  bool pair_open_ = false;
  bool seen_nonblank_ = false;      // any non-blank character met in this operation
  bool last_was_comma_ = false;     // the nearest non-blank character passed was a comma
  bool slash_seen_ = false;
  Failure failure_ = kNoFailure;
};

}  // namespace zx
