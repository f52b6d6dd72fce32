/*
 * Builds the help output from the shared option, command and status tables plus one local table of
 * sub-actions, so a row added to a table is listed without a change to the code here. The long
 * text grows in one string from top to bottom: usage, commands, sub-actions, wrapped state names,
 * then fixed prose. Both row sections measure their widest first column before they print a row,
 * because the padding depends on it.
 */
#include "app/help.h"

#include <array>

#include "app/commands.h"
#include "app/option_table.h"
#include "app/options.h"
#include "runner/status.h"

namespace kelvoran {
namespace {

// The element count is deduced, so a row can be added without changing a size. addSubActions hands
// out a view of this array, which therefore has to keep its static storage.
const std::array kSubActions{
    SubActionHelp{"add_column", "ac", "TABLE COLUMNS...", "add the columns; down drops them"},
    SubActionHelp{"drop_column", "dc", "TABLE COLUMNS...",
                  "drop the columns; down re-adds what was typed"},
    SubActionHelp{"create_table", "ct", "TABLE COLUMNS...", "create the table; down drops it"},
    SubActionHelp{"drop_table", "dt", "TABLE [COLUMNS...]",
                  "drop the table; down recreates it with the typed columns"},
    SubActionHelp{"add_index", "ai", "TABLE COLUMNS...",
                  "create an index on the columns; down drops it"},
    SubActionHelp{"drop_index", "di", "TABLE COLUMNS...", "drop the index; down creates it again"},
    SubActionHelp{"rename_table", "rt", "OLD NEW", "rename OLD to NEW; down renames it back"},
    SubActionHelp{"sql", "s", "", "SQL typed on standard input; down: what follows the first ^D"},
    SubActionHelp{"repeatable", "rp", "NAME",
                  "the repeatable migration R_NAME, its SQL typed on standard input"},
};

// "  " + first, padded to `width`, + "(" + shortForm + ")" padded, + summary.
void appendRow(std::string& out, std::string_view first, std::size_t width,
               std::string_view shortForm, std::string_view summary) {
  out.append("  ").append(first);
  // The comparison guards an unsigned subtraction, which would wrap to a huge count for a text
  // wider than the column. With width 12, a 2-character text gets 10 spaces, then the 2 that
  // separate the columns.
  out.append(first.size() < width ? width - first.size() : 0, ' ').append("  ");
  std::string shortText;
  if (!shortForm.empty()) shortText.append("(").append(shortForm).append(")");
  // Summaries line up with or without a short form: "(ac)" is 4 characters and gets 6 spaces, an
  // empty one gets all 10.
  out.append(shortText).append(shortText.size() < 10 ? 10 - shortText.size() : 0, ' ');
  out.append(summary).push_back('\n');
}

// Used both to measure and to print, so the two agree. "rename_table" with "OLD NEW" is 20
// characters; a word without arguments gets no trailing space.
std::string withArguments(std::string_view word, std::string_view arguments) {
  std::string text(word);
  if (!arguments.empty()) text.append(" ").append(arguments);
  return text;
}

}  // namespace

std::span<const SubActionHelp> addSubActions() { return kSubActions; }

std::string helpText(std::string_view programName) {
  std::string out = usageText(kelvoranOptions(), programName);
  out.append("\n\nCommands (short forms in brackets); options go before the command word:\n");
  std::size_t width = 0;
  for (const CommandSpec& c : kelvoranCommands())
    width = std::max(width, withArguments(c.word, c.arguments).size());
  for (const CommandSpec& c : kelvoranCommands())
    appendRow(out, withArguments(c.word, c.arguments), width, c.shortForm, c.summary);

  out.append("\nSub-actions of add:\n");
  // Starts over, so the sub-actions get a column as wide as their own longest entry, not that of
  // the commands.
  width = 0;
  for (const SubActionHelp& s : kSubActions)
    width = std::max(width, withArguments(s.word, s.arguments).size());
  for (const SubActionHelp& s : kSubActions)
    appendRow(out, withArguments(s.word, s.arguments), width, s.shortForm, s.summary);

  // The states of status, wrapped as the other sections are.
  out.append("\nStates shown by status (V: a version):\n ");
  // Characters on the current line so far; the 1 is the space written after the line break. It has
  // to be kept in step with each append below.
  std::size_t column = 1;
  const std::span<const std::string_view> states = statusStates();
  for (std::size_t i = 0; i < states.size(); ++i) {
    // The comma is part of the item, so it counts towards the line length and cannot be wrapped
    // away from its state. The last state gets none.
    const std::string item = std::string(states[i]) + (i + 1 < states.size() ? "," : "");
    // A line may be exactly 92 characters long. At column 80 an 11-character item gives 80 + 1 +
    // 11 = 92 and stays, while a 12-character one gives 93 and opens a new line.
    if (column + 1 + item.size() > 92) {
      out.append("\n ");
      column = 1;
    }
    out.append(" ").append(item);
    column += 1 + item.size();
  }
  out.append("\n");

  out.append(
      "\nColumns:\n"
      "  name:type, name:type(length) or name:type(precision,scale), e.g. age:int\n"
      "  'name:varchar(255)' 'price:decimal(10,2)' (quote brackets for the shell). A name is\n"
      "  2-15 letters, digits, _ or $; the type is one MySQL, PostgreSQL or SQLite knows\n"
      "  (kelvoran list datatypes). Commas and spaces around a word are ignored.\n"
      "\nSettings, highest first:\n"
      "  1. options on the command line, also one equal to its default; an empty value (-h=)\n"
      "     counts as not given, and -url's parts rank below the single options\n"
      "  2. the environment: KELVORAN_<FIELD>, the field name upper-cased (KELVORAN_DBPASSWORD,\n"
      "     KELVORAN_DBHOSTNAME, KELVORAN_SSLMODE, ...), then the parts of KELVORAN_URL\n"
      "  3. the configuration file: -config=FILE, else kelvoran.conf.json or kelvoran.conf.xml\n"
      "     in the working directory\n"
      "  4. the built-in defaults\n"
      "\nEnvironment:\n"
      "  KELVORAN_<FIELD>     a setting, as above; KELVORAN_URL the database as one URL\n"
      "  PGSSLMODE, PGSSLROOTCERT, ...  PostgreSQL's own, where -sslMode etc. are not given\n"
      "  NO_COLOR             any non-empty value: status lines without colour escapes\n"
      "  TERM                 \"dumb\": the same (-color=always keeps the colour)\n"
      "  KELVORAN_DRIVER_DIR  directory searched first for the database driver modules\n"
      "\nExit status:\n"
      "  0 success, 1 a failed run (check: an error), 2 a usage error,\n"
      "  3 status -exitCode: a migration is pending or unusable\n"
      "\nExamples:\n"
      "  kelvoran -dbType=sqlite3 -d=demo.db add create_table users 'name:varchar(255)' age:int\n"
      "  kelvoran -dbType=postgres -h=db.example.com -port=5432 -u=app -d=shop -p up\n"
      "  KELVORAN_DBPASSWORD=... kelvoran -url=postgres://app@db.example.com/shop?sslmode=require "
      "-wait=60 up\n"
      "  kelvoran -dbType=sqlite3 -d=demo.db status -exitCode || echo \"demo.db is not up to "
      "date\"\n"
      "  kelvoran -dbType=postgres check && kelvoran -dbType=postgres plan -offline up\n"
      "  kelvoran -dbType=postgres -d=shop -u=app -p -migTableName=kelvoran_migrations "
      "import dbmate db/migrations -adopt\n"
      "\nThe manual: man kelvoran\n");
  return out;
}

std::string shortUsage(std::string_view programName) {
  std::string out = "Usage: ";
  out.append(programName).append(" [OPTIONS] COMMAND [WORDS...]\nCommands:");
  for (const CommandSpec& c : kelvoranCommands()) {
    // Command words made of two words are left out to keep this list short; the full help lists
    // them.
    if (c.word.find(' ') == std::string_view::npos) out.append(" ").append(c.word);
  }
  out.append("\nRun \"").append(programName).append(" help\" for the options and examples.");
  return out;
}

}  // namespace kelvoran
