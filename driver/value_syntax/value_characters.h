#pragma once

// Character classes shared by the value scanner and the number conversions.
namespace zx {

constexpr bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// E, D and Q, in either case, introduce an exponent.
constexpr bool is_exponent_letter(char c) {
  switch (c) {
    case 'E': case 'e': case 'D': case 'd': case 'Q': case 'q':
      return true;
    default:
      return false;
  }
}

}  // namespace zx
