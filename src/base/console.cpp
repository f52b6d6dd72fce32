/*
 * Writes the program's lines, log messages and documents, and decides on colour and on which
 * stream is used. Three pieces of shared state steer it: the list of masked texts, the colour
 * choice and the flag that reserves standard output. Text passes through writeAll, which masks it,
 * while lineStream picks the stream for ordinary lines. Register a secret with maskInOutput before
 * printing text that may contain it, since masking happens at the moment of writing.
 */
#include "base/console.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/text.h"

namespace kelvoran {
namespace {

std::string_view tagName(Tag tag) {
  switch (tag) {
    case Tag::Error:
      return "ERROR";
    case Tag::Done:
      return "DONE";
    case Tag::Success:
      return "SUCCESS";
    case Tag::Running:
      return "RUNNING";
    case Tag::Info:
      return "INFO";
  }
  return "";
}

std::string_view tagColour(Tag tag) {
  switch (tag) {
    case Tag::Error:
      return "\x1b[31m";
    case Tag::Done:
    case Tag::Success:
      return "\x1b[32m";
    case Tag::Running:
      return "\x1b[33m";
    case Tag::Info:
      return "\x1b[0;36m";
  }
  return "";
}

// Created on the first call and returned by reference, so maskInOutput changes the same list that
// writeAll reads.
std::vector<std::string>& maskedTexts() {
  static std::vector<std::string> texts;
  return texts;
}

void writeAll(std::FILE* stream, std::string_view text) {
  if (maskedTexts().empty()) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  std::string masked(text);
  // The search resumes after the three stars just inserted: "abc" in "xabcabc" is found at 1, then
  // at 4, giving "x******". Resuming at the same place would loop forever for a secret of "*".
  for (const std::string& secret : maskedTexts()) {
    for (std::size_t at = masked.find(secret); at != std::string::npos;
         at = masked.find(secret, at + 3))
      masked.replace(at, secret.size(), "***");
  }
  std::fwrite(masked.data(), 1, masked.size(), stream);
}

ColorChoice gColorChoice = ColorChoice::Default;
bool gOutputReserved = false;

// Chosen anew for each write, so a change of the reservation takes effect at once.
std::FILE* lineStream() { return gOutputReserved ? stderr : stdout; }

bool environmentAllowsColor() {
  // Evaluated once per process; later changes to the variables have no effect. An empty NO_COLOR
  // counts as unset, and a missing TERM does not forbid colour.
  static const bool allowed = [] {
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (noColor == nullptr || *noColor == '\0') &&
           (term == nullptr || std::string_view(term) != "dumb");
  }();
  return allowed;
}

}  // namespace

void maskInOutput(std::string secret) {
  // An empty text would match at every position, and the replacement loop in writeAll would not
  // end.
  if (secret.empty()) return;
  std::vector<std::string>& texts = maskedTexts();
  if (std::find(texts.begin(), texts.end(), secret) != texts.end()) return;
  texts.push_back(std::move(secret));
  // The longest first, so that a secret inside another is not left half shown.
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void setColorChoice(ColorChoice choice) { gColorChoice = choice; }

bool colorEnabled() {
  // Always and Never ignore the environment. Auto also requires a terminal, whereas Default does
  // not, so with Default piped output can still be coloured.
  switch (gColorChoice) {
    case ColorChoice::Always:
      return true;
    case ColorChoice::Never:
      return false;
    case ColorChoice::Auto:
      return environmentAllowsColor() && ::isatty(STDOUT_FILENO) == 1;
    case ColorChoice::Default:
      break;
  }
  return environmentAllowsColor();
}

// resetAtEnd matters just when colour is on; without colour the result is plain, such as "[ERROR]
// message".
std::string statusLine(Tag tag, std::string_view message, bool resetAtEnd) {
  std::string line;
  line.reserve(message.size() + 32);
  if (!colorEnabled()) {
    line.append("[").append(tagName(tag)).append("] ").append(message);
    return line;
  }
  line.append("\x1b[97m[").append(tagColour(tag)).append(tagName(tag)).append("\x1b[97m] ");
  line.append(message);
  if (resetAtEnd) line.append("\x1b[0m");
  return line;
}

void print(std::string_view text) { writeAll(lineStream(), text); }

void printLine(std::string_view text) {
  writeAll(lineStream(), text);
  std::fputc('\n', lineStream());
}

void setStandardOutputReserved(bool reserved) {
  // Text already buffered goes out before the switch, so it keeps its place ahead of lines that
  // then go to standard error.
  std::fflush(stdout);
  gOutputReserved = reserved;
}

// Bypasses lineStream: the document still reaches standard output while ordinary lines are
// diverted.
void printDocument(std::string_view text) { writeAll(stdout, text); }

void printStatus(Tag tag, std::string_view message) { printLine(statusLine(tag, message)); }

void flushOut() { std::fflush(stdout); }

void logLine(std::string_view message) {
  // Standard output is buffered, so earlier lines are pushed out first to keep the order when both
  // streams end up in the same place.
  std::fflush(stdout);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp);
  line.append(message).push_back('\n');
  writeAll(stderr, line);
}

void printErrorLine(std::string_view text) {
  std::fflush(stdout);
  std::string line(text);
  line.push_back('\n');
  writeAll(stderr, line);
}

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = nextUtf8(text, pos);
    // Tab and newline pass unchanged. The invalid marker is tested first because it stands for a
    // byte that could not be decoded, not for a character.
    const bool control =
        step.codePoint == kInvalidByte ||
        (step.codePoint < 0x20 && step.codePoint != '\t' && step.codePoint != '\n') ||
        (step.codePoint >= 0x7F && step.codePoint <= 0x9F);
    if (!control) {
      out.append(text.substr(pos, step.length));
    } else if (step.codePoint == kInvalidByte || step.codePoint < 0x80) {
      // Takes the raw byte, which also serves undecodable input: ESC (0x1B) splits into 1 and b
      // and becomes "\x1b".
      const auto byte = static_cast<unsigned char>(text[pos]);
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.append("\\u00").push_back(kHex[step.codePoint >> 4]);
      out.push_back(kHex[step.codePoint & 0xF]);
    }
    pos += step.length;
  }
  return out;
}

std::string shown(std::string_view text, Stream stream) {
  // Each stream is tested once and the answer kept. Text bound for a file or pipe is returned
  // unaltered.
  static const bool outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  static const bool errIsTerminal = ::isatty(STDERR_FILENO) == 1;
  const bool terminal = stream == Stream::Out ? outIsTerminal : errIsTerminal;
  return terminal ? escapeControlCharacters(text) : std::string(text);
}

}  // namespace kelvoran
