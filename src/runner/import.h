// import: another tool's migrations become kelvoran documents, and with -adopt what that tool
// recorded as applied becomes kelvoran's history.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "migration/source_migrations.h"
#include "runner/run_request.h"

namespace kelvoran {

struct ImportRequest {
  std::string format;     // "dbmate", "golang-migrate", ...
  std::string directory;  // the other tool's migration folder
  bool adopt = false;
  std::string historyTable;  // the other tool's history table; "" for its default
};

// Reads every source migration, writes one document each into the migration directory (none
// when one of the names is taken) and the mapping file beside them, and prints the mapping.
// With adopt, the source history is read and checked before anything is written, and the
// versions it shows applied are recorded, under the run lock.
Status importMigrations(const RunRequest& request, const ImportRequest& import);

// The file the mapping is written to, in the migration directory.
std::string importMapFileName(const std::string& format);

struct ImportedMigration {
  const SourceMigration* source;
  std::string version;  // kelvoran's
  std::string file;     // the document written
};

}  // namespace kelvoran
