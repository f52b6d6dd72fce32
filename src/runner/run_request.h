// What a command of the runner is given: the checked settings it reads and the words typed
// after the options, nothing else of the option pipeline.
#pragma once

#include <string>
#include <vector>

#include "dialects/database_settings.h"
#include "migration/migration_settings.h"
#include "runner/command.h"
#include "runner/run_options.h"

namespace kelvoran {

struct RunRequest {
  MigrationFileSettings files;
  DatabaseSettings database;
  RunOptions options;
  std::vector<std::string> words;  // positional words; [0] is the command word as typed
  Command command = Command::Up;   // what words[0] names
};

}  // namespace kelvoran
