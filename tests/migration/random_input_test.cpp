// A bounded, deterministic share of the fuzzing on every test run: random and mutated inputs
// through the decoders, the option parser and the column parser, checked for the properties
// the libFuzzer targets check (fuzz/fuzz_properties.h). scripts/fuzz explores much further.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "fuzz_properties.h"
#include "sample_documents.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

// Sized so each test takes a few seconds in the unoptimised sanitizer build.
constexpr int kParserInputs = 20000;
// checkInputs alternates its two kinds of input, so 10000 means 5000 random byte strings and 5000
// mutated seeds, after the unchanged seeds.
constexpr int kDecoderInputs = 10000;
constexpr int kGeneratedDocuments = 2000;  // each is a whole document through both formats
using Random = std::mt19937_64;
// The standard fixes the output of mt19937_64 for a given seed, and each test creates its own
// generator from this one. An input number in a failure message therefore leads to the same input
// on the next run, whichever tests ran before it, as long as the corpus, tokens and drawing code
// stay the same.
constexpr Random::result_type kSeed = 20240101;

// The committed seed corpus of a fuzz target.
std::vector<std::string> seedCorpus(const std::string& target) {
  // KELVORAN_FUZZ_CORPUS must be defined by the build as the directory that holds one subdirectory
  // per target. A missing subdirectory makes directory_iterator throw, while an empty one gives an
  // empty list, which checkInputs reports.
  const std::filesystem::path dir = std::filesystem::path(KELVORAN_FUZZ_CORPUS) / target;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // The order of directory_iterator is unspecified. Without sorting, the same random number could
  // pick a different seed on another machine.
  std::sort(files.begin(), files.end());
  std::vector<std::string> seeds;
  for (const auto& file : files) seeds.push_back(readFile(file));
  return seeds;
}

// The result lies from 0 to bound - 1, so callers add 1 where the upper end is allowed. A bound of
// 0 would divide by zero and returns 0 without drawing a number. Plain modulo gives the same value
// with every standard library, which uniform_int_distribution does not promise.
std::size_t below(Random& random, std::size_t bound) { return bound == 0 ? 0 : random() % bound; }

