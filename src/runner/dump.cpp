/*
 * Turns a database into SQL text that rebuilds its schema and, on request, its migration history.
 * schemaWithHistory joins the rendered schema with the statements from historyStatements;
 * dumpSchema prints that text, or the schema alone, and writeSchemaFile keeps a file equal to it.
 * The text is complete before anything is printed or written, so a failed read of the schema or
 * the versions gives an error and not half a dump.
 */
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

// Upper-case digits are refused. Passing this also means the text holds no quote, which
// historyStatements relies on when it puts a checksum between quotes unescaped.
bool isHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The history table and its rows: what a fresh database needs to stand at this version.
// The checksums of repeatable migrations, kept under their names, come along.
Result<std::string> historyStatements(Connection& connection, const Dialect& dialect,
                                      const HistoryNames& history) {
  const std::string& table = history.table;
  DbResult versions = connection.query("SELECT version FROM " + table);
  if (!versions.ok)
    return Error::logged("reading the history table " + table + ": " + versions.error);
  VersionSet recorded;
  for (const Row& row : versions.rows) {
    // One bad row fails the whole dump. The version is later written between quotes as it is, so
    // only a value isValidVersion accepts may enter the set.
    if (row.empty() || !isValidVersion(row[0])) {
      return Error::logged("the history table " + table + " holds " +
                           quoteText(row.empty() ? "" : row[0]) + ", which is no version");
    }
    recorded.insert(row[0]);
  }
  std::map<std::string, std::string, VersionOrder> checksums;
  const std::string checksumTable = history.checksumTable();
  DbResult stored = connection.query("SELECT version, checksum FROM " + checksumTable);
  // A failed read is no error here: the dump still creates the checksum table but writes no rows
  // for it.
  if (stored.ok) {
    for (const Row& row : stored.rows) {
      // Skips a checksum that belongs to neither a recorded version nor a repeatable, and one that
      // is no proper digest, without failing the dump.
      if (row.size() >= 2 && (recorded.contains(row[0]) || isRepeatableName(row[0])) &&
          isHexDigest(row[1])) {
        checksums[row[0]] = row[1];
      }
    }
  }
  std::string out = "\n-- the history: the versions applied\nCREATE TABLE " + table +
                    " (version VARCHAR(15) NOT NULL PRIMARY KEY);\n" +
                    createChecksumTableStatement(history, false) + ";\n";
  // Looks at the last key alone, which relies on VersionOrder sorting repeatable names after
  // versions. The widening has to stand before the inserts, so that the key column is ready for
  // the names.
  const bool names = !checksums.empty() && isRepeatableName(checksums.rbegin()->first);
  if (const std::string widen = widenChecksumKeyStatement(dialect, history);
      names && !widen.empty())
    out += widen + ";\n";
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

Result<std::string> schemaWithHistory(Connection& connection, const DatabaseSettings& database) {
  Result<SchemaDump> dump = readSchemaDump(connection, database.row(), database.history.table);
  if (!dump) return std::move(dump).error();
  Result<std::string> history = historyStatements(connection, database.row(), database.history);
  if (!history) return std::move(history).error();
  return renderCreates(*dump, database.row(), true) + *history;
}

Status dumpSchema(const RunRequest& request, bool history) {
  const DatabaseSettings& database = request.database;
  if (Status named = databaseNamed(database); !named) return named;
  Result<std::unique_ptr<MigInterface>> db = setDB(database, Access::ReadOnly);
  if (!db) return std::move(db).error();
  Connection* connection = (*db)->Session();
  if (connection == nullptr) return Error::logged("dump needs a database connection");
  const Dialect& dialect = database.row();
  if (history) {
    Result<std::string> text = schemaWithHistory(*connection, database);
    if (!text) return std::move(text).error();
    print(*text);
    return {};
  }
  Result<SchemaDump> dump = readSchemaDump(*connection, dialect, database.history.table);
  if (!dump) return std::move(dump).error();
  print(renderCreates(*dump, dialect, true));
  return {};
}

// Does nothing when no schema file is set or there is no connection. The text is built before the
// file is touched, so a failure there leaves the old file alone.
Status writeSchemaFile(const RunRequest& request, Connection* connection) {
  const std::string& file = request.options.schemaFile;
  if (file.empty() || connection == nullptr) return {};
  Result<std::string> text = schemaWithHistory(*connection, request.database);
  if (!text) {
    return Error::statusLine("the schema file " + quoteText(file) +
                             " was not written: " + text.error().message);
  }
  // Unchanged schema and history: the file stays as it is, not even touched.
  if (Result<std::string> current = readWholeFile(file); current && *current == *text) {
    return {};
  }
  // Reached when the text differs, and also when the present file is missing or cannot be read.
  if (Status written = writeFileAtomically(file, *text, ExistingFile::Replace); !written) {
    return Error::statusLine("the schema file was not written: " + written.error().message);
  }
  return {};
}

}  // namespace kelvoran
