// Shared machinery of the JSON and XML codecs: every record is walked through its fields()
// list, and a field is one of three shapes (text, list of records or texts, record).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvoran::codec {

template <class T>
struct ListTraits : std::false_type {};
template <class T>
struct ListTraits<std::vector<T>> : std::true_type {
  using Item = T;
};

template <class T>
inline constexpr bool kIsText = std::is_same_v<std::remove_cvref_t<T>, std::string>;
template <class T>
inline constexpr bool kIsList = ListTraits<std::remove_cvref_t<T>>::value;
template <class T>
inline constexpr bool kIsRecord = !kIsText<T> && !kIsList<T>;
// A list of texts ("checkIgnore") rather than of records.
template <class T>
inline constexpr bool kIsTextList =
    std::is_same_v<std::remove_cvref_t<T>, std::vector<std::string>>;

// Both formats leave out empty text and empty lists; record-valued fields are always written.
template <class T>
bool omitted(const T& value) {
  if constexpr (kIsRecord<T>) {
    return false;
  } else {
    return value.empty();
  }
}

// One step through UTF-8 text: the code point at `pos` and its length in bytes. Bytes that do
// not start a well-formed sequence (overlong forms, surrogates, stray or missing continuation
// bytes, values above U+10FFFF) come back one at a time as kInvalidByte.
inline constexpr char32_t kInvalidByte = 0xFFFFFFFF;

struct Utf8Step {
  char32_t codePoint;
  std::size_t length;
};

inline Utf8Step nextUtf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kInvalidByte, 1};
  }
  if (pos + length > text.size()) return {kInvalidByte, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {kInvalidByte, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// Line and column (both from 1, column in bytes) of a byte offset, for decoder messages.
inline std::string describePosition(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line, column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace kelvoran::codec
