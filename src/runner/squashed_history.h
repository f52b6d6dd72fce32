// A squash file stands for the migration files it replaced. A database that recorded every one
// of their versions (it applied them, or applied the squash, which records them all) has the
// squash applied; one that recorded none has it pending; one that recorded only some is refused
// by every command that reads the history, since neither the squash nor the files it replaced
// (moved away) can bring it on.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "migration/migration.h"
#include "migration/version.h"
#include "runner/migration_files.h"

namespace kelvoran {

// The squash documents among the usable files; a file without a document is left out.
std::vector<const RunFile*> squashesAmong(const std::vector<RunFile>& files);
std::vector<const RunFile*> squashesAmong(const std::vector<CheckedFile>& files);
std::vector<const RunFile*> squashesAmong(const std::vector<const RunFile*>& files);

// The history as the files see it: `recorded` without the versions a squash among `squashes`
// replaced other than its own, so the squash's version stands for them all. Points at
// `recorded` itself when nothing is left out, else at `seen`. An error naming the versions
// missing when a database recorded some but not all of a squash's versions.
Result<const VersionSet*> historySeenBy(const std::vector<const RunFile*>& squashes,
                                        const VersionSet& recorded, VersionSet& seen);

// Where squash moves the files a squash of `version` replaced: a folder in the migration
// directory, which the file reader (one level, names with the suffix) never lists.
std::string squashedFolder(const MigrationFileSettings& files, const std::string& version);

}  // namespace kelvoran
