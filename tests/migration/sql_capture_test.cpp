/*
 * Drives fnSql, which prompts for SQL and reads an Up and then a Down section from a stream into a
 * Migration. Ordinary cases use string streams, whose single end leaves Down empty. Two custom
 * stream buffers supply what a string stream cannot: input that goes on after an end, and a read
 * that throws. In every test stdout is captured around the call, and flushOut runs before the
 * capture is collected.
 */
#include "migration/sql_capture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "base/console.h"

namespace kelvoran {
namespace {

// The complete expected output for each accepted input: the Down prompt appears even when the
// input has already ended in the Up section.
const std::string kPrompts =
    "Hint : Type as many lines as you want, when you want to finish ^D (non Windows) or ^X "
    "(Windows)\n"
    "Enter SQL statements for Up section of migration\n"
    "Now enter SQL statements for Down section of migration\n";

TEST(FnSql, KeepsTheLinesAsTypedAndLeavesDownEmpty) {
  const std::string x9000(9000, 'x');
  // Exactly one buffer long, so in the case that uses it the carriage return and line feed arrive
  // only with the next read and must still count as one line end.
  const std::string y4096(4096, 'y');
  // A two-byte character across the 4096-byte boundary of the read buffer.
  const std::string across = std::string(4095, 'a') + "\xC3\xA9" + std::string(10, 'b');
  // 23 + 4088 + 2 = 4113 bytes, so byte 4096 falls inside the quoted text and the literal must not
  // be broken there.
  const std::string literal = "INSERT INTO t VALUES ('" + std::string(4088, 'q') + "')";
  struct Case {
    std::string label, input, up;
  } cases[] = {
      {"joined by line feeds", "a\nb\nc\n", "a\nb\nc"},
      {"a comment ends at its line", "CREATE TABLE a(x int); -- a\nINSERT INTO a VALUES (1);\n",
       "CREATE TABLE a(x int); -- a\nINSERT INTO a VALUES (1);"},
      {"windows line ends", "a\r\nb\r\n", "a\nb"},
      {"empty line", "a\n\nb\n", "a\n\nb"},
      {"inner spaces kept, ends trimmed", "  a\n  b  \n", "a\n  b"},
      {"no final line feed", "select 1;\nselect 2;", "select 1;\nselect 2;"},
      {"lone carriage return stays inside", "a\rb\n", "a\rb"},
      {"line longer than the buffer stays whole", x9000 + "\n", x9000},
      {"character across the buffer boundary", across + "\n", across},
      {"long literal", literal + "\n", literal},
      {"line as long as the buffer", y4096 + "\r\nz\n", y4096 + "\nz"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    std::istringstream input(c.input);
    Migration document;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(fnSql(document, input).ok()) << c.label;
    flushOut();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPrompts) << c.label;
    EXPECT_EQ(document.Up.Sql, c.up) << c.label;
    EXPECT_EQ(document.Down.Sql, "") << c.label;
    // Typed SQL is stored as raw text and is not turned into column operations.
    EXPECT_EQ(document.Up.AddColumn.size() + document.Down.AddColumn.size(), 0u) << c.label;
  }
}

// Hands out its chunks one by one, with an end of input after each, as a terminal does when
// the user presses ^D.
class EndAfterEachChunk : public std::streambuf {
 public:
  explicit EndAfterEachChunk(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

 protected:
  // Calls alternate between a chunk and an end: chunk 0, end, chunk 1, end, and so on, then ends
  // for good. Chunks must not be empty, because the first character of the new one is returned.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (endNext_ || next_ == chunks_.size()) {
      endNext_ = false;
      return traits_type::eof();
    }
    // The chunk is copied into a member because setg keeps pointers into it until the next refill.
    current_ = chunks_[next_++];
    endNext_ = true;
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::string> chunks_;
  std::string current_;
  std::size_t next_ = 0;
  bool endNext_ = false;
};

// The first end sets eofbit on the stream, so Down is filled only if fnSql clears that state
// before its second section. The third chunk shows that reading stops at the second end.
TEST(FnSql, DownSectionReadsOnAfterTheFirstEnd) {
  EndAfterEachChunk source({"create table t (a int);\nmore\n", "drop table t;\n", "ignored\n"});
  std::istream input(&source);
  Migration document;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(fnSql(document, input).ok());
  flushOut();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(document.Up.Sql, "create table t (a int);\nmore");
  EXPECT_EQ(document.Down.Sql, "drop table t;");
}

// Offsets count bytes from the start of the input: 10 for the first line plus 8 for the opening of
// the second gives 18. The blank after each number keeps 18 from matching 180.
TEST(FnSql, InputThatIsNotUtf8IsRefusedNamingTheOffset) {
  struct Case {
    std::string label, input, offset;
  } cases[] = {
      {"stray continuation byte", "select 1;\nselect '\x80';\n", "offset 18 "},
      {"valid characters pass", "select '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80';\n", ""},
      {"overlong form", "\xC0\xAF", "offset 0 "},
      {"bad byte after the buffer", std::string(5000, 'a') + "\xFF\n", "offset 5000 "},
  };
  for (const Case& c : cases) {
    std::istringstream input(c.input);
    Migration document;
    testing::internal::CaptureStdout();
    Status captured = fnSql(document, input);
    flushOut();
    testing::internal::GetCapturedStdout();
    if (c.offset.empty()) {
      EXPECT_TRUE(captured.ok()) << c.label;
      continue;
    }
    // Stops here on success, since error() is read below.
    ASSERT_FALSE(captured.ok()) << c.label;
    EXPECT_EQ(captured.error().status, 1) << c.label;
    EXPECT_NE(captured.error().message.find(c.offset), std::string::npos)
        << c.label << ": " << captured.error().message;
  }
}

// An istream catches what its buffer throws and sets badbit, so the reader sees a failed read, not
// a normal end.
class FailingSource : public std::streambuf {
 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }
};

TEST(FnSql, ReadErrorIsAUsageStopOnStderr) {
  FailingSource source;
  std::istream input(&source);
  Migration document;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = -1;
  if (Status captured = fnSql(document, input); !captured) {
    showError(captured.error());
    status = captured.error().status;
  }
  flushOut();
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("read standard input"), std::string::npos) << err;
  EXPECT_EQ(document.Up.Sql, "");
}

}  // namespace
}  // namespace kelvoran
