// Another migration tool's files, read from the layout that tool documents: each of its
// migrations with its SQL exactly as written, in the order that tool applies them. Reading
// only; nothing here knows a database.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvoran {

enum class SourceFormat { Dbmate, GolangMigrate, Goose, SqlMigrate, Flyway, Sqitch };

struct SourceFormatRow {
  SourceFormat format;
  std::string_view word;          // as typed after import: "golang-migrate"
  std::string_view historyTable;  // where the tool keeps what it applied
};

std::span<const SourceFormatRow> sourceFormats();
const SourceFormatRow* findSourceFormat(std::string_view word);
// "dbmate, golang-migrate, ...", for messages.
std::string sourceFormatWords();

struct SourceMigration {
  // How the tool names it in its history: dbmate's and goose's version, sql-migrate's file
  // name, Flyway's "1.2", sqitch's change name.
  std::string sourceVersion;
  // The number the tool orders by, when it has one ("007" for 007_init.sql); nullopt when
  // its order is not a number (Flyway's dotted versions, sqitch's plan).
  std::optional<std::string> number;
  std::vector<std::string> files;  // what it was read from, relative to the source directory
  std::string up;                  // SQL byte for byte
  std::string down;
  bool noTransaction = false;
  // Of a repeatable migration (Flyway's R__ files): its kelvoran name, "R_<description>";
  // "" for a versioned one. Repeatables follow the versioned migrations, by name.
  std::string repeatable;
};

// Every migration in DIR, in the tool's order. A file the format does not explain, a
// migration it cannot carry (goose's ENVSUB) or two migrations of one
// version is an error naming the file. Hidden files (".gitkeep") are left out, as in a
// kelvoran migration directory. `notes` receives what the run should say about files read
// but not imported (sqitch's verify scripts).
Result<std::vector<SourceMigration>> readSourceMigrations(SourceFormat format,
                                                          const std::string& directory,
                                                          std::vector<std::string>& notes);

// The readers per layout, for the dispatch above.
Result<std::vector<SourceMigration>> readDbmate(const std::string& directory);
Result<std::vector<SourceMigration>> readGoose(const std::string& directory);
Result<std::vector<SourceMigration>> readSqlMigrate(const std::string& directory);
Result<std::vector<SourceMigration>> readGolangMigrate(const std::string& directory);
Result<std::vector<SourceMigration>> readFlyway(const std::string& directory);
Result<std::vector<SourceMigration>> readSqitch(const std::string& directory,
                                                std::vector<std::string>& notes);

// sqitch.plan's %project, "" when it has none (or the plan cannot be read).
std::string sqitchProject(const std::string& directory);

// The names of the regular files of `directory` (hidden ones left out), sorted; an error for
// a directory that cannot be read or an entry that is not a regular file, except the
// `folders` the format keeps there.
Result<std::vector<std::string>> sourceFileNames(const std::string& directory,
                                                 std::span<const std::string_view> folders = {});

// Whether `text` holds nothing but white space and "--" comment lines.
bool onlyCommentsOrSpace(std::string_view text);

// "7" for "007"; "0" for zeros alone.
std::string withoutLeadingZeros(std::string_view digits);
// The order of digit strings as numbers.
bool numberLess(std::string_view a, std::string_view b);

// Flyway's order of versions: "1.2" < "1.10", "1" equals "1.0".
int compareDottedVersions(std::string_view a, std::string_view b);

// The kelvoran versions for the migrations, one each, in their order: each tool's number
// without its leading zeros when every migration has a distinct number that is a version,
// else 1, 2, 3... in the tool's order; either way they sort as the tool sorts them. A
// repeatable's is its name.
std::vector<std::string> kelvoranVersions(const std::vector<SourceMigration>& migrations);

}  // namespace kelvoran
