// add: builds one new migration document from the command words.
#pragma once

#include <ctime>
#include <istream>
#include <string>
#include <vector>

#include "app/config.h"
#include "migration/migration.h"

namespace kelvoran {

struct GeneratedMigration {
  std::string fileName;  // empty on error
  Migration document;
  std::string error;  // message for the ERROR line; empty on success
};

// words: all positional words, "add"/"a" at [0]. `input` feeds the sql sub-action.
// An unknown sub-action prints "No or wrong Actions provided." and throws ExitRequest{2}.
GeneratedMigration generateMigration(const std::vector<std::string>& words, const Config& config,
                                     std::istream& input);

// The same at a given moment: `now` gives the ID unless a file of that name exists already,
// in which case the next free second is taken.
GeneratedMigration generateMigration(const std::vector<std::string>& words, const Config& config,
                                     std::istream& input, std::time_t now);

}  // namespace kelvoran
