/*
 * Holds what the source readers share: the table of formats, the listing of a source directory,
 * comparisons of digit strings and the numbering of imported migrations. readSourceMigrations
 * hands a directory to the reader of its format, and kelvoranVersions turns a list of that shape
 * into version names. Digit strings are compared as text, by length and then by characters, so
 * long timestamps cannot overflow.
 */
#include "migration/source_migrations.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "migration/version.h"

namespace kelvoran {
namespace {

// Static storage keeps the span and row pointers handed out below valid. A new format needs a row
// here and a case in readSourceMigrations.
constexpr std::array kSourceFormats{
    SourceFormatRow{SourceFormat::Dbmate, "dbmate", "schema_migrations"},
    SourceFormatRow{SourceFormat::GolangMigrate, "golang-migrate", "schema_migrations"},
    SourceFormatRow{SourceFormat::Goose, "goose", "goose_db_version"},
    SourceFormatRow{SourceFormat::SqlMigrate, "sql-migrate", "gorp_migrations"},
    SourceFormatRow{SourceFormat::Flyway, "flyway", "flyway_schema_history"},
    SourceFormatRow{SourceFormat::Sqitch, "sqitch", "changes"},
};

}  // namespace

std::string withoutLeadingZeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  // An empty string gives "0" as well, which compareDottedVersions relies on for an empty part.
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

bool numberLess(std::string_view a, std::string_view b) {
  const std::string da = withoutLeadingZeros(a), db = withoutLeadingZeros(b);
  // Without leading zeros the longer string is the larger number: 9 is less than 10 by size, 19
  // less than 20 by characters.
  return da.size() != db.size() ? da.size() < db.size() : da < db;
}

std::span<const SourceFormatRow> sourceFormats() { return kSourceFormats; }

const SourceFormatRow* findSourceFormat(std::string_view word) {
  for (const SourceFormatRow& row : kSourceFormats) {
    if (row.word == word) return &row;
  }
  // A word must match exactly, letter case included; callers have to handle null.
  return nullptr;
}

std::string sourceFormatWords() {
  std::vector<std::string> words;
  for (const SourceFormatRow& row : kSourceFormats) words.emplace_back(row.word);
  return joinText(words, ", ", "", "");
}

Result<std::vector<std::string>> sourceFileNames(const std::string& directory,
                                                 std::span<const std::string_view> folders) {
  namespace fs = std::filesystem;
  std::error_code failure;
  fs::directory_iterator entries(directory, failure);
  if (failure) {
    return Error::statusLine("cannot read the source directory " + quoteText(directory) + ": " +
                             failure.message());
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Skipped before the type is looked at, so a hidden folder is no error either.
    if (name.starts_with('.')) continue;
    if (entry.is_directory(failure) &&
        std::find(folders.begin(), folders.end(), name) != folders.end()) {
      continue;
    }
    if (!entry.is_regular_file(failure)) {
      // A folder the format has no place for is unexplained like a stray file.
      return Error::statusLine(quoteText(joinPath(directory, name)) +
                               " is not a migration file of this format: move it out of the "
                               "source directory or remove it");
    }
    names.push_back(name);
  }
  // Directory iteration has no defined order; sorting gives the readers the same list each time.
  std::sort(names.begin(), names.end());
  return names;
}

bool onlyCommentsOrSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    // Only line comments count, so a block comment makes the answer false. Blank lines and empty
    // text pass.
    if (first != std::string_view::npos && !line.substr(first).starts_with("--")) return false;
    at = end + 1;
  }
  return true;
}

int compareDottedVersions(std::string_view a, std::string_view b) {
  auto part = [](std::string_view text, std::size_t& at) {
    std::size_t end = text.find('.', at);
    if (end == std::string_view::npos) end = text.size();
    std::string digits = withoutLeadingZeros(text.substr(at, end - at));
    // After the last part this is one past the size, which is how the loop below tells a finished
    // version from one with an empty part left.
    at = end + 1;
    return digits;
  };
  std::size_t atA = 0, atB = 0;
  // The shorter version is filled up with "0" parts: for "1" and "1.0" the second round compares
  // "0" with "0" and the result is 0.
  while (atA <= a.size() || atB <= b.size()) {
    const std::string partA = atA <= a.size() ? part(a, atA) : "0";
    const std::string partB = atB <= b.size() ? part(b, atB) : "0";
    if (partA.size() != partB.size()) return partA.size() < partB.size() ? -1 : 1;
    if (partA != partB) return partA < partB ? -1 : 1;
  }
  return 0;
}

std::vector<std::string> kelvoranVersions(const std::vector<SourceMigration>& migrations) {
  std::vector<std::string> versions;
  std::set<std::string> seen;
  bool numbered = true;
  for (const SourceMigration& migration : migrations) {
    if (!migration.repeatable.empty()) continue;
    if (!migration.number) {
      numbered = false;
      break;
    }
    std::string version = withoutLeadingZeros(*migration.number);
    // Numbers are kept only if they are valid, distinct and strictly rising in the tool's order.
    // 001 and 002 give 1 and 2; one failure switches the whole list to counting.
    if (!isValidVersion(version) || !seen.insert(version).second ||
        (!versions.empty() && !versionLess(versions.back(), version))) {
      numbered = false;
      break;
    }
    versions.push_back(std::move(version));
  }
  if (!numbered) {
    // Versions already taken are discarded, so numbers and counted versions do not mix.
    versions.clear();
    for (std::size_t i = 1; i <= migrations.size(); ++i) {
      if (migrations[i - 1].repeatable.empty())
        versions.push_back(std::to_string(versions.size() + 1));
    }
  }
  // The repeatables come last, as readers return them.
  for (const SourceMigration& migration : migrations) {
    if (!migration.repeatable.empty()) versions.push_back(migration.repeatable);
  }
  return versions;
}

Result<std::vector<SourceMigration>> readSourceMigrations(SourceFormat format,
                                                          const std::string& directory,
                                                          std::vector<std::string>& notes) {
  switch (format) {
    case SourceFormat::Dbmate:
      return readDbmate(directory);
    case SourceFormat::GolangMigrate:
      return readGolangMigrate(directory);
    case SourceFormat::Goose:
      return readGoose(directory);
    case SourceFormat::SqlMigrate:
      return readSqlMigrate(directory);
    case SourceFormat::Flyway:
      return readFlyway(directory);
    case SourceFormat::Sqitch:
      return readSqitch(directory, notes);
  }
  // Reached only by a value that is none of the enumerators.
  return Error::statusLine("unknown import format");
}

}  // namespace kelvoran
