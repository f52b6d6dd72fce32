// Two migration files with one version: which of them the history means cannot be told, so
// every command refuses them before it reads the history or changes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/sql_script.h"
#include "runner/migration_files.h"
#include "runner/read_files.h"

namespace kelvoran {

// The error for the first two of `files` that share a version, in version order (files of one
// version by name); none when every version has one file.
Status oneFilePerVersion(std::vector<const RunFile*> files);

// The same over the usable files of `read`.
Status oneFilePerVersion(const ReadFiles& read);

// Reads every file of the migration directory, for the commands that need only some of them,
// and refuses two usable files of one version. Files that cannot be used are left to the
// command, which refuses them only where it needs them.
Status directoryHasOneFilePerVersion(const MigrationFileSettings& files, SqlSyntax syntax);

}  // namespace kelvoran
