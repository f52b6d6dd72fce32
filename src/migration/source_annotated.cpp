// The tools that keep both halves in one .sql file and mark them with comment lines: dbmate
// ("-- migrate:up"), goose ("-- +goose Up") and sql-migrate ("-- +migrate Up"). The text between
// two marker lines is a half, kept byte for byte (statement markers and all: they are comments,
// and kelvoran's own reading of the SQL finds the same statement ends).
#include <functional>

#include "base/files.h"
#include "base/text.h"
#include "migration/source_migrations.h"

namespace kelvoran {
namespace {

// What one line means to splitHalves. Kind None with an empty error is ordinary text; a non-empty
// error stops the import whatever kind says, so a reader may set both.
struct Marker {
  enum class Kind { None, Up, Down, StatementBegin, StatementEnd, NoTransaction } kind = Kind::None;
  bool noTransaction = false;  // an option on an Up or Down line
  std::string error;           // an annotation the format has, but kelvoran cannot carry
};

using MarkerReader = std::function<Marker(std::string_view line)>;

// The result is a view into text and must not outlive it. Text of blanks alone gives an empty
// view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Splits at runs of blanks, so no word is empty and blank text gives no words. The words are views
// into text, which must outlive them.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r", at);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// dbmate: "-- migrate:up" and "-- migrate:down", each with options such as
// "transaction:false".
Marker dbmateMarker(std::string_view line) {
  // A marker must start in the first column, but blanks after the dashes are optional:
  // "--migrate:up" counts too.
  Marker marker;
  if (!line.starts_with("--")) return marker;
  std::string_view rest = trimmed(line.substr(2));
  for (auto [word, kind] : {std::pair{std::string_view("migrate:up"), Marker::Kind::Up},
                            {std::string_view("migrate:down"), Marker::Kind::Down}}) {
    // The word must be the whole text or be followed by a blank, so "migrate:update" stays an
    // ordinary comment. The index is in range because rest starts with word without being equal to
    // it, hence is longer.
    if (rest != word &&
        !(rest.starts_with(word) && (rest[word.size()] == ' ' || rest[word.size()] == '\t'))) {
      continue;
    }
    marker.kind = kind;
    // Options are blank-free words, so "transaction: false" is refused as two unknown ones, and
    // the message names the last. "transaction:true" is accepted without effect, as it is the
    // default.
    for (std::string_view option : wordsOf(rest.substr(word.size()))) {
      if (option == "transaction:false") {
        marker.noTransaction = true;
      } else if (option != "transaction:true") {
        marker.error = "the dbmate option " + quoteText(option) + " is not one kelvoran knows";
      }
    }
    return marker;
  }
  return marker;
}

// goose: "-- +goose <annotation>", annotations in any letter case, at the start of the line.
Marker gooseMarker(std::string_view line) {
  Marker marker;
  static constexpr std::string_view kPrefix = "-- +goose";
  if (line.size() < kPrefix.size() || asciiLower(line.substr(0, kPrefix.size())) != kPrefix) {
    return marker;
  }
  // Compared whole after trimming, so "NO TRANSACTION" matches only with a single space between
  // its words.
  const std::string annotation = asciiLower(trimmed(line.substr(kPrefix.size())));
  if (annotation == "up") {
    marker.kind = Marker::Kind::Up;
  } else if (annotation == "down") {
    marker.kind = Marker::Kind::Down;
  } else if (annotation == "statementbegin") {
    marker.kind = Marker::Kind::StatementBegin;
  } else if (annotation == "statementend") {
    marker.kind = Marker::Kind::StatementEnd;
  } else if (annotation == "no transaction") {
    marker.kind = Marker::Kind::NoTransaction;
  } else if (annotation.starts_with("envsub")) {
    // Matched by its beginning, so ENVSUB is refused whatever follows it.
    marker.error =
        "it uses goose's ENVSUB, which fills in environment variables when goose runs it; "
        "kelvoran runs SQL as written: put the values in the file, then import it";
  } else {
    // A line with the goose prefix does not pass as a plain comment: a misspelt or empty
    // annotation stops the import instead of leaving SQL in the wrong half.
    marker.error = "the goose annotation " + quoteText(trimmed(line)) + " is not one goose has";
  }
  return marker;
}

// sql-migrate: "-- +migrate Up [notransaction]", "-- +migrate StatementBegin", exact case.
Marker sqlMigrateMarker(std::string_view line) {
  Marker marker;
  // The trailing blank belongs to the prefix: "-- +migrate" with nothing after it is ordinary
  // text.
  static constexpr std::string_view kPrefix = "-- +migrate ";
  if (!line.starts_with(kPrefix)) return marker;
  std::vector<std::string_view> words = wordsOf(line.substr(kPrefix.size()));
  // front() of an empty list is undefined, so a prefix followed by blanks alone becomes an empty
  // command and ends in the error below.
  const std::string_view command = words.empty() ? std::string_view() : words.front();
  if (command == "Up") {
    marker.kind = Marker::Kind::Up;
  } else if (command == "Down") {
    marker.kind = Marker::Kind::Down;
  } else if (command == "StatementBegin") {
    marker.kind = Marker::Kind::StatementBegin;
  } else if (command == "StatementEnd") {
    marker.kind = Marker::Kind::StatementEnd;
  } else {
    marker.error = "the sql-migrate command " + quoteText(trimmed(line)) + " is not one it has";
    // Returns before the options are read, so the message names the command and not a later word.
    return marker;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "notransaction") {
      marker.noTransaction = true;
    } else {
      marker.error = "the sql-migrate option " + quoteText(words[i]) + " is not one it has";
    }
  }
  return marker;
}

Error unexplained(const std::string& path, const std::string& why) {
  return Error::statusLine(quoteText(path) + " cannot be imported: " + why);
}

// Splits one file into its halves at the marker lines.
Status splitHalves(const std::string& path, std::string_view text, const MarkerReader& read,
                   SourceMigration& migration) {
  // Moves forward only, from Before to Up to Down. The down section may be missing, the up section
  // may not.
  enum class Section { Before, Up, Down } section = Section::Before;
  // Text above the up marker, kept only for the check at the end; it does not reach the migration.
  std::string before;
  bool inStatement = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // One past the newline, so line keeps its ending and the halves stay byte for byte. A last
    // line without a newline runs to the end of the text.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, end - at);
    // The reader gets the line without its ending, so files with CRLF endings match the same
    // markers.
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    // Advanced before the marker is handled, because each continue below skips the rest of the
    // loop.
    at = end;
    Marker marker = read(bare);
    // Tested before kind, since dbmate and sql-migrate lines with a bad option carry both an error
    // and a kind.
    if (!marker.error.empty()) return unexplained(path, marker.error);
    using Kind = Marker::Kind;
    if (marker.kind == Kind::Up || marker.kind == Kind::Down) {
      if (inStatement) return unexplained(path, "a statement block is not closed");
      const bool up = marker.kind == Kind::Up;
      // Up is accepted only from Before, down from anywhere but Down. In the order up, down, up
      // the third marker fails here; a down marker that comes first passes and is refused by the
      // next test.
      if (up ? section != Section::Before : section == Section::Down) {
        return unexplained(path, up ? "it has a second up section, or one after its down section"
                                    : "it has a second down section");
      }
      if (section == Section::Before && !up) {
        return unexplained(path, "its down section comes before its up section");
      }
      section = up ? Section::Up : Section::Down;
      // One flag covers both halves: either marker can set it, and a later marker without the
      // option does not clear it.
      migration.noTransaction = migration.noTransaction || marker.noTransaction;
      // The marker line itself goes into neither half.
      continue;
    }
    // Accepted in any section, even above the up marker, and left out of the SQL.
    if (marker.kind == Kind::NoTransaction) {
      migration.noTransaction = true;
      continue;
    }
    if (marker.kind == Kind::StatementBegin || marker.kind == Kind::StatementEnd) {
      const bool begin = marker.kind == Kind::StatementBegin;
      if (section == Section::Before) return unexplained(path, "a statement block before up");
      // Equality catches both wrong orders: a begin while a block is open (true, true) and an end
      // while none is (false, false).
      if (begin == inStatement) {
        return unexplained(path, begin ? "a statement block opens inside another"
                                       : "a statement block ends that was not opened");
      }
      // No continue follows, so the statement marker line is appended to its half like any other
      // line.
      inStatement = begin;
    }
    switch (section) {
      case Section::Before:
        before += line;
        break;
      case Section::Up:
        migration.up += line;
        break;
      case Section::Down:
        migration.down += line;
        break;
    }
  }
  // Inside the loop an open block is noticed only at the next section or begin marker; one still
  // open at the end of the text is caught here.
  if (inStatement) return unexplained(path, "a statement block is not closed");
  // An empty file, or one without markers, ends here.
  if (section == Section::Before) return unexplained(path, "it has no up section");
  // Comments above the up marker are allowed and dropped; a statement there would otherwise be
  // lost silently.
  if (!onlyCommentsOrSpace(before)) {
    return unexplained(path, "it holds SQL before its up section, which no half would run");
  }
  return {};
}

