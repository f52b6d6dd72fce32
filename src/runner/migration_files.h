// Which files of the migration directory are migration files, how a version typed on the
// command line names one, and reading one into a document.
#pragma once

#include <string>
#include <vector>

#include "app/config.h"
#include "migration/json_codec.h"
#include "migration/migration.h"

namespace kelvoran {

// "." + MigrationOutputFormat + "." + MigrationFileExtension, e.g. ".json.klvrn".
std::string migrationFileSuffix(const Config& config);

// MigrationDirectory + name for every non-directory entry whose name starts with the prefix
// and ends with the suffix; byte order, descending for "down". One pass over the directory;
// a directory that cannot be listed gives no files.
std::vector<std::string> migrationFiles(const Config& config, const std::string& updown);

struct NamedMigrationFiles {
  std::vector<std::string> files;  // ascending byte order, duplicates kept
  std::string error;               // set (and files empty) when a word names no file
};

// Completes every word into a file name (drops "," and " ", appends the suffix, prepends the
// prefix) and looks it up in MigrationDirectory; a word that is itself the path of an existing
// file is taken as it is. Stops at the first word that names no file.
NamedMigrationFiles checkMigrationFilesExists(const Config& config,
                                              const std::vector<std::string>& verFiles);

struct LoadedMigration {
  Migration migration;
  std::string readError;  // set when the file could not be read; nothing was decoded then
  Status decode;          // the decoder's verdict on a file that was read
};

// Reads the whole file and decodes it as JSON when MigrationOutputFormat is "json", else XML.
LoadedMigration loadMigrationFile(const Config& config, const std::string& path);

}  // namespace kelvoran
