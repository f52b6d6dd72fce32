// The help text, the man page and the bash completion: each says what the program accepts.
#include "app/help.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "app/option_table.h"
#include "base/text.h"
#include "runner/status.h"
#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

// The README, man page and completion script are read from the source tree under this root, so the
// tests check the files as they stand there.
const std::string kSource = KELVORAN_SOURCE_DIR;

TEST(Help, ListsCommandsSubActionsColumnsEnvironmentAndExamples) {
  const std::string help = helpText("kelvoran");
  // The newline in front of each heading ties it to the start of a line; the same words inside a
  // sentence do not count.
  for (const char* section : {"\n\nCommands", "\nSub-actions of add:\n", "\nColumns:\n",
                              "\nEnvironment:\n", "\nExit status:\n", "\nExamples:\n"}) {
    EXPECT_TRUE(contains(help, section)) << section;
  }
  for (const CommandSpec& command : kelvoranCommands()) {
    EXPECT_TRUE(contains(help, "\n  " + std::string(command.word))) << command.word;
    // Without this check, a command that has no short form would be searched for as "()".
    if (!command.shortForm.empty()) {
      EXPECT_TRUE(contains(help, "(" + std::string(command.shortForm) + ")")) << command.word;
    }
  }
  for (const SubActionHelp& sub : addSubActions()) {
    // The space after the word keeps a longer word that begins the same way from passing for this
    // entry.
    EXPECT_TRUE(contains(help, "\n  " + std::string(sub.word) + " ")) << sub.word;
    EXPECT_TRUE(contains(help, "(" + std::string(sub.shortForm) + ")")) << sub.word;
  }
  for (const char* variable : {"NO_COLOR", "TERM", "KELVORAN_DRIVER_DIR"})
    EXPECT_TRUE(contains(help, "\n  " + std::string(variable) + " ")) << variable;
}

TEST(ManPage, RendersWithoutWarnings) {
  // groff runs with all warnings on (-ww) and formatted output off (-z); man -l takes the page as
  // a local file instead of searching the installed ones.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"groff", "-man", "-ww", "-z", kSource + "/doc/kelvoran.1"},
        {"man", "--warnings", "-l", kSource + "/doc/kelvoran.1"}}) {
    std::vector<std::string> args = command;
    // Going through env finds groff and man on the PATH, and MANWIDTH fixes the line width, so
    // line-breaking warnings do not depend on the terminal.
    RunResult r = runProgram("/usr/bin/env", args, {.env = {{"MANWIDTH", "80"}}});
    EXPECT_EQ(r.exitCode, 0) << command[0] << r.err;
    // A formatter can warn and still exit with 0, so standard error has to be empty as well.
    EXPECT_EQ(r.err, "") << command[0];
  }
}

TEST(ManPage, NamesEveryOptionCommandAndSubAction) {
  // The raw page source is searched here, macros included, unlike in the Documentation test, which
  // goes through manText first.
  const std::string page = readFile(kSource + "/doc/kelvoran.1");
  // Each option has its own entry: ".B \-name" for a switch, ".BI \-name= VALUE" otherwise.
  for (const OptionSpec& option : kelvoranOptions()) {
    const std::string name(option.name);
    // For the name "dbType" this looks for ".B \-dbType" or ".BI \-dbType= " at the start of a
    // line. The newline or "= " that must follow keeps the option d from being satisfied by the
    // entry of dbType.
    EXPECT_TRUE(contains(page, "\n.B \\-" + name + "\n") ||
                contains(page, "\n.BI \\-" + name + "= "))
        << name;
  }
  for (const CommandSpec& command : kelvoranCommands())
    EXPECT_TRUE(contains(page, std::string(command.word))) << command.word;
  for (const SubActionHelp& sub : addSubActions())
    EXPECT_TRUE(contains(page, ".BI \"" + std::string(sub.word)) ||
                contains(page, ".B " + std::string(sub.word)))
        << sub.word;
  for (const char* part : {".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXAMPLES",
                           "noTransaction", "KELVORAN_DRIVER_DIR", "NO_COLOR"})
    EXPECT_TRUE(contains(page, part)) << part;
}

// Whether `word` stands in `text` as a word of its own, not inside a longer name.
bool mentions(const std::string& text, const std::string& word) {
  // Dash and underscore count as parts of a name, so "up" is not found inside "-upTo" or "up_x".
  const auto inName = [](char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; };
  // The search moves on by one character after a rejected hit: in "-upTo up" the first "up" fails
  // and the second one counts.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    // A word that begins with a dash marks its own start, so the character before it does not
    // matter. front() needs a word that is not empty.
    const bool startsWord = at == 0 || !inName(text[at - 1]) || word.front() == '-';
    const std::size_t end = at + word.size();
    // A dash right after the word is accepted, so "up-to" mentions "up", while "upTo" does not.
    if (startsWord && (end == text.size() || !inName(text[end]) || text[end] == '-')) return true;
  }
  return false;
}

