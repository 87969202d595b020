#pragma once

#include <cstdint>
#include <string_view>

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
  int read(double& element);
  int read(std::int32_t& element);

  // (private scan state: defined by the implementation)
};

// Text of one value to a double: kNoFailure or kConversionError.
int convert_real(std::string_view text, double& value);
// Text of one integer-form value to a 32-bit integer: kNoFailure or kConversionError.
int convert_integer(std::string_view text, std::int32_t& value);

}  // namespace zx
