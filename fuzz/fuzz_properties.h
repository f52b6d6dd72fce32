// What must hold for every input to the decoders, the option parser and the column parser.
// The libFuzzer targets and the bounded random-input test check the same properties; each
// check returns an empty text when they hold, else a description of the first violation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config_codec.h"
#include "app/database_url.h"
#include "app/merge.h"
#include "app/option_table.h"
#include "app/options.h"
#include "app/run_settings.h"
#include "base/text.h"
#include "datatypes/catalogue.h"
#include "migration/column_parser.h"
#include "migration/json_codec.h"
#include "migration/json_stream_reader.h"
#include "migration/record_codec.h"
#include "migration/xml_codec.h"

namespace kelvoran::fuzz {

// A fuzz target stops at the first violated property, so libFuzzer keeps the input.
inline void abortOnFailure(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "property violated: %s\n", failure.c_str());
  std::abort();
}

// ---------------------------------------------------------------------------------------------
// Input helpers

// Draws values from fuzzer bytes; zeros once they run out, so every input yields a value.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  // The cast keeps bytes from 0x80 up in the range 128 to 255; where char is signed they would
  // otherwise turn into huge unsigned values and change what the modulo draws pick.
  unsigned byte() { return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_++]) : 0; }

  // Raw bytes, or pieces that the encoders treat specially (escapes, UTF-8 edge cases).
  std::string text() {
    // clang-format off
    static constexpr std::string_view kPieces[] = {
        "a", "Z", "0", " ", "_", "\"", "'", "\\", "<", ">", "&", "\n", "\r", "\t", "\x01", "\x1f",
        "\x7f", std::string_view("\0", 1), "\xC3\xA9", "\xE2\x82\xAC", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xF0\x9F\x98\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xED\xA0\x80", "\xC0\xAF", "\xC3", "\x80",
        "\xF4\x90\x80\x80", "]]>", "&amp;", "\\u0000", "{}", "</sql>"};
    // clang-format on
    const unsigned mode = byte();
    // Gives 0 to 15 units, where a unit is one raw byte in odd modes and one piece, possibly
    // several bytes long, in even modes. An exhausted reader yields mode 0 and length 0, hence an
    // empty text.
    const std::size_t length = byte() % 16;
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      if (mode % 2 == 0) {
        // The NUL piece in the table carries an explicit length, because a view made from the bare
        // literal would stop at the NUL and be empty.
        out += kPieces[byte() % std::size(kPieces)];
      } else {
        out += static_cast<char>(byte());
      }
    }
    return out;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A record of any shape the format allows: every text and list drawn from the reader.
template <class T>
void fillFromBytes(ByteReader& in, T& value) {
  // The kind of T is settled at compile time, and anything that is neither text nor list must
  // offer a static fields function that calls back with each name and field. Fields draw from the
  // reader in the order of those calls, so reordering them changes which record a stored input
  // produces.
  if constexpr (codec::kIsText<T>) {
    value = in.text();
  } else if constexpr (codec::kIsList<T>) {
    // Lists get 0 to 3 items. Once the bytes run out the draw is 0, so further lists stay empty
    // and nested ones stop growing.
    value.resize(in.byte() % 4);
    for (auto& item : value) fillFromBytes(in, item);
  } else {
    T::fields(value, [&](std::string_view, auto& field) { fillFromBytes(in, field); });
  }
}

