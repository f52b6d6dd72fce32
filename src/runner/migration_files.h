// Which files of the migration directory are migration files, how a version typed on the
// command line names one, and reading one into a document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/direction.h"
#include "dialects/sql_script.h"
#include "migration/json_codec.h"
#include "migration/migration.h"
#include "migration/migration_settings.h"

namespace kelvoran {

// The directory + name for every entry whose name starts with the prefix and ends with the
// suffix (a name beginning with "." only when the prefix does: editor lock files and hidden
// files are no migrations), in version order of the names, descending for Down. One pass over
// the directory. An error when the directory cannot be read, or when such a name is anything
// but a regular file (a FIFO would block the run, a device never end it).
Result<std::vector<std::string>> migrationFiles(const MigrationFileSettings& files,
                                                Direction direction);

// Completes every word into a file name (drops "," and " ", appends the suffix, prepends the
// prefix) and looks it up in MigrationDirectory; a word that is itself the path of an existing
// file is taken as it is. The files in version order of their names, each once; an error at
// the first word that names no file, naming the version and the file looked for.
Result<std::vector<std::string>> checkMigrationFilesExists(
    const MigrationFileSettings& files, const std::vector<std::string>& verFiles);

struct LoadedMigration {
  Migration migration;
  std::string readError;    // set when the file could not be read; nothing was decoded then
  bool notRegular = false;  // of a readError: no regular file at all
  bool tooLarge = false;    // of a readError: larger than the limit
  Status decode;            // the decoder's verdict on a file that was read
  std::vector<std::string> unknownKeys;  // keys that name no field, as the decoder lists them
};

// Reads the whole file and decodes it in the settings' format. Anything but a regular file of
// at most maxFileSize bytes is refused before a byte is read.
LoadedMigration loadMigrationFile(const MigrationFileSettings& files, const std::string& path);

// A migration file read and checked: what every command that runs or reports files uses.
// A repeatable's id is its name (R_<name>), given by its file name when it is read.
struct RunFile {
  std::string path;
  Migration migration;
  const std::string& id() const { return migration.ID; }
  bool repeatable() const { return migration.Repeatable == "true"; }
};

// The address of each file, in order.
std::vector<const RunFile*> pointersTo(const std::vector<RunFile>& files);

// Why a file cannot be used; `reason` says it in words.
struct FileProblem {
  enum class Kind {
    Unreadable,
    NotRegular,
    TooLarge,
    Undecodable,
    InvalidId,
    InvalidNoTransaction,
    InvalidRepeatable,  // "repeatable" or "after" not as a repeatable has them
    UnknownKeysOnly     // the up half is empty, and keys meant for it name no field
  } kind;
  std::string reason;
};

struct CheckedFile {
  RunFile file;                          // the path always; the document when usable
  std::optional<FileProblem> problem;    // set when the file cannot be used
  std::vector<std::string> unknownKeys;  // of a usable file: keys that name no field
  std::string checksum;                  // of a usable file read by readCheckedFiles, or ""
};

// The name a repeatable file gives its migration: what stands between the prefix and the
// format suffix of its file name when that is a repeatable's name (isRepeatableName); ""
// otherwise.
std::string repeatableName(const MigrationFileSettings& files, std::string_view path);

// Why a decoded document cannot be the repeatable or the versioned migration it says it is
// ("repeatable" and "after" as a repeatable has them, its file named R_<name>, no id, no down
// half); "" when it can, and a repeatable is then given its name as its id.
std::string repeatableProblem(const MigrationFileSettings& files, SqlSyntax syntax,
                              const std::string& path, Migration& migration);

// Reads, decodes and checks one file: a repeatable has a name and no id or down half, any
// other its id is a version, its noTransaction "true", "false"
// or absent, and its up half not empty for want of keys that name a field. Prints nothing.
CheckedFile readCheckedFile(const MigrationFileSettings& files, SqlSyntax syntax,
                            const std::string& path);

// The warning about a usable file's unknown keys, if it has any.
void reportUnknownKeys(const CheckedFile& checked);

// readCheckedFile, then its warning.
CheckedFile checkMigrationFile(const MigrationFileSettings& files, SqlSyntax syntax,
                               const std::string& path);

}  // namespace kelvoran