// The man page as plain words: without its font changes (\fB, \fP, ...), "\-" as "-".
std::string manText(const std::string& page) {
  std::string out;
  for (std::size_t i = 0; i < page.size(); ++i) {
    // Skips three characters, two here and the third by the loop's own step, so only one-letter
    // font names are handled. For example, "\fB\-d\fP" becomes "-d".
    if (page.compare(i, 2, "\\f") == 0 && i + 2 < page.size()) {
      i += 2;
    } else if (page.compare(i, 2, "\\-") == 0) {
      out += '-';
      ++i;
    } else {
      out += page[i];
    }
  }
  return out;
}

// Every word a user may type or read, from the tables the program itself dispatches, parses and
// prints by: commands and short forms, the sub-words and options each command's arguments name
// ("applied|pending VERSION... | checksum VERSION...", "[-exitCode]"), the sub-actions of add,
// the options, and the states of status.
std::vector<std::string> wordsToDocument() {
  std::vector<std::string> words;
  for (const CommandSpec& command : kelvoranCommands()) {
    words.emplace_back(command.word);
    if (!command.shortForm.empty()) words.emplace_back(command.shortForm);
    std::string token;
    // Ends the token collected so far and keeps it only if it is something a user types literally.
    // From "applied|pending VERSION..." it keeps applied and pending; "VERSION..." fails on its
    // capitals and dots.
    const auto take = [&] {
      // Drops an option's value part, so "-name=VALUE" is documented as "-name"; without "=", find
      // gives npos and the token stays whole.
      if (token.starts_with("-")) token = token.substr(0, token.find('='));
      // all_of is true for an empty range, so the empty tokens between neighbouring separators, as
      // in " | ", must be ruled out first.
      const bool lowerWord = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || c == '_';
      });
      if (lowerWord || (token.size() > 1 && token.starts_with("-"))) words.push_back(token);
      // Cleared for rejected tokens too, or the next token would be glued to this one.
      token.clear();
    };
    for (char c : command.arguments) {
      if (c == ' ' || c == '|' || c == '[' || c == ']') {
        take();
      } else {
        token += c;
      }
    }
    // The last token has no separator behind it, so it is taken here.
    take();
  }
  for (const SubActionHelp& sub : addSubActions()) {
    words.emplace_back(sub.word);
    words.emplace_back(sub.shortForm);
  }
  for (const OptionSpec& option : kelvoranOptions())
    words.push_back("-" + std::string(option.name));
  for (std::string_view state : statusStates()) words.emplace_back(state);
  return words;
}

TEST(Documentation, EveryCommandSubActionOptionAndStateIsInTheReadmeManPageAndHelp) {
  const std::string readme = readFile(kSource + "/README.md");
  const std::string page = manText(readFile(kSource + "/doc/kelvoran.1"));
  const std::string help = helpText("kelvoran");
  const std::vector<std::string> words = wordsToDocument();
  // Guards the loop below: if the tables were split wrongly and words went missing, that loop
  // would simply check less and still pass.
  for (const char* expected : {"checksum", "-upTo", "-exitCode", "datatypes", "unknown keys"})
    EXPECT_NE(std::find(words.begin(), words.end(), expected), words.end()) << expected;
  for (const std::string& word : words) {
    EXPECT_TRUE(mentions(readme, word)) << "README.md lacks " << word;
    EXPECT_TRUE(mentions(page, word)) << "doc/kelvoran.1 lacks " << word;
    EXPECT_TRUE(mentions(help, word)) << "help lacks " << word;
  }
}

