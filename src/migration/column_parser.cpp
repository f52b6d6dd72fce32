/*
 * Splits column words such as age:int into name, type and length, and turns lists of them into
 * columns. Each word is first stripped of outer commas and spaces, then matched against the
 * grammar, then its type is looked up in the catalogue. The caller's checks decide whether a word
 * outside the grammar stops the run or becomes a column without a type.
 */
#include "migration/column_parser.h"

#include <algorithm>

#include "base/console.h"
#include "base/text.h"
#include "datatypes/catalogue.h"

namespace kelvoran {
namespace {

bool isNameChar(char c) { return isAsciiAlnum(c) || c == '_' || c == '$'; }

// Length of the run of `accept` characters at the start of `text`.
template <class Pred>
std::size_t runLength(std::string_view text, Pred accept) {
  // When no character is refused the result is the whole size, which the callers use to tell that
  // a part reaches the end of the text.
  return static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), accept) -
                                  text.begin());
}

Error quotedError(std::string_view message, std::string_view word) {
  std::string error(message);
  error.append(" : \"").append(word).append("\".");
  return Error::loggedStatus(std::move(error));
}

}  // namespace

// Every part of the grammar is a run of one character class followed by a character outside
// it, so matching the longest runs decides the whole regular expression without backtracking.
std::optional<ColumnWord> matchColumnGrammar(std::string_view word) {
  const std::size_t nameLength = runLength(word, isNameChar);
  // The size test must come before word[nameLength], which would otherwise read past the end of a
  // word without a colon.
  if (nameLength < 2 || nameLength > 15 || nameLength == word.size() || word[nameLength] != ':') {
    return std::nullopt;
  }
  std::string_view rest = word.substr(nameLength + 1);
  const std::size_t letters = runLength(rest, isAsciiLetter);
  if (letters < 2 || letters > 15) return std::nullopt;
  const std::size_t digits = runLength(rest.substr(letters), isAsciiDigit);
  if (digits > 2) return std::nullopt;
  const std::size_t typeLength = letters + digits;
  std::string_view length = rest.substr(typeLength);
  if (!length.empty()) {
    // "(n)" or "(p,s)".
    if (length.front() != '(' || length.back() != ')' || length.size() < 3) return std::nullopt;
    // For "(10,2)" the inside is "10,2": first is 2, the comma stands at index 2, and the one
    // digit after it equals 4 - 2 - 1, so it is a pair. "(10,)" and "(,2)" are refused.
    const std::string_view inside = length.substr(1, length.size() - 2);
    const std::size_t first = runLength(inside, isAsciiDigit);
    const bool single = first == inside.size();
    const bool pair =
        first > 0 && first < inside.size() && inside[first] == ',' && first + 1 < inside.size() &&
        runLength(inside.substr(first + 1), isAsciiDigit) == inside.size() - first - 1;
    if (first == 0 || (!single && !pair)) return std::nullopt;
  }
  return ColumnWord{word.substr(0, nameLength), rest.substr(0, typeLength), length};
}

std::string_view trimCommasAndSpaces(std::string_view word) {
  const std::size_t first = word.find_first_not_of(", ");
  // Without this return, a word of nothing but commas and spaces would reach substr with npos.
  if (first == std::string_view::npos) return {};
  const std::size_t last = word.find_last_not_of(", ");
  return word.substr(first, last - first + 1);
}

Result<std::vector<Column>> fieldAndDataType(const std::vector<std::string>& words,
                                             const std::vector<std::string>& checks) {
  const bool strict = std::find(checks.begin(), checks.end(), kFieldNameCheck) != checks.end();
  std::vector<Column> columns;
  bool someTypeMissing = false;
  for (const std::string& typed : words) {
    const std::string_view word = trimCommasAndSpaces(typed);
    if (auto column = matchColumnGrammar(word)) {
      const std::string upperType = asciiUpper(column->type);
      // The catalogue is asked with the upper-case name, while the column keeps the type as typed.
      if (!isKnownDataType(upperType) || (column->length.find(',') != std::string_view::npos &&
                                          !takesPrecisionAndScale(upperType))) {
        return quotedError("May be wrong datatype provided", word);
      }
      columns.push_back(
          {std::string(column->name), std::string(column->type).append(column->length)});
      continue;
    }
    if (strict) return quotedError("Either fieldname or datatype provided is wrong", word);
    someTypeMissing = true;
    columns.push_back({std::string(word), {}});
  }
  // Logged once after the loop, however many words lacked a type.
  if (someTypeMissing) {
    logLine(statusLine(Tag::Info, "Down Migration might not work due to less data"));
  }
  return columns;
}

}  // namespace kelvoran
