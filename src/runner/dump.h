// dump: the live schema as SQL its database's own client loads into an empty database, and the
// schema file kept up to date after every run that changes the schema or its history.
#pragma once

#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"
#include "runner/run_request.h"

namespace kelvoran {

// Prints the schema of the configured database (the history tables left out), then with
// `history` the history table and its rows as INSERTs, so a fresh database loads at this
// version. Standard output carries the SQL alone.
Status dumpSchema(const RunRequest& request, bool history);

// The dump with its history, as dump -history prints it, read through `connection`.
Result<std::string> schemaWithHistory(Connection& connection, const DatabaseSettings& database);

// Writes the -schemaFile (when one is set) atomically from the run's connection, when its text
// differs from the file's; the error names the file. Called after up, down, redo and mark.
Status writeSchemaFile(const RunRequest& request, Connection* connection);

}  // namespace kelvoran