// Completes the words (the last is the one being typed) as bash would, in `cwd`.
std::string complete(const std::vector<std::string>& words, const std::string& cwd) {
  // Single quotes keep an empty word as an element of the array and stop the shell from expanding
  // the others. A word that itself holds a single quote would break the script.
  std::string script = "source '" + kSource + "/completion/kelvoran.bash'; COMP_WORDS=(";
  for (const std::string& word : words) script += "'" + word + "' ";
  // COMP_CWORD is the index of the last word, so the list must not be empty. With no suggestions
  // printf still prints one newline, which is why "\n" is the expected result for none.
  script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
            "; _kelvoran; printf '%s\\n' \"${COMPREPLY[@]}\"";
  RunResult r = runProgram("/bin/bash", {"--norc", "-c", script}, {.cwd = cwd});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(Completion, KnowsEveryOptionCommandAndSubAction) {
  TempDir dir;
  const std::string options = complete({"kelvoran", "-"}, dir.str());
  for (const OptionSpec& option : kelvoranOptions())
    EXPECT_TRUE(contains(options, "-" + std::string(option.name) + "\n")) << option.name;
  const std::string commands = complete({"kelvoran", ""}, dir.str());
  for (const CommandSpec& command : kelvoranCommands()) {
    // Completion offers one shell word at a time, so a command word with a space in it is not
    // expected as a line of its own.
    if (std::string_view(command.word).find(' ') == std::string_view::npos) {
      EXPECT_TRUE(contains(commands, std::string(command.word) + "\n")) << command.word;
    }
  }
  const std::string subActions = complete({"kelvoran", "add", ""}, dir.str());
  for (const SubActionHelp& sub : addSubActions())
    EXPECT_TRUE(contains(subActions, std::string(sub.word) + "\n")) << sub.word;
}

TEST(Completion, ValuesAndVersions) {
  TempDir dir;
  // Directory, format and prefix each select different files: 20240101000003 needs xml,
  // 20240101000004 needs the prefix p_, 20230101000000 lies in the working directory itself, and
  // notes.txt is never a version.
  for (const char* name :
       {"m/20240101000001.json.klvrn", "m/20240101000002.json.klvrn", "m/20240101000003.xml.klvrn",
        "m/p_20240101000004.json.klvrn", "20230101000000.json.klvrn", "notes.txt"}) {
    dir.write(name, "{}");
  }
  // Bash splits words at "=", so "-dbType=po" reaches the completion as three words; the joined
  // form "-migDir=m" is tried too. The directory is given both with and without its slash, and XML
  // in capitals still selects the xml file.
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {{"kelvoran", "-dbType", "=", "po"}, "postgres\npostgresql\n"},
      {{"kelvoran", "-dbType", "s"}, "sqlite3\nsqlite\n"},
      {{"kelvoran", "-color", "=", ""}, "always\nnever\nauto\n"},
      {{"kelvoran", "-d", "x", "-u", "me", "st"}, "status\n"},
      {{"kelvoran", "c", ""}, "conf\ndatabase\n"},
      {{"kelvoran", "st", "-format", "=", "j"}, "json\n"},
      {{"kelvoran", "up", ""}, "20230101000000\n"},
      {{"kelvoran", "-migDir", "=", "m", "up", ""}, "20240101000001\n20240101000002\n"},
      {{"kelvoran", "-migDir", "m/", "redo", "2024"}, "20240101000001\n20240101000002\n"},
      {{"kelvoran", "-migDir=m", "-migOutput=XML", "u", ""}, "20240101000003\n"},
      {{"kelvoran", "-migDir", "m", "-migFilePrefix", "p_", "mark", "applied", ""},
       "20240101000004\n"},
      {{"kelvoran", "-d", "up", "up", ""}, "20230101000000\n"},  // -d took the first "up"
      {{"kelvoran", "-h", "up", "do"}, "down\n"},                // so did -h, and -indexSuffix
      {{"kelvoran", "-indexSuffix", "up", "do"}, "down\n"},
      {{"kelvoran", "down", ""}, "\n"},
      {{"kelvoran", "plan", ""}, "up\ndown\nredo\n"},
      {{"kelvoran", "pl", "-offline", "up", ""}, "20230101000000\n"},
      {{"kelvoran", "plan", "-format", "=", "s"}, "sql\n"},
      {{"kelvoran", "check", "-s"}, "-strict\n"},
      {{"kelvoran", "mark", ""}, "applied\npending\nchecksum\n"},
      {{"kelvoran", "-d=x", "mark", "ch"}, "checksum\n"},
      {{"kelvoran", "mark", "applied", "-"}, "-upTo\n"},
      {{"kelvoran", "mark", "pending", "-"}, "\n"},
      {{"kelvoran", "mark", "applied", "-upTo", ""}, "20230101000000\n"},
      {{"kelvoran", "mark", "checksum", ""}, "20230101000000\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(complete(c.words, dir.str()), c.expected) << testing::PrintToString(c.words);

  // Without options the configuration file's directory is used.
  dir.write("kelvoran.conf.json", R"({"MigrationDirectory": "m/"})");
  // The configuration file is written only after the loop, because it would redirect the cases
  // above that give no -migDir from the working directory to m/.
  EXPECT_EQ(complete({"kelvoran", "up", ""}, dir.str()), "20240101000001\n20240101000002\n");
}

}  // namespace
}  // namespace kelvoran::test
