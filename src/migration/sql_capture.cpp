#include "migration/sql_capture.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/result.h"
#include "base/text.h"

namespace kelvoran {
namespace {

constexpr std::size_t kBufferSize = 4096;

// Reads `input` in pieces of kBufferSize bytes and hands out its lines. After an end of input
// reading may go on: a terminal user types the down section after the first ^D.
class LineReader {
 public:
  explicit LineReader(std::istream& input) : input_(input) {}

  // The next line without its line feed (and a carriage return before it); nullopt at end of
  // input or after a read error (failure()). A last line without a line feed is still returned.
  std::optional<std::string> readLine() {
    std::string line;
    bool sawAny = false;
    lineStart_ = bufferStart_ + pos_;
    for (;;) {
      if (pos_ == end_ && !fill()) {
        if (sawAny && !failure_) return line;
        endPending_ = false;  // this end of input belongs to the section that asked
        return std::nullopt;
      }
      sawAny = true;
      const char* begin = buffer_.data() + pos_;
      const void* found = std::memchr(begin, '\n', end_ - pos_);
      if (found == nullptr) {
        line.append(begin, end_ - pos_);
        pos_ = end_;
        continue;
      }
      const auto* newline = static_cast<const char*>(found);
      line.append(begin, newline);
      pos_ += static_cast<std::size_t>(newline - begin) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }

  // Where the line last returned began, counted in bytes from the start of the input.
  std::size_t lineStart() const { return lineStart_; }

  // The read error that ended the input, if one did.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  // False at end of input and on a read error.
  bool fill() {
    bufferStart_ += end_;
    pos_ = end_ = 0;
    if (endPending_) return false;
    // The previous section stopped at an end of input; read on past it.
    if (input_.eof()) {
      input_.clear();
      // glibc keeps stdin's end-of-file flag once set, which would end the down section at once.
      if (&input_ == &std::cin) std::clearerr(stdin);
    }
    errno = 0;
    input_.read(buffer_.data(), kBufferSize);
    const int readErrno = errno;
    end_ = static_cast<std::size_t>(input_.gcount());
    const bool failed = input_.bad() || (&input_ == &std::cin && std::ferror(stdin) != 0);
    if (failed) {
      failure_ = Error::plain(std::string("read standard input: ") +
                              (readErrno != 0 ? std::strerror(readErrno) : "read error"));
      return false;
    }
    // Bytes that arrive together with the end of input are handed out before the end.
    if (input_.eof()) endPending_ = true;
    return end_ > 0;
  }

  std::istream& input_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t bufferStart_ = 0;  // bytes of the input before buffer_
  std::size_t lineStart_ = 0;
  bool endPending_ = false;
  std::optional<Error> failure_;
};

std::string trimWhiteSpace(const std::string& text) {
  constexpr const char* kWhiteSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Typed SQL is stored as typed: a "--" comment must end at its line, and a long line must not
// be split inside a name, a literal or a character.
Status checkUtf8(std::string_view line, std::size_t lineStart) {
  for (std::size_t pos = 0; pos < line.size();) {
    const Utf8Step step = nextUtf8(line, pos);
    if (step.codePoint == kInvalidByte) {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(line[pos]);
      return Error::loggedStatus("the SQL typed is not UTF-8: byte 0x" +
                                 std::string{kHex[byte >> 4], kHex[byte & 0xF]} + " at offset " +
                                 std::to_string(lineStart + pos) +
                                 " of standard input starts no character; no file was written");
    }
    pos += step.length;
  }
  return {};
}

// One section: its lines joined by line feeds, the ends of the whole text trimmed.
Result<std::string> collectSection(LineReader& reader) {
  std::string text;
  bool first = true;
  while (std::optional<std::string> line = reader.readLine()) {
    if (Status valid = checkUtf8(*line, reader.lineStart()); !valid)
      return std::move(valid).error();
    if (!first) text.push_back('\n');
    first = false;
    text.append(*line);
  }
  if (reader.failure()) return *reader.failure();
  return trimWhiteSpace(text);
}

// The prompt, then one section into `sql`.
Status promptedSection(LineReader& reader, const char* prompt, std::string& sql) {
  printLine(prompt);
  flushOut();
  Result<std::string> section = collectSection(reader);
  if (!section) return std::move(section).error();
  sql = std::move(*section);
  return {};
}

void printHint() {
  printLine(
      "Hint : Type as many lines as you want, when you want to finish ^D (non Windows) or ^X "
      "(Windows)");
}

}  // namespace

Status fnSql(Migration& document, std::istream& input) {
  printHint();
  LineReader reader(input);
  if (Status up = promptedSection(reader, "Enter SQL statements for Up section of migration",
                                  document.Up.Sql);
      !up)
    return up;
  return promptedSection(reader, "Now enter SQL statements for Down section of migration",
                         document.Down.Sql);
}

Status fnRepeatableSql(Migration& document, std::istream& input) {
  printHint();
  LineReader reader(input);
  return promptedSection(
      reader, "Enter the SQL statements that define it (up sends them again whenever they change)",
      document.Up.Sql);
}

}  // namespace kelvoran
