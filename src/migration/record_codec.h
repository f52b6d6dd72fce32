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
struct ListTraits<std::vector<T>> : std::true_type {};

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
