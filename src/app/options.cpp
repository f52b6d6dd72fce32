#include "app/options.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kelvoran {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

// Length of the well-formed UTF-8 sequence at the start of `text` (0 when it is not one) and
// its code point.
std::size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (lead >= 0xF5 || length == 0 || text.size() < length) return 0;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  codePoint = value;
  return length;
}

// Code points above ASCII that are shown escaped: controls, invisible spaces and format marks.
bool isInvisible(char32_t c) {
  return c <= 0x9F || c == 0xA0 || c == 0xAD || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// False when `text` is none of the accepted spellings.
bool parseBoolText(std::string_view text, bool& value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) {
      value = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) {
      value = false;
      return true;
    }
  }
  return false;
}

std::size_t findRow(std::span<const OptionSpec> table, std::string_view name) {
  auto row =
      std::find_if(table.begin(), table.end(), [&](const OptionSpec& o) { return o.name == name; });
  return static_cast<std::size_t>(row - table.begin());
}

}  // namespace

ParsedOptions::ParsedOptions(std::span<const OptionSpec> table) : table_(table) {
  values_.reserve(table.size());
  for (const OptionSpec& option : table) values_.emplace_back(option.defaultValue);
  given_.assign(table.size(), false);
}

const std::string& ParsedOptions::value(std::string_view name) const {
  std::size_t row = findRow(table_, name);
  if (row == table_.size()) throw std::out_of_range("no option named " + std::string(name));
  return values_[row];
}

OptionParseResult parseOptions(std::span<const OptionSpec> table,
                               const std::vector<std::string>& args) {
  using Outcome = OptionParseResult::Outcome;
  OptionParseResult result{Outcome::Parsed, ParsedOptions(table), {}};
  auto fail = [&](std::string message) {
    result.outcome = Outcome::Error;
    result.error = std::move(message);
    return std::move(result);
  };

  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& word = args[next];
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = word[1] == '-' ? 2 : 1;
    if (word == "--") {
      ++next;
      break;
    }
    std::string_view name = std::string_view(word).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++next;

    bool hasValue = false;
    std::string_view value;
    if (std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    std::size_t row = findRow(table, name);
    if (row == table.size()) {
      if (name == "help") {
        result.outcome = Outcome::Help;
        return result;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }

    if (table[row].kind == OptionKind::Switch) {
      bool on = true;
      if (hasValue && !parseBoolText(value, on)) {
        return fail("invalid boolean value " + quoteText(value) + " for -" + std::string(name) +
                    ": parse error");
      }
      result.options.set(row, on ? "true" : "false");
      continue;
    }
    if (!hasValue) {
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[next++];
    }
    result.options.set(row, std::string(value));
  }
  result.options.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return result;
}

std::string usageText(std::span<const OptionSpec> table, std::string_view programName) {
  std::vector<const OptionSpec*> byName;
  for (const OptionSpec& option : table) byName.push_back(&option);
  std::sort(byName.begin(), byName.end(),
            [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

  std::string text = "Usage of ";
  text.append(programName).append(":");
  for (const OptionSpec* option : byName) {
    text.append("\n  -").append(option->name).append("=");
    if (option->kind == OptionKind::Switch) {
      text.append(option->defaultValue);
    } else {
      text.append(quoteText(option->defaultValue));
    }
    text.append(": ").append(option->usage);
  }
  return text;
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c >= 0x80) {
      char32_t codePoint = 0;
      std::size_t length = decodeUtf8(text, codePoint);
      if (length == 0) {
        out.append("\\x");
        appendHex(out, c, 2);
        text.remove_prefix(1);
      } else if (isInvisible(codePoint)) {
        out.append(codePoint > 0xFFFF ? "\\U" : "\\u");
        appendHex(out, codePoint, codePoint > 0xFFFF ? 8 : 4);
        text.remove_prefix(length);
      } else {
        out.append(text.substr(0, length));
        text.remove_prefix(length);
      }
      continue;
    }
    text.remove_prefix(1);
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\a':
        out.append("\\a");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\v':
        out.append("\\v");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out.append("\\x");
      appendHex(out, c, 2);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kelvoran
