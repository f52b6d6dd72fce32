// up, down and redo: which migration files run, in which order, and the lines of the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "dialects/mig_interface.h"
#include "migration/migration.h"

namespace kelvoran {

// A migration file read and checked for this run.
struct RunFile {
  std::string path;
  Migration migration;
  const std::string& id() const { return migration.ID; }
};

// What one run keeps across its passes (redo makes two): the one connection, the run lock
// taken on it before the history is first read, and the files redo's down pass chose for its
// up pass. Members go in reverse order, so the lock is released before the connection closes.
struct RunContext {
  std::unique_ptr<MigInterface> db;
  std::unique_ptr<RunLock> lock;
  std::optional<std::vector<RunFile>> redoFiles;
};

// Whether the settings name a database and (except for SQLite) a user; prints the ERROR line
// when they don't. Every command that reads the history checks this first.
bool databaseNamed(const Config& config);

// Runs one pass in direction "up" or "down" within `run`. Returns the exit status.
int migrateUpDown(const Settings& settings, RunContext& run, const std::string& updown);

// The wait for another run's lock, in whole seconds: "" means 60. nullopt for anything but
// 0 to 86400.
std::optional<int> parseLockTimeout(const std::string& text);

}  // namespace kelvoran
