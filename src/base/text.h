// Text helpers every layer shares: ASCII letter case, UTF-8 decoding and the quoted form in which
// outside text is shown on the terminal. One of each, so every caller agrees on the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

// ASCII classes, not the locale's: what the servers and our file formats take for letters and
// digits does not change with the user's locale.
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII letters only; every other byte (UTF-8 sequences included) stays as it is, whatever the
// locale says.
constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char asciiLower(char c);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// One step through UTF-8 text: the code point at `pos` and its length in bytes. A byte that does
// not start a well-formed sequence (overlong forms, surrogates, stray or missing continuation
// bytes, values above U+10FFFF) comes back alone as kInvalidByte.
inline constexpr char32_t kInvalidByte = 0xFFFFFFFF;

struct Utf8Step {
  char32_t codePoint;
  std::size_t length;
};

Utf8Step nextUtf8(std::string_view text, std::size_t pos);

// Whether the byte continues a UTF-8 sequence (10xxxxxx) rather than starting a character.
constexpr bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The parts in order with `separator` between them, inside `open` and `close`: ("(", ")") gives
// "(a, b)".
std::string joinText(const std::vector<std::string>& parts, std::string_view separator = ", ",
                     std::string_view open = "", std::string_view close = "");

// The count and the noun, plural unless the count is 1: "1 migration", "3 migrations".
std::string counted(std::size_t count, std::string_view noun);

// Double-quoted with backslash escapes for quotes, backslashes, control characters, invisible
// code points and bytes that are not UTF-8, so the text shown is the text there is.
std::string quoteText(std::string_view text);

}  // namespace kelvoran
