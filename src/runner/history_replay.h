// What verify and drift start from: the configured database's history, read without a lock and
// without writing, the migration files, and the replay of the applied ones into a scratch
// database.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/connection.h"
#include "migration/version.h"
#include "runner/migration_files.h"
#include "runner/run_request.h"
#include "runner/scratch_session.h"

namespace kelvoran {

struct LiveHistory {
  std::unique_ptr<Connection> live;  // the configured database; only read
  VersionSet recorded;
  std::vector<RunFile> files;  // every versioned migration file, in run order (by version)
  // The repeatable ones, in the order up applies them.
  std::vector<RunFile> repeatables;
};

// Opens the configured database (an SQLite file must exist: it is not created), reads its
// history and every migration file. An unusable file stops the command: its schema would be
// unknown.
Result<LiveHistory> readLiveHistory(const MigrationFileSettings& files,
                                    const DatabaseSettings& database);

// The applied files, in run order; a recorded version without a file is an error, since the
// schema the history describes cannot be rebuilt without it.
Result<std::vector<const RunFile*>> appliedFiles(const LiveHistory& history);

// Applies the up half of each file in the scratch, in one transaction where DDL rolls back.
// Stops at the first failure, or when the run is interrupted. A file whose up half acts outside
// the database is not run: it is said on an INFO line and its path added to `notRun`.
Status replayUp(ScratchSession& session, const std::vector<const RunFile*>& files,
                std::vector<std::string>& notRun);

// The INFO line of a file whose up half the replay leaves out, its path added to `notRun`.
void notReplayed(const RunFile& file, const ScratchFailure& refusal,
                 std::vector<std::string>& notRun);

// The schemas the files' up halves make (CREATE SCHEMA), as the database names them: the
// scratch database is given the live database's other schemas before the replay.
std::set<std::string> schemasMadeBy(const std::vector<RunFile>& files, SqlSyntax syntax);

// The error that ends a run stopped by SIGINT or SIGTERM; the scratch database is removed while
// it travels up to the entry point.
Error interruptedRun(int signal);

}  // namespace kelvoran