// Words separated by NUL bytes, as argv holds them.
inline std::vector<std::string> splitAtNul(std::string_view bytes) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = bytes.find('\0', start);
    // For the last word `end` is npos and the length is far too large, which substr cuts to the
    // rest of the text. Empty words are kept: "a\0" gives "a" and "", and an empty input gives one
    // empty word.
    words.emplace_back(bytes.substr(start, end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Text as the formats can carry it, written independently of the encoders.

// Length of the well-formed UTF-8 sequence at `pos`, 0 when none starts there.
inline std::size_t wellFormedLength(std::string_view s, std::size_t pos, char32_t& codePoint) {
  // `pos` must lie inside the text. The code point is meaningful only when the result is not 0,
  // because a failed call may leave it unchanged or half built.
  const unsigned lead = static_cast<unsigned char>(s[pos]);
  std::size_t length;
  char32_t smallest;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // `smallest` is the lowest code point that needs this many bytes; the final test uses it to
    // reject longer spellings of smaller values.
    length = 2, codePoint = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, smallest = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
    return 0;
  }
  // Must come before the loop, which reads the following bytes without a bounds check of its own.
  if (pos + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = static_cast<unsigned char>(s[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // The bit patterns alone would let these through. C0 AF decodes to 0x2F, below the two-byte
  // minimum 0x80; ED A0 80 decodes to the surrogate 0xD800; F4 90 80 80 decodes to 0x110000, past
  // the last code point.
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

inline bool isValidUtf8(std::string_view s) {
  char32_t codePoint;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t length = wellFormedLength(s, pos, codePoint);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// Every byte that starts no well-formed sequence becomes U+FFFD; for XML also every character
// outside the XML character range.
inline std::string carried(std::string_view s, bool xml) {
  std::string out;
  char32_t c = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t length = wellFormedLength(s, pos, c);
    // After a failed call `c` may be stale, so this value counts only when the length is not 0;
    // the condition below tests the length first.
    const bool inXmlRange = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                            (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (length == 0 || (xml && !inXmlRange)) {
      out += "\xEF\xBF\xBD";
      // A malformed sequence advances by one byte, so its remaining bytes are judged again: ED A0
      // 80 becomes three replacement characters. A well-formed character that XML cannot hold is
      // replaced as a whole: the three bytes of U+FFFE become one.
      pos += length == 0 ? 1 : length;
    } else {
      out.append(s.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

// Walks a record by the same three cases as fillFromBytes. The callable receives each text by
// reference, so it can rewrite the record in place.
template <class T, class F>
void forEachText(T& value, F&& f) {
  if constexpr (codec::kIsText<T>) {
    f(value);
  } else if constexpr (codec::kIsList<T>) {
    for (auto& item : value) forEachText(item, f);
  } else {
    T::fields(value, [&](std::string_view, auto& field) { forEachText(field, f); });
  }
}

// Works on its own copy, leaving the caller's record as it was for the comparison with the other
// format.
template <class T>
T carriedRecord(T record, bool xml) {
  forEachText(record, [&](std::string& text) { text = carried(text, xml); });
  return record;
}

// ---------------------------------------------------------------------------------------------
// Codecs

// The first line where the JSON forms of two records differ, for the failure message.
template <class T>
std::string firstDifference(const T& expected, const T& actual) {
  const std::string a = encodeJson(expected), b = encodeJson(actual);
  std::size_t line = 1, start = 0;
  // Stops at the first differing character or at the end of the shorter text. Everything before
  // `start` is common to both, so the offset is valid in either text even when one is a prefix of
  // the other.
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line, start = i + 1;
  }
  const auto lineAt = [&](const std::string& text) {
    // On a last line without a line feed, find returns npos and substr cuts the oversized length
    // to the end of the text.
    return text.substr(start, text.find('\n', start) - start);
  };
  return "line " + std::to_string(line) + ": expected " + lineAt(a) + "\n  found    " + lineAt(b);
}

// decode(encode(x)) gives x with its texts as the format carries them; the encoded text is
// UTF-8, never ends with a line feed and decodes without error.
template <class T>
std::string checkRoundTrip(const T& record) {
  const std::string json = encodeJson(record);
  if (json.empty() || json.front() != '{' || json.ends_with('\n'))
    return "JSON encoding has a bad start or end:\n" + json;
  if (!isValidUtf8(json)) return "JSON encoding is not UTF-8:\n" + json;
  T fromJson;
  if (Status status = decodeJson(json, fromJson); !status.ok()) {
    return "own JSON does not decode: " + status.error().message + "\n" + json;
  }
  // The comparison is with the carried form, because a record holding malformed UTF-8 cannot come
  // back byte for byte. JSON keeps control characters such as \x01, so only malformed bytes are
  // replaced in this expectation.
  if (const T expected = carriedRecord(record, false); !(fromJson == expected)) {
    return "JSON round trip changed the record, " + firstDifference(expected, fromJson);
  }

  const std::string xml = encodeXml(record);
  if (!xml.starts_with(" <") || xml.ends_with('\n'))
    return "XML encoding has a bad start or end:\n" + xml;
  if (!isValidUtf8(xml)) return "XML encoding is not UTF-8:\n" + xml;
  T fromXml;
  if (Status status = decodeXml(xml, fromXml); !status.ok()) {
    return "own XML does not decode: " + status.error().message + "\n" + xml;
  }
  // Here \x01 is expected to return as U+FFFD as well, since XML has no place for it. The XML text
  // is added to the message because firstDifference shows the JSON forms even for this format.
  if (const T expected = carriedRecord(record, true); !(fromXml == expected)) {
    return "XML round trip changed the record, " + firstDifference(expected, fromXml) + "\n" + xml;
  }
  return {};
}

// Both records draw from one reader, so the configuration is filled from whatever bytes the
// migration left over. A short input therefore tends to give a configuration of empty texts.
inline std::string checkGeneratedDocuments(std::string_view bytes) {
  ByteReader in(bytes);
  Migration migration;
  fillFromBytes(in, migration);
  if (std::string failure = checkRoundTrip(migration); !failure.empty()) return failure;
  Config config;
  fillFromBytes(in, config);
  return checkRoundTrip(config);
}

// Any text: no crash, a text that is not JSON leaves the record untouched, and whatever was
// decoded survives a round trip through both formats.
template <class T>
std::string checkJsonDecoderOn(std::string_view input) {
  T record;
  const Status status = decodeJson(input, record);
  // A failed decode of well-formed JSON, for instance one with a value of the wrong type, is not
  // held to this rule: it may leave a partly filled record, which then goes through the round trip
  // like any other.
  if (!status.ok() && !nlohmann::json::accept(input.begin(), input.end())) {
    if (!(record == T{})) return "text that is not JSON changed the record";
  }
  if (record == T{}) return {};  // the empty record's round trip is no news
  return checkRoundTrip(record);
}

// The streaming decoder of migrations and the tree-building one agree on everything: the
// verdict, the message, the record (from a non-empty start too) and the unknown keys.
inline std::string checkStreamingJsonDecoder(std::string_view input) {
  for (const bool filledFirst : {false, true}) {
    Migration streamed, tree;
    if (filledFirst) {
      // Both records get the same starting values, so a difference at the end comes from the
      // decoders, for example when one clears a list and the other appends to it.
      for (Migration* start : {&streamed, &tree}) {
        start->ID = "7";
        start->CheckIgnore = {"kept"};
        start->Up.Sql = "SELECT 1";
      }
    }
    std::vector<std::string> streamedKeys, treeKeys;
    const Status a = decodeJsonStreaming(input, streamed, &streamedKeys);
    const Status b = decodeJsonTree(input, tree, &treeKeys);
    if (a.ok() != b.ok()) return "the streaming decoder's verdict differs from the tree's";
    if (!a.ok() && a.error().message != b.error().message) {
      return "the decoders' messages differ: " + quoteText(a.error().message) + " and " +
             quoteText(b.error().message);
    }
    // Compared after failures too, so both decoders must leave the same partial record when they
    // stop at an error.
    if (!(streamed == tree)) return "the decoders filled different records";
    if (streamedKeys != treeKeys) return "the decoders found different unknown keys";
  }
  return {};
}

// The comparison of the two decoders applies to migrations only; configurations get just the
// general check.
inline std::string checkJsonDecoder(std::string_view input) {
  if (std::string failure = checkJsonDecoderOn<Migration>(input); !failure.empty()) return failure;
  if (std::string failure = checkStreamingJsonDecoder(input); !failure.empty()) return failure;
  return checkJsonDecoderOn<Config>(input);
}

// Looser than its JSON counterpart: a failed decode may leave anything in the record, as long as
// that content survives both formats.
template <class T>
std::string checkXmlDecoderOn(std::string_view input) {
  T record;
  (void)decodeXml(input, record);  // what it decoded is checked, complete or not
  if (record == T{}) return {};
  return checkRoundTrip(record);
}

inline std::string checkXmlDecoder(std::string_view input) {
  if (std::string failure = checkXmlDecoderOn<Migration>(input); !failure.empty()) return failure;
  return checkXmlDecoderOn<Config>(input);
}

// ---------------------------------------------------------------------------------------------
// Option parser

// The reading rules of the command line, kept deliberately plain, to compare the parser with.
struct ExpectedParse {
  OptionParseResult::Outcome outcome = OptionParseResult::Outcome::Parsed;
  std::string error;  // exact, except that only the start of a boolean error is fixed
  // Runs parallel to the option table: the value at a row belongs to the option at the same row.
  std::vector<std::string> values;
  std::vector<std::string> positional;
};

inline ExpectedParse expectedParse(std::span<const OptionSpec> table,
                                   const std::vector<std::string>& args) {
  using Outcome = OptionParseResult::Outcome;
  ExpectedParse expected;
  for (const OptionSpec& option : table) expected.values.emplace_back(option.defaultValue);
  const auto failWith = [&](Outcome outcome, std::string error) {
    expected.outcome = outcome;
    expected.error = std::move(error);
    return expected;
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i];
    if (word.empty() || word[0] != '-' || word == "-") break;
    if (word == "--") {
      ++i;
      break;
    }
    std::string name = word.substr(word.starts_with("--") ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failWith(Outcome::Error, "bad flag syntax: " + word);
    ++i;
    std::optional<std::string> value;
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const OptionSpec& o) { return o.name == name; });
    if (row == table.end()) {
      if (name == "help") return failWith(Outcome::Help, "");
      return failWith(Outcome::Error, "flag provided but not defined: -" +
                                          (name.starts_with('p') ? std::string("p***") : name));
    }
    std::string& target = expected.values[static_cast<std::size_t>(row - table.begin())];
    if (row->kind == OptionKind::Switch) {
      static const std::vector<std::string> kOn{"1", "t", "T", "TRUE", "true", "True"};
      static const std::vector<std::string> kOff{"0", "f", "F", "FALSE", "false", "False"};
      if (!value || std::ranges::find(kOn, *value) != kOn.end()) {
        target = "true";
      } else if (std::ranges::find(kOff, *value) != kOff.end()) {
        target = "false";
      } else {
        return failWith(Outcome::Error, "invalid boolean value ");
      }
    } else {
      if (!value) {
        if (i == args.size()) return failWith(Outcome::Error, "flag needs an argument: -" + name);
        value = args[i++];
      }
      // A repeated list option keeps every value, joined by "," (a list of lines by a newline).
      const bool repeats = row->kind == OptionKind::List || row->kind == OptionKind::Lines;
      if (repeats && !target.empty()) {
        target += (row->kind == OptionKind::List ? "," : "\n") + *value;
      } else {
        target = *value;
      }
    }
  }
  expected.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return expected;
}

// quoteText output is one double-quoted, valid UTF-8 text without control bytes.
inline std::string checkQuoted(std::string_view text) {
  const std::string quoted = quoteText(text);
  // The size test rejects a lone quote, which would pass as both the first and the last character.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
    return "quoteText lacks its quotes: " + quoted;
  if (!isValidUtf8(quoted)) return "quoteText output is not UTF-8: " + quoted;
  // Without the cast, bytes of multi-byte characters would be negative where char is signed and be
  // reported as control bytes.
  if (std::ranges::any_of(
          quoted, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return "quoteText output holds a control byte";
  }
  return {};
}

inline std::string checkParsed(const std::vector<std::string>& args) {
  using Outcome = OptionParseResult::Outcome;
  const std::span<const OptionSpec> table = kelvoranOptions();
  const OptionParseResult result = parseOptions(table, args);
  const ExpectedParse expected = expectedParse(table, args);
  if (result.outcome != expected.outcome) return "parse outcome differs";
  if (result.outcome == Outcome::Error) {
    const bool booleanError = expected.error == "invalid boolean value ";
    if (booleanError ? !result.error.starts_with(expected.error) : result.error != expected.error) {
      return "parse error \"" + result.error + "\", expected \"" + expected.error + "\"";
    }
  }
  if (result.outcome != Outcome::Parsed) return {};
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (result.options.value(row) != expected.values[row]) {
      return "value of -" + std::string(table[row].name) + " is \"" + result.options.value(row) +
             "\", expected \"" + expected.values[row] + "\"";
    }
  }
  if (result.options.positional != expected.positional) return "positional words differ";

  const Config merged = mergeSettings({.options = givenOptions(result.options)});
  if (!merged.MigrationDirectory.ends_with('/'))
    return "merged directory lacks its final /: " + merged.MigrationDirectory;
  for (const std::string* lowered : {&merged.MigrationOutputFormat, &merged.MigrationTableName}) {
    if (std::ranges::any_of(*lowered, [](char c) { return c >= 'A' && c <= 'Z'; }))
      return "not lower-cased: " + *lowered;
  }
  if (merged.DbType == "sqlite3" && !(merged.DbHostname.empty() && merged.DbPort.empty() &&
                                      merged.DbUsername.empty() && merged.DbPassword.empty())) {
    return "sqlite3 kept server settings";
  }
  // Whatever the options say, the settings are parsed into their typed views or refused as a
  // usage error, never anything else.
  Result<RunSettings> checked = checkSettings(merged);
  if (!checked && checked.error().status != kExitUsage)
    return "a setting refused with exit status " + std::to_string(checked.error().status);
  if (checked && !checked->files.directory.ends_with('/'))
    return "typed directory lacks its final /: " + checked->files.directory;
  return {};
}

// Never an exception: every outcome, help and errors included, is a returned value.
inline std::string checkOptionParser(const std::vector<std::string>& args) {
  for (const std::string& word : args) {
    if (std::string failure = checkQuoted(word); !failure.empty()) return failure;
  }
  // Exceptions become an ordinary failure text, so the caller reports them like any other violated
  // property.
  try {
    return checkParsed(args);
  } catch (const std::exception& thrown) {
    return std::string("exception from the option parser: ") + thrown.what();
  } catch (...) {
    return "exception of unknown type from the option parser";
  }
}

// ---------------------------------------------------------------------------------------------
// Column parser

inline const std::regex& columnGrammar() {
  // Compiled once, on first use. Group 1 is the name, group 2 the type with up to two digits, and
  // group 4 the bracketed length; group 3 only captures a digit. "price:decimal(10,2)" gives
  // "price", "decimal" and "(10,2)".
  static const std::regex grammar(
      R"(^([A-Za-z_0-9$]{2,15}):([A-Za-z]{2,15}([0-9]){0,2})(\(\d+(,\d+)?\)){0,1}$)");
  return grammar;
}

inline bool knownToACatalogue(std::string type) {
  // Lookups use upper-case names. The conversion touches only a to z and does not depend on the
  // locale. One catalogue that holds the type is enough, so a type known to a single dialect
  // passes.
  for (char& c : type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return std::ranges::any_of(ListSuppDataTypes(), [&](const RegisteredCatalogue& catalogue) {
    return catalogue.types->contains(type);
  });
}

// std::regex recurses per character; longer words are checked by the parts' shape only.
inline constexpr std::size_t kRegexWordLimit = 200;

inline std::string checkColumnWord(std::string_view word) {
  const std::optional<ColumnWord> parts = matchColumnGrammar(word);
  if (parts) {
    const auto inside = [&](std::string_view part) {
      // An empty part is exempt because its view need not point anywhere, as with a
      // default-constructed one.
      return part.empty() ||
             (part.data() >= word.data() && part.data() + part.size() <= word.data() + word.size());
    };
    if (!inside(parts->name) || !inside(parts->type) || !inside(parts->length))
      return "parts do not point into the word";
    if (std::string(parts->name) + ":" + std::string(parts->type) + std::string(parts->length) !=
        word) {
      return "parts do not make up the word";
    }
  }
  if (word.size() <= kRegexWordLimit) {
    std::match_results<std::string_view::const_iterator> match;
    const bool fits = std::regex_match(word.begin(), word.end(), match, columnGrammar());
    if (fits != parts.has_value())
      return std::string("grammar ") + (fits ? "rejects" : "accepts") + " \"" + std::string(word) +
             "\"";
    // An optional group that took no part in the match gives an empty string, which must equal an
    // empty length.
    if (fits && (parts->name != match.str(1) || parts->type != match.str(2) ||
                 parts->length != match.str(4))) {
      return "grammar parts differ for \"" + std::string(word) + "\"";
    }
  }

  const std::string_view trimmed = trimCommasAndSpaces(word);
  const auto edge = [](char c) { return c == ',' || c == ' '; };
  if (!trimmed.empty() && (edge(trimmed.front()) || edge(trimmed.back())))
    return "trim left a comma or space";
  // An empty result may not point into the word, so the start is placed at the end and the whole
  // word must then be commas and spaces. For ", a:int," the start is 2, leaving ", " before and
  // "," after to be checked.
  const std::size_t start =
      trimmed.empty() ? word.size() : static_cast<std::size_t>(trimmed.data() - word.data());
  // The bounds test comes first because the iterators built after it would be invalid for a larger
  // start.
  if (start > word.size() ||
      !std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(start), edge) ||
      !std::all_of(word.begin() + static_cast<std::ptrdiff_t>(start + trimmed.size()), word.end(),
                   edge)) {
    return "trim removed more than commas and spaces";
  }
  return {};
}

// fieldAndDataType, strict and lenient, against the grammar and the catalogues. The lenient
// call logs an INFO line for words outside the grammar.
inline std::string checkFieldAndDataType(const std::vector<std::string>& words) {
  for (const bool strict : {true, false}) {
    std::vector<Column> columns;
    std::string error;
    for (const std::string& typed : words) {
      const std::string_view word = trimCommasAndSpaces(typed);
      // The type is checked in both modes: a word that fits the grammar but names an unknown type
      // is an error even in the lenient one. Leniency covers only words outside the grammar, which
      // become a column name with an empty type.
      if (const std::optional<ColumnWord> parts = matchColumnGrammar(word)) {
        // A comma inside the length, as in "(10,2)", means precision and scale, which only some
        // types accept; "(100)" skips that test.
        const bool precisionScale = parts->length.find(',') != std::string_view::npos;
        if (!knownToACatalogue(std::string(parts->type)) ||
            (precisionScale && !takesPrecisionAndScale(asciiUpper(parts->type)))) {
          error = "May be wrong datatype provided : \"" + std::string(word) + "\".";
          break;
        }
        columns.push_back(
            {std::string(parts->name), std::string(parts->type) + std::string(parts->length)});
      } else if (strict) {
        error = "Either fieldname or datatype provided is wrong : \"" + std::string(word) + "\".";
        break;
      } else {
        columns.push_back({std::string(word), ""});
      }
    }
    // One bad word discards the columns gathered before it, because the parser returns either an
    // error or the full list.
    if (!error.empty()) columns.clear();
    const Result<std::vector<Column>> parsed =
        fieldAndDataType(words, strict ? std::vector<std::string>{std::string(kFieldNameCheck)}
                                       : std::vector<std::string>{});
    const std::string parsedError = parsed ? std::string() : parsed.error().message;
    if (parsedError != error)
      return "column error \"" + parsedError + "\", expected \"" + error + "\"";
    if ((parsed ? *parsed : std::vector<Column>{}) != columns)
      return std::string(strict ? "strict" : "lenient") + " columns differ";
  }
  return {};
}

// Words are checked singly first and then as one list, where the first bad word decides the
// outcome for all of them.
inline std::string checkColumnParser(std::string_view bytes) {
  std::vector<std::string> words = splitAtNul(bytes);
  for (const std::string& word : words) {
    if (std::string failure = checkColumnWord(word); !failure.empty()) return failure;
  }
  return checkFieldAndDataType(words);
}

// ---------------------------------------------------------------------------------------------
// Database URLs

// Any text: the masked form is stable, and every refusal quotes exactly that form, with exit
// status 2, as either kind of database reads it.
inline std::string checkDatabaseUrl(std::string_view text) {
  const std::string masked = maskedUrl(text);
  if (maskedUrl(masked) != masked) return "masking twice changes \"" + masked + "\"";
  // Built from the masked text, so a refusal that quotes the URL as typed fails the prefix test
  // whenever masking changed it.
  const std::string quoted = "invalid database URL " + quoteText(masked) + ": ";
  const auto refusal = [&](const Error& error) -> std::string {
    if (error.status != kExitUsage) return "a refused URL is not a usage error";
    if (!error.message.starts_with(quoted))
      return "refusal without the masked URL: " + error.message;
    return {};
  };
  Result<DatabaseUrl> url = parseDatabaseUrl(text);
  if (!url) return refusal(url.error());
  if (url->shown != masked) return "the URL shown is not the masked one";
  // Each parsed URL is mapped both with and without a server. Either mapping may refuse it,
  // provided the refusal has the same form as one from the parser.
  for (bool hasServer : {true, false}) {
    Result<UrlSettings> settings = urlSettings(*url, hasServer);
    if (!settings) {
      if (std::string failure = refusal(settings.error()); !failure.empty()) return failure;
    } else if (settings->dbType != url->scheme) {
      return "the type is not the scheme";
    }
  }
  return {};
}

}  // namespace kelvoran::fuzz
