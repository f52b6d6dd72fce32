// Which files of the migration directory are migration files, how a version typed on the
// command line names one, and reading one into a document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "base/result.h"
#include "dialects/direction.h"
#include "migration/json_codec.h"
#include "migration/migration.h"

namespace kelvoran {

// "." + MigrationOutputFormat + "." + MigrationFileExtension, e.g. ".json.klvrn".
std::string migrationFileSuffix(const Config& config);

// MigrationDirectory + name for every non-directory entry whose name starts with the prefix
// and ends with the suffix; byte order, descending for Down. One pass over the directory;
// a directory that cannot be listed gives no files.
std::vector<std::string> migrationFiles(const Config& config, Direction direction);

// Completes every word into a file name (drops "," and " ", appends the suffix, prepends the
// prefix) and looks it up in MigrationDirectory; a word that is itself the path of an existing
// file is taken as it is. The files in ascending byte order, duplicates kept; an error at the
// first word that names no file.
Result<std::vector<std::string>> checkMigrationFilesExists(
    const Config& config, const std::vector<std::string>& verFiles);

struct LoadedMigration {
  Migration migration;
  std::string readError;  // set when the file could not be read; nothing was decoded then
  Status decode;          // the decoder's verdict on a file that was read
  std::vector<std::string> unknownKeys;  // keys that name no field, as the decoder lists them
};

// Reads the whole file and decodes it as JSON when MigrationOutputFormat is "json", else XML.
LoadedMigration loadMigrationFile(const Config& config, const std::string& path);

// A migration file read and checked: what every command that runs or reports files uses.
struct RunFile {
  std::string path;
  Migration migration;
  const std::string& id() const { return migration.ID; }
};

// Why a file cannot be used; `reason` says it in words.
struct FileProblem {
  enum class Kind { Unreadable, Undecodable, InvalidId, InvalidNoTransaction } kind;
  std::string reason;
};

struct CheckedFile {
  RunFile file;                        // the path always; the document when usable
  std::optional<FileProblem> problem;  // set when the file cannot be used
};

// Reads, decodes and checks one file: its id is a version, its noTransaction "true", "false"
// or absent.
CheckedFile checkMigrationFile(const Config& config, const std::string& path);

}  // namespace kelvoran
