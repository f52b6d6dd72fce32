#include "runner/dump.h"

#include <map>

#include "base/console.h"
#include "base/files.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "dialects/schema_dump.h"
#include "migration/version.h"
#include "runner/migrate_up_down.h"

namespace kelvoran {
namespace {

bool isHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The history table and its rows: what a fresh database needs to stand at this version.
Result<std::string> historyStatements(Connection& connection, const Config& config) {
  const std::string& table = config.MigrationTableName;
  DbResult versions = connection.query("SELECT version FROM " + table);
  if (!versions.ok)
    return Error::logged("reading the history table " + table + ": " + versions.error);
  VersionSet recorded;
  for (const Row& row : versions.rows) {
    if (row.empty() || !isValidVersion(row[0])) {
      return Error::logged("the history table " + table + " holds " +
                           quoteText(row.empty() ? "" : row[0]) + ", which is no version");
    }
    recorded.insert(row[0]);
  }
  std::map<std::string, std::string, VersionOrder> checksums;
  const std::string checksumTable = checksumTableName(config);
  DbResult stored = connection.query("SELECT version, checksum FROM " + checksumTable);
  if (stored.ok) {
    for (const Row& row : stored.rows) {
      if (row.size() >= 2 && recorded.contains(row[0]) && isHexDigest(row[1])) {
        checksums[row[0]] = row[1];
      }
    }
  }
  std::string out = "\n-- the history: the versions applied\nCREATE TABLE " + table +
                    " (version VARCHAR(15) NOT NULL PRIMARY KEY);\n" +
                    createChecksumTableStatement(config, false) + ";\n";
  for (const std::string& version : recorded) {
    out += "INSERT INTO " + table + " (version) VALUES ('" + version + "');\n";
  }
  for (const auto& [version, checksum] : checksums) {
    out += "INSERT INTO " + checksumTable + " (version, checksum) VALUES ('" + version + "', '" +
           checksum + "');\n";
  }
  return out;
}

}  // namespace

Result<std::string> schemaWithHistory(Connection& connection, const Dialect& dialect,
                                      const Config& config) {
  Result<SchemaDump> dump = readSchemaDump(connection, dialect, config.MigrationTableName);
  if (!dump) return std::move(dump).error();
  Result<std::string> history = historyStatements(connection, config);
  if (!history) return std::move(history).error();
  return renderCreates(*dump, dialect, true) + *history;
}

Status dumpSchema(const RunRequest& request, bool history) {
  const Config& config = request.config;
  if (Status named = databaseNamed(config); !named) return named;
  Result<std::unique_ptr<MigInterface>> db = setDB(config, Access::ReadOnly);
  if (!db) return std::move(db).error();
  Connection* connection = (*db)->Session();
  if (connection == nullptr) return Error::logged("dump needs a database connection");
  const Dialect& dialect = dialectFor(config);
  if (history) {
    Result<std::string> text = schemaWithHistory(*connection, dialect, config);
    if (!text) return std::move(text).error();
    print(*text);
    return {};
  }
  Result<SchemaDump> dump = readSchemaDump(*connection, dialect, config.MigrationTableName);
  if (!dump) return std::move(dump).error();
  print(renderCreates(*dump, dialect, true));
  return {};
}

Status writeSchemaFile(const Config& config, Connection* connection) {
  if (config.SchemaFile.empty() || connection == nullptr) return {};
  Result<std::string> text = schemaWithHistory(*connection, dialectFor(config), config);
  if (!text) {
    return Error::statusLine("the schema file " + quoteText(config.SchemaFile) +
                             " was not written: " + text.error().message);
  }
  // Unchanged schema and history: the file stays as it is, not even touched.
  if (Result<std::string> current = readWholeFile(config.SchemaFile);
      current && *current == *text) {
    return {};
  }
  if (Status written = writeFileAtomically(config.SchemaFile, *text, ExistingFile::Replace);
      !written) {
    return Error::statusLine("the schema file was not written: " + written.error().message);
  }
  return {};
}

}  // namespace kelvoran
