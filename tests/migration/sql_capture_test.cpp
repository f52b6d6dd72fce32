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

const std::string kPrompts =
    "Hint : Type as many lines as you want, when you want to finish ^D (non Windows) or ^X "
    "(Windows)\n"
    "Enter SQL statements for Up section of migration\n"
    "Now enter SQL statements for Down section of migration\n";

TEST(FnSql, JoinsLinesOfOneInputAndLeavesDownEmpty) {
  const std::string x5000(5000, 'x');
  const std::string y4096(4096, 'y');
  struct Case {
    std::string label, input, up;
  } cases[] = {
      {"joined by one space", "a\nb\nc\n", "a b c"},
      {"windows line ends", "a\r\nb\r\n", "a b"},
      {"empty line", "a\n\nb\n", "a  b"},
      {"inner spaces kept, ends trimmed", "  a\n  b  \n", "a   b"},
      {"no final line feed", "select 1;\nselect 2;", "select 1; select 2;"},
      {"lone carriage return stays inside", "a\rb\n", "a\rb"},
      {"line longer than the buffer", x5000 + "\n",
       std::string(4096, 'x') + " " + std::string(904, 'x')},
      {"line as long as the buffer", y4096 + "\r\nz\n", y4096 + " z"},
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
    EXPECT_EQ(document.Up.AddColumn.size() + document.Down.AddColumn.size(), 0u) << c.label;
  }
}

// Hands out its chunks one by one, with an end of input after each, as a terminal does when
// the user presses ^D.
class EndAfterEachChunk : public std::streambuf {
 public:
  explicit EndAfterEachChunk(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (endNext_ || next_ == chunks_.size()) {
      endNext_ = false;
      return traits_type::eof();
    }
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

TEST(FnSql, DownSectionReadsOnAfterTheFirstEnd) {
  EndAfterEachChunk source({"create table t (a int);\nmore\n", "drop table t;\n", "ignored\n"});
  std::istream input(&source);
  Migration document;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(fnSql(document, input).ok());
  flushOut();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(document.Up.Sql, "create table t (a int); more");
  EXPECT_EQ(document.Down.Sql, "drop table t;");
}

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