// The digits a name starts with, "" when it starts otherwise.
std::string leadingDigits(std::string_view name) {
  // The digits stay text, so "007_init.sql" gives "007" with its zeros, and no length is too
  // great.
  std::size_t end = 0;
  while (end < name.size() && isAsciiDigit(name[end])) ++end;
  return std::string(name.substr(0, end));
}

// What differs between the three layouts. The readers below fill it by position, so a change in
// member order must be made there too.
struct LayoutRules {
  std::string_view tool;
  MarkerReader marker;
  // Whether the number must be followed by "_" (goose) or may be followed by anything (dbmate).
  bool underscoreAfterNumber;
  // Also decides what becomes sourceVersion: the number when it is required, else the whole file
  // name.
  bool numberRequired;
  std::string_view example;  // the file name form, for the error
};

// Stops at the first file that fails, so the result holds all files or is an error. The migrations
// come in the text order of their names; the caller has to sort them into the tool's order.
Result<std::vector<SourceMigration>> readAnnotated(const std::string& directory,
                                                   const LayoutRules& rules) {
  Result<std::vector<std::string>> names = sourceFileNames(directory);
  if (!names) return std::move(names).error();
  std::vector<SourceMigration> migrations;
  for (const std::string& name : *names) {
    const std::string path = joinPath(directory, name);
    const std::string number = leadingDigits(name);
    // With the underscore rule "5_a.sql" fits and "5a.sql" does not; without it both do.
    const bool numberFits = !number.empty() && (!rules.underscoreAfterNumber ||
                                                name.substr(number.size()).starts_with("_"));
    if (!name.ends_with(".sql") || (rules.numberRequired && !numberFits)) {
      if (rules.tool == "goose" && name.ends_with(".go")) {
        return unexplained(path,
                           "it is a goose migration written in Go; kelvoran imports SQL "
                           "migrations only: rewrite it as SQL first");
      }
      return unexplained(path, std::string(rules.tool) + " migration files are named " +
                                   std::string(rules.example));
    }
    Result<std::string> text = readWholeFile(path);
    if (!text) return std::move(text).error();
    SourceMigration migration;
    migration.sourceVersion = rules.numberRequired ? number : name;
    // A sql-migrate name may or may not start with digits; "init.sql" leaves number unset, and
    // readSqlMigrate sorts by that difference.
    if (numberFits || !number.empty()) migration.number = number;
    migration.files = {name};
    if (Status split = splitHalves(path, *text, rules.marker, migration); !split)
      return split.error();
    migrations.push_back(std::move(migration));
  }
  return migrations;
}

