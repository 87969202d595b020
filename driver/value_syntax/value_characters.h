#pragma once

#include <cstddef>
#include <string_view>

// Character classes and word matching shared by the value scanner and the number
// conversions: each class is spelled out here once, so that the scan and the
// conversions cannot disagree about what a character is.
namespace zx {

constexpr bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr bool is_sign(char c) { return c == '+' || c == '-'; }

// A period or an exponent letter gives a number token real form; without them it has
// integer form. E, D and Q, in either case, introduce an exponent.
inline constexpr std::string_view kRealFormCharacters = ".EeDdQq";
inline constexpr std::string_view kExponentLetters = kRealFormCharacters.substr(1);

constexpr bool is_exponent_letter(char c) {
  return kExponentLetters.find(c) != std::string_view::npos;
}
static_assert(is_exponent_letter('q') && !is_exponent_letter('.') && !is_exponent_letter('\0'));

// The blanks that end a number token. A carriage return right after a number is part
// of the token (and makes it fail), so it is not among them.
constexpr bool is_token_blank(char c) { return c == ' ' || c == '\t'; }

// Where a value is sought, a carriage return is passed like a space or a tab.
constexpr bool is_blank(char c) { return is_token_blank(c) || c == '\r'; }

// A number token, a special word and a logical constant end at these, and at the end
// of their record.
constexpr bool ends_value_token(char c) {
  return is_token_blank(c) || c == ',' || c == '/' || c == ')';
}

// The letters that begin a logical constant: T and F in either case.
constexpr bool is_logical_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }

// The special words: infinity as INF or INFINITY, and NAN, all in either case.
inline constexpr std::string_view kInfinityWord = "INFINITY";
inline constexpr std::string_view kShortInfinityWord = "INF";
inline constexpr std::string_view kNanWord = "NAN";

constexpr char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool begins_infinity_word(char c) { return to_upper(c) == kInfinityWord.front(); }
constexpr bool begins_nan_word(char c) { return to_upper(c) == kNanWord.front(); }
// I and N, in either case, begin a special word.
constexpr bool is_special_letter(char c) { return begins_infinity_word(c) || begins_nan_word(c); }

// What a NAN's parenthesized group may hold.
constexpr bool is_nan_group_character(char c) { return is_digit(c) || is_letter(c) || c == '_'; }

// `text` is `upper_word` with its letters in either case.
constexpr bool equals_ignoring_case(std::string_view text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_upper(text[i]) != upper_word[i]) return false;
  }
  return true;
}

// `letters` is nonempty and begins `upper_word`, in either case: "INF" and "i" begin
// INFINITY, "INFX" does not.
constexpr bool begins_word_ignoring_case(std::string_view letters, std::string_view upper_word) {
  return !letters.empty() && letters.size() <= upper_word.size() &&
         equals_ignoring_case(letters, upper_word.substr(0, letters.size()));
}

}  // namespace zx
