#pragma once

#include <cstdint>
#include <string_view>

#include "failures.h"

namespace zx {

// Text of one value to a double: kNoFailure or kConversionError.
Failure convert_real(std::string_view text, double& value);
// Text of one integer-form value to a 32-bit integer: kNoFailure or kConversionError.
Failure convert_integer(std::string_view text, std::int32_t& value);

}  // namespace zx