// Two files of one number are refused: which the tool runs first is not defined.
Status distinctNumbers(const std::string& directory, const std::vector<SourceMigration>& list) {
  // Two numbers are equal when neither is less, so 7 and 007 clash, while entries without a number
  // clash with nothing. The error names the later file of the pair as refused and the earlier one
  // as holding the version.
  for (std::size_t i = 1; i < list.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (list[i].number && list[j].number && !numberLess(*list[i].number, *list[j].number) &&
          !numberLess(*list[j].number, *list[i].number)) {
        return unexplained(
            joinPath(directory, list[i].files.front()),
            "it has the version of " + quoteText(joinPath(directory, list[j].files.front())));
      }
    }
  }
  return {};
}

}  // namespace

Result<std::vector<SourceMigration>> readDbmate(const std::string& directory) {
  Result<std::vector<SourceMigration>> read =
      readAnnotated(directory, {"dbmate", dbmateMarker, false, true, "VERSION_name.sql"});
  if (!read) return read;
  // The names arrive in text order, which puts "10_b.sql" before "9_a.sql"; comparing as numbers
  // puts 9 first. Files with equal numbers keep their name order, so the error below names the
  // same file each time.
  std::stable_sort(read->begin(), read->end(), [](const auto& a, const auto& b) {
    return numberLess(a.sourceVersion, b.sourceVersion);
  });
  if (Status distinct = distinctNumbers(directory, *read); !distinct) return distinct.error();
  return read;
}

Result<std::vector<SourceMigration>> readGoose(const std::string& directory) {
  Result<std::vector<SourceMigration>> read =
      readAnnotated(directory, {"goose", gooseMarker, true, true, "VERSION_name.sql"});
  if (!read) return read;
  std::stable_sort(read->begin(), read->end(), [](const auto& a, const auto& b) {
    return numberLess(a.sourceVersion, b.sourceVersion);
  });
  if (Status distinct = distinctNumbers(directory, *read); !distinct) return distinct.error();
  // goose keeps versions as numbers: 007 is recorded as 7.
  for (SourceMigration& migration : *read) {
    // Done after sorting and the duplicate check, neither of which depends on leading zeros. The
    // number field keeps its digits as the file name has them.
    migration.sourceVersion = withoutLeadingZeros(migration.sourceVersion);
  }
  return read;
}

Result<std::vector<SourceMigration>> readSqlMigrate(const std::string& directory) {
  Result<std::vector<SourceMigration>> read =
      readAnnotated(directory, {"sql-migrate", sqlMigrateMarker, false, false, "NAME.sql"});
  if (!read) return read;
  // sql-migrate orders by the number a name starts with where both have a different one,
  // named before unnumbered files, else by name.
  std::stable_sort(read->begin(), read->end(), [](const auto& a, const auto& b) {
    // The two comparisons differ exactly when the numbers do. 2_a.sql goes before 10_b.sql here,
    // while 1_a.sql and 01_b.sql tie and fall to the name comparison, which puts 01_b.sql first.
    if (a.number && b.number &&
        numberLess(*a.number, *b.number) != numberLess(*b.number, *a.number)) {
      return numberLess(*a.number, *b.number);
    }
    if (a.number.has_value() != b.number.has_value()) return a.number.has_value();
    return a.sourceVersion < b.sourceVersion;
  });
  // Equal numbers are no error for this tool, since the file name settles their order; hence no
  // distinctNumbers call.
  return read;
}

}  // namespace kelvoran