// The length can be anything from 0 to maxLength inclusive. Each byte keeps the low eight bits of
// its own draw, so NUL and invalid UTF-8 occur too.
std::string randomBytes(Random& random, std::size_t maxLength) {
  std::string bytes(below(random, maxLength + 1), '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A few edits of the kinds a fuzzer makes: byte changes, inserted tokens, cut, doubled and
// spliced ranges.
std::string mutated(Random& random, const std::vector<std::string>& seeds,
                    const std::vector<std::string>& tokens) {
  // Both seeds and tokens must be non-empty, because below returns 0 for an empty list and index 0
  // would then be out of range. checkInputs checks the seeds before it calls this.
  std::string text = seeds[below(random, seeds.size())];
  // One to four edits, each applied to the result of the one before.
  for (std::size_t edits = 1 + below(random, 4); edits > 0; --edits) {
    // The position may equal the size, meaning the end of the text, which insert, erase, substr
    // and resize accept. The length never reaches past the end: with 10 bytes and position 7 it is
    // 0 to 3. Both are drawn for every edit, even when the chosen case needs only one of them.
    const std::size_t pos = below(random, text.size() + 1);
    const std::size_t length = below(random, text.size() - pos + 1);
    switch (random() % 6) {
      case 0:
        // Here the end position has no byte to overwrite, so the edit is skipped. This also covers
        // a text that earlier edits have emptied.
        if (pos < text.size()) text[pos] = static_cast<char>(random());
        break;
      case 1:
        text.insert(pos, tokens[below(random, tokens.size())]);
        break;
      case 2:
        text.erase(pos, length);
        break;
      case 3:
        // substr makes a copy first, so the insertion does not read from the string it is
        // changing. The range then stands twice in a row.
        text.insert(pos, text.substr(pos, length));
        break;
      // Keeps the start of the text and adds the tail of a seed, which may be the same seed again.
      // The tail may also be empty, which makes this a plain cut.
      case 4: {
        const std::string& other = seeds[below(random, seeds.size())];
        text = text.substr(0, pos) + other.substr(below(random, other.size() + 1));
        break;
      }
      // The position is never beyond the size, so resize only shortens the text and adds no
      // padding.
      default:
        text.resize(pos);
        break;
    }
  }
  return text;
}

// Random bytes or a mutated seed, alternately.
template <class Check>
void checkInputs(const std::string& target, int count, const std::vector<std::string>& tokens,
                 std::size_t maxLength, Check check) {
  // maxLength limits only the random byte strings. Mutated seeds keep their own length and may
  // grow through insertions, doubling and splicing.
  const std::vector<std::string> seeds = seedCorpus(target);
  // The ASSERT macros return from the current function, which is why this one returns void. They
  // end the checking here but not the calling test.
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target;
  Random random(kSeed);
  // A check returns an empty string when its properties hold and a description otherwise. The
  // seeds run unchanged first, so a failure that a seed causes by itself is not mistaken for the
  // effect of a mutation.
  for (const std::string& seed : seeds) ASSERT_EQ(check(seed), "") << quoteText(seed);
  for (int i = 0; i < count; ++i) {
    // Only the chosen branch draws from the generator. Even numbers give random bytes and odd
    // numbers a mutated seed.
    const std::string input =
        i % 2 == 0 ? randomBytes(random, maxLength) : mutated(random, seeds, tokens);
    ASSERT_EQ(check(input), "") << "input " << i << ": " << quoteText(input);
  }
}

// Shared by the JSON and XML tests, so each decoder also meets the syntax of the other. Several
// entries are broken on purpose when they stand alone: a lone surrogate escape, a UTF-8 lead byte
// without its continuation, a continuation byte without its lead, and U+FFFE and &#0;, which XML
// 1.0 does not allow. The last entry needs an explicit length to hold a NUL.
const std::vector<std::string> kDocumentTokens{"{",
                                               "}",
                                               "[",
                                               "]",
                                               ":",
                                               ",",
                                               "\"",
                                               "\\",
                                               "\\u0000",
                                               "\\ud800",
                                               "\\u2028",
                                               "null",
                                               "1",
                                               "true",
                                               "<",
                                               ">",
                                               "/",
                                               "&",
                                               "&#34;",
                                               "&#0;",
                                               "&#xD;",
                                               "&lt;",
                                               "<![CDATA[",
                                               "]]>",
                                               "<!--",
                                               "-->",
                                               "<?xml version=\"1.0\"?>",
                                               "\"id\": ",
                                               "\"up\": {",
                                               "\"down\": ",
                                               "\"columns\": [{",
                                               "\"sql\": \"",
                                               "<id>",
                                               "</id>",
                                               "<up>",
                                               "</up>",
                                               "<columns>",
                                               "</columns>",
                                               "<sql>",
                                               "</sql>",
                                               "\xC3\xA9",
                                               "\xE2\x80\xA8",
                                               "\xEF\xBF\xBE",
                                               "\xC3",
                                               "\x80",
                                               std::string("\0", 1)};

TEST(RandomInput, JsonDecoderKeepsItsProperties) {
  checkInputs("json_decoder", kDecoderInputs, kDocumentTokens, 512, fuzz::checkJsonDecoder);
}

TEST(RandomInput, XmlDecoderKeepsItsProperties) {
  checkInputs("xml_decoder", kDecoderInputs, kDocumentTokens, 512, fuzz::checkXmlDecoder);
}

TEST(RandomInput, EveryDocumentSurvivesBothFormats) {
  // The fixed documents use EXPECT, so one failure does not hide the others. The loop below uses
  // ASSERT and stops at its first failing input.
  EXPECT_EQ(fuzz::checkRoundTrip(createUsersMigration()), "");
  EXPECT_EQ(fuzz::checkRoundTrip(everyOperationMigration()), "");
  EXPECT_EQ(fuzz::checkRoundTrip(builtInDefaults()), "");
  Random random(kSeed);
  for (int i = 0; i < kGeneratedDocuments; ++i) {
    // No seed corpus is used here. Each string of up to 128 random bytes is the only input to
    // checkGeneratedDocuments, so the bytes printed on failure are enough to repeat the case.
    const std::string bytes = randomBytes(random, 128);
    ASSERT_EQ(fuzz::checkGeneratedDocuments(bytes), "")
        << "input " << i << ": " << quoteText(bytes);
  }
}

TEST(RandomInput, OptionParserKeepsItsProperties) {
  // The NUL token matters because every input goes through splitAtNul before it reaches the option
  // check.
  const std::vector<std::string> tokens{std::string("\0", 1),
                                        "-",
                                        "--",
                                        "=",
                                        "-d",
                                        "--d=",
                                        "-p",
                                        "-p=",
                                        "T",
                                        "maybe",
                                        "-version",
                                        "-help",
                                        "--help",
                                        "---",
                                        "-=",
                                        "-h",
                                        "-migDir=",
                                        "//",
                                        "-migOutput=XML",
                                        "-migTableName=A",
                                        "-dbType=sqlite3",
                                        "-u",
                                        "up",
                                        "\n",
                                        "\xC3\xA9",
                                        "\xE2\x80\x8B",
                                        "\x7F",
                                        "\xFF"};
  checkInputs("options", kParserInputs, tokens, 64, [](const std::string& bytes) {
    return fuzz::checkOptionParser(fuzz::splitAtNul(bytes));
  });
}

TEST(RandomInput, DatabaseUrlsKeepTheirProperties) {
  // Holds whole percent escapes as well as a bare %, so mutations produce both complete and
  // cut-off escapes next to the separators of a URL.
  const std::vector<std::string> tokens{
      "://", ":", "@", "/", "?",       "#",        "%",        "%40",      "%00",      "%2F",  "[",
      "]",   "&", "=", "+", "sslmode", "postgres", "sqlite3:", "mysql://", "\xC3\xA9", "\xFF", " "};
  checkInputs("database_url", kParserInputs, tokens, 96,
              [](const std::string& text) { return fuzz::checkDatabaseUrl(text); });
}

// The lenient column parser logs a warning per call; those lines would bury the test output.
class StderrSilenced {
 public:
  // Redirects descriptor 2 itself, so output is silenced whether it comes through stdio or a
  // direct write. The flush comes first so that text buffered earlier still reaches the real
  // stderr. Once dup2 has made descriptor 2 refer to /dev/null, the extra descriptor can be
  // closed.
  StderrSilenced() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  // The flush must come before the restore, or lines still buffered would appear on the real
  // stderr after all.
  ~StderrSilenced() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // A copy would hold the same saved_ descriptor, and the second destructor would restore from and
  // close a descriptor that is already closed.
  StderrSilenced(const StderrSilenced&) = delete;
  StderrSilenced& operator=(const StderrSilenced&) = delete;

 private:
  // A duplicate of the original stderr, owned by this object from constructor to destructor.
  int saved_;
};

TEST(RandomInput, ColumnParserKeepsItsProperties) {
  const std::vector<std::string> tokens{std::string("\0", 1),
                                        ":",
                                        "(",
                                        ")",
                                        "(11)",
                                        ",",
                                        " ",
                                        "id",
                                        "$",
                                        "_",
                                        "0",
                                        "99",
                                        "int",
                                        "VarChar",
                                        "uuid",
                                        "txid_snapshot",
                                        "abcdefghijklmnop",
                                        "decimal(10,2)",
                                        "\xC3\xA9",
                                        "\xFF"};
  // Must be declared before the checks and stay in scope until they end. GoogleTest prints its
  // failures to standard output, so they remain visible.
  StderrSilenced quiet;
  checkInputs("column_parser", kParserInputs, tokens, 48, fuzz::checkColumnParser);
}

}  // namespace
}  // namespace kelvoran::test
