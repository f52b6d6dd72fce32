/*
 * Compares, decodes and displays text by fixed ASCII and UTF-8 rules, with no locale involved. The
 * quoter walks its input one decoded step at a time and escapes what a reader could not see or
 * might misread. A byte that does not decode becomes a step of its own, so malformed input is
 * still shown instead of being refused. No state is kept between calls.
 */
#include "base/text.h"

namespace kelvoran {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes a fixed width, highest digit first, so 0xA0 with 4 digits gives "00a0". Bits above that
// width are dropped, so the caller must ask for enough digits.
void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

// Code points above ASCII that are shown escaped: controls, invisible spaces and format marks.
bool isInvisible(char32_t c) {
  // The first test would also match plain ASCII, so this may only be asked about code points from
  // 0x80 up.
  return c <= 0x9F || c == 0xA0 || c == 0xAD || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The escape of an ASCII byte that is not shown as it is; empty for a printable one.
std::string_view asciiEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return {};
  }
}

}  // namespace

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

std::string asciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = asciiUpper(c);
  return upper;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// `pos` must be inside the text. The length returned is at least 1, so a loop that adds it always
// ends. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
Utf8Step nextUtf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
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
  // Checked before the loop, which would otherwise read past the end of a cut-off sequence.
  if (pos + length > text.size()) return {kInvalidByte, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {kInvalidByte, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    const auto [codePoint, length] = nextUtf8(text, pos);
    pos += length;
    if (c >= 0x80) {
      if (codePoint == kInvalidByte) {
        out.append("\\x");
        appendHex(out, c, 2);
      } else if (isInvisible(codePoint)) {  // all of them below U+10000
        out.append("\\u");
        appendHex(out, codePoint, 4);
      } else {
        // `pos` has already moved past the character, hence the step back.
        out.append(text.substr(pos - length, length));
      }
    } else if (std::string_view escape = asciiEscape(c); !escape.empty()) {
      out.append(escape);
    } else if (c < 0x20 || c == 0x7F) {
      // Controls without a short escape end up here: 0x1B becomes \x1b.
      out.append("\\x");
      appendHex(out, c, 2);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string joinText(const std::vector<std::string>& parts, std::string_view separator,
                     std::string_view open, std::string_view close) {
  std::string out(open);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  out += close;
  return out;
}

// Zero takes the plural too, and only an "s" is added, so the noun must form its plural that way.
std::string counted(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text.append(" ").append(noun);
  if (count != 1) text.push_back('s');
  return text;
}

}  // namespace kelvoran
