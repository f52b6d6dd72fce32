/*
 * Collects what is needed to rebuild a schema from its history, and runs the rebuild.
 * readLiveHistory checks and orders the migration files first and connects afterwards, so an
 * unusable file is reported without a connection being opened. appliedFiles then matches the
 * recorded versions with those files, and replayUp runs the chosen up halves through a scratch
 * session. The chosen files are pointers into the LiveHistory, which has to outlive them and keep
 * its file list as it is.
 */
#include "runner/history_replay.h"

#include <algorithm>

#include "base/console.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "dialects/connect.h"
#include "dialects/driver_loader.h"
#include "dialects/history_rows.h"
#include "dialects/mig_interface.h"
#include "dialects/sql_backend.h"
#include "runner/one_file_per_version.h"
#include "runner/repeatables.h"
#include "runner/squashed_history.h"

namespace kelvoran {

Result<LiveHistory> readLiveHistory(const MigrationFileSettings& files,
                                    const DatabaseSettings& database) {
  const Dialect& dialect = database.row();
  const std::string& table = database.history.table;
  Result<std::vector<std::string>> paths = migrationFiles(files, Direction::Up);
  if (!paths) return std::move(paths).error();
  LiveHistory history;
  for (const std::string& path : *paths) {
    CheckedFile checked = checkMigrationFile(files, database.row().syntax, path);
    if (checked.problem) {
      return Error::statusLine("cannot use migration file \"" + path +
                               "\": " + checked.problem->reason);
    }
    (checked.file.repeatable() ? history.repeatables : history.files)
        .push_back(std::move(checked.file));
  }
  // The result is a list of positions, not of files: an order of 2, 0, 1 puts the third file
  // first. The files are moved into a second vector because moving them within the first would
  // make the later positions wrong.
  Result<std::vector<std::size_t>> order = repeatableOrder(pointersTo(history.repeatables));
  if (!order) return std::move(order).error();
  std::vector<RunFile> ordered;
  ordered.reserve(order->size());
  for (std::size_t i : *order) ordered.push_back(std::move(history.repeatables[i]));
  history.repeatables = std::move(ordered);
  std::stable_sort(history.files.begin(), history.files.end(),
                   [](const RunFile& a, const RunFile& b) { return versionLess(a.id(), b.id()); });
  // Pointers are taken after the sort, since sorting moves the elements and would leave each
  // pointer on whatever file landed there.
  std::vector<const RunFile*> read;
  for (const RunFile& file : history.files) read.push_back(&file);
  if (Status one = oneFilePerVersion(std::move(read)); !one) return std::move(one).error();

  const std::string& file = database.connection.database;
  if (!dialect.hasServer && !pathExists(file)) {
    return Error::logged("database file \"" + file + "\" does not exist");
  }
  OpenedConnection opened = connectDatabase(database, Access::ReadOnly);
  if (!opened) return std::move(opened).error();
  history.live = std::move(*opened);
  Result<HistoryRows> rows = historyRows(history.live->query(historyQuery(table)), table);
  if (!rows) return std::move(rows).error();
  history.recorded = std::move(rows->versions);
  // historySeenBy returns a pointer either to the recorded set or to this one, which it fills when
  // squashes change the picture. Comparing the addresses tells which, and the recorded set is
  // replaced only in the second case.
  VersionSet seen;
  Result<const VersionSet*> through =
      historySeenBy(squashesAmong(history.files), history.recorded, seen);
  if (!through) return std::move(through).error();
  if (*through == &seen) history.recorded = std::move(seen);
  return history;
}

Result<std::vector<const RunFile*>> appliedFiles(const LiveHistory& history) {
  std::vector<const RunFile*> applied;
  std::set<std::string> withFile;
  for (const RunFile& file : history.files) {
    // The insert reports true only the first time a version is met, so a version is never replayed
    // twice. The order of history.files carries over to the result.
    if (history.recorded.contains(file.id()) && withFile.insert(file.id()).second) {
      applied.push_back(&file);
    }
  }
  for (const std::string& version : history.recorded) {
    if (!withFile.contains(version)) {
      return Error::statusLine("applied version " + version +
                               " has no migration file: the schema its history describes cannot "
                               "be rebuilt without it");
    }
  }
  return applied;
}

void notReplayed(const RunFile& file, const ScratchFailure& refusal,
                 std::vector<std::string>& notRun) {
  printStatus(Tag::Info, shown(file.path + ": not replayed: " + describe(refusal)));
  // Flushed so that the line is not held back while the rest of the replay runs.
  flushOut();
  notRun.push_back(file.path);
}

Status replayUp(ScratchSession& session, const std::vector<const RunFile*>& files,
                std::vector<std::string>& notRun) {
  if (Status begun = session.begin(); !begun) return begun;
  for (const RunFile* file : files) {
    // Looked at before each file, so a signal that comes during an apply takes effect here once
    // that apply has returned.
    if (int signal = interruptSignal()) return interruptedRun(signal);
    if (auto failure = session.apply(file->migration, file->migration.Up)) {
      // A half that acts outside the database is skipped and the replay goes on; any other failure
      // ends it before the commit.
      if (failure->outside) {
        notReplayed(*file, *failure, notRun);
        continue;
      }
      return Error::statusLine("replaying the history in the scratch database: " + file->path +
                               " failed: " + describe(*failure));
    }
  }
  return session.commit();
}

std::set<std::string> schemasMadeBy(const std::vector<RunFile>& files, SqlSyntax syntax) {
  std::set<std::string> schemas;
  for (const RunFile& file : files) {
    if (file.migration.Up.Sql.empty()) continue;
    for (const TokenizedStatement& part : splitTokenized(file.migration.Up.Sql, syntax)) {
      const std::vector<SqlToken>& tokens = part.tokens;
      auto word = [&](std::size_t i, std::string_view upper) {
        return i < tokens.size() && tokens[i].kind == SqlToken::Kind::Word &&
               asciiUpper(tokens[i].text) == upper;
      };
      if (!word(0, "CREATE") || !word(1, "SCHEMA")) continue;
      // The name is the sixth token after IF NOT EXISTS and the third otherwise. For CREATE SCHEMA
      // AUTHORIZATION the third token is a keyword and not a name, so the statement is passed
      // over.
      std::size_t at = word(2, "IF") && word(3, "NOT") && word(4, "EXISTS") ? 5 : 2;
      if (at >= tokens.size() || word(at, "AUTHORIZATION")) continue;
      const SqlToken& name = tokens[at];
      if (name.kind == SqlToken::Kind::QuotedName && name.text.size() >= 2) {
        schemas.emplace(name.text.substr(1, name.text.size() - 2));
      } else if (name.kind == SqlToken::Kind::Word) {
        // PostgreSQL folds unquoted names to lower case, so CREATE SCHEMA Sales gives "sales"
        // there, while the quoted "Sales" keeps its capital.
        schemas.insert(syntax == SqlSyntax::Postgres ? asciiLower(name.text)
                                                     : std::string(name.text));
      }
    }
  }
  return schemas;
}

Error interruptedRun(int signal) {
  // The exit code follows the shell's convention of 128 plus the signal number: 130 for SIGINT
  // (2), 143 for SIGTERM (15).
  return Error::statusLine(std::string("interrupted by ") + signalName(signal) +
                               ": the scratch database is removed; nothing else was changed.",
                           128 + signal);
}

}  // namespace kelvoran
