// The rules of `check`: what in a set of migration files will fail, lose data or lock a live
// table, found without a database. Pure: the caller reads the files and the history and passes
// them in; nothing here reads, connects or prints.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dialects/database_settings.h"
#include "dialects/dialect.h"
#include "migration/migration.h"
#include "migration/migration_settings.h"
#include "runner/migration_files.h"

namespace kelvoran {

enum class Severity { Error, Warning };

struct CheckRule {
  std::string_view name;  // stable, kebab-case: what checkIgnore and the output name
  Severity severity;
  // false for rules about files a run cannot use or history it cannot trust: silencing those
  // would only hide the failure until the run.
  bool ignorable;
  std::string_view summary;
};

// Every rule, in the order findings of one file are reported.
std::span<const CheckRule> checkRules();
const CheckRule* findCheckRule(std::string_view name);

struct Finding {
  Severity severity = Severity::Error;
  std::string file;     // the migration file; empty for a recorded version without one
  std::string version;  // the migration's id where known
  std::string rule;
  std::string message;    // one line: what is wrong and what it does
  std::string saferForm;  // one line: what to write instead
  bool operator==(const Finding&) const = default;
};

// One migration file as the loader left it.
struct CheckedDocument {
  std::string path;
  std::string unusable;                  // why it could not be read or decoded; else empty
  std::vector<std::string> unknownKeys;  // LoadedMigration::unknownKeys
  Migration migration;                   // as decoded (valid only when `unusable` is empty)
  // Why it is not the repeatable or versioned migration it says it is; else empty. A
  // repeatable's id is its name.
  std::string repeatableProblem;
  bool repeatable() const { return migration.Repeatable == "true"; }
};

// A file as loadMigrationFile left it, for the rules: a file that was read but does not decode
// is unusable; one that decodes is checked even when its id or noTransaction is invalid, so
// each such fault is named by its own rule.
CheckedDocument documentForCheck(std::string path, LoadedMigration loaded);

// One row of the history, with the checksum stored when it was recorded.
struct AppliedVersion {
  std::string version;
  std::string checksum;  // empty: recorded before checksums were kept
};

struct CheckInput {
  const DatabaseSettings& database;    // the configured one: its row, name and index affixes
  const MigrationFileSettings& files;  // the names a recorded version's file would have
  std::span<const CheckedDocument> documents;  // in the order a run takes them (ascending)
  // The history table when a database was reachable; null runs no history rule.
  const std::vector<AppliedVersion>* history = nullptr;
  // PostgreSQL: the column types the database reports, table -> column -> type, for columns
  // the migrations do not define; null when none answered.
  const std::map<std::string, std::map<std::string, std::string>>* databaseColumns = nullptr;
};

// Findings ordered by file (as the documents are given), then by rule; recorded versions
// without a file come last, by version. Fails only when a checksum cannot be computed.
Result<std::vector<Finding>> checkMigrations(const CheckInput& input);

}  // namespace kelvoran
