// The contract every database backend fulfils. What backends share (history statements, the
// order in which one migration runs, the statement builder) is written once against a Dialect;
// a backend adds only its connection.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/config.h"
#include "migration/migration.h"

namespace kelvoran {

class MigInterface {
 public:
  virtual ~MigInterface() = default;

  // Creates the history table.
  virtual void CreateMigrationTable() = 0;
  // The greatest recorded version, "" when none is recorded.
  virtual std::string GetLastMigrationNo() = 0;
  // Opens the one connection of the run from the settings; a failure is fatal.
  virtual void Init(const Config& c) = 0;
  // Runs the half `mig` of `lm` in direction "up" or "down": prints "Executing ID :  V", echoes
  // and sends each statement, sends the raw SQL, then records or removes lm.ID.
  // The runner decides which migrations run; lm.ID must already be a valid version.
  virtual void ProcessNow(const Migration& lm, const UpDown& mig, const std::string& updown) = 0;
  // The recorded versions in byte order, read from the database once and then kept in step with
  // every ProcessNow of this run.
  virtual const std::set<std::string>& RecordedVersions() = 0;
};

// Selects the backend for config.DbType ("postgres", "sqlite3", anything else MySQL) and
// initialises it. Call once per run: the returned backend owns the run's connection.
std::unique_ptr<MigInterface> setDB(const Config& config);

// "create": makes the history table in the configured database.
void createMigration(const Config& config);

}  // namespace kelvoran
