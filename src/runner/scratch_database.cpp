#include "runner/scratch_database.h"

#include <cctype>
#include <cstdio>
#include <random>

#include "dialects/connect.h"
#include "dialects/driver_loader.h"
#include "dialects/schema_snapshot.h"
#include "dialects/sql_backend.h"

namespace kelvoran {
namespace {

// PostgreSQL keeps 63 bytes of a name, MySQL 64.
constexpr std::size_t kLongestName = 63;

std::string randomSuffix() {
  std::random_device device;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
  return text;
}

bool isMySQL(const Dialect& dialect) { return &dialect == &mysqlDialect(); }
bool isPostgres(const Dialect& dialect) { return &dialect == &postgresDialect(); }

// `schema.name` as the snapshot writes names outside the current schema.
std::string quotedQualified(const Dialect& dialect, const std::string& name) {
  auto dot = name.find('.');
  if (dot == std::string::npos || !isPostgres(dialect)) {
    return quotedIdentifier(dialect, name);
  }
  return quotedIdentifier(dialect, name.substr(0, dot)) + "." +
         quotedIdentifier(dialect, name.substr(dot + 1));
}

// What there is to say about a schema that should be empty, "" when it is.
std::string firstObject(const SchemaSnapshot& snapshot) {
  if (!snapshot.tables.empty()) return "table " + snapshot.tables.begin()->first;
  if (!snapshot.views.empty()) return "view " + snapshot.views.begin()->first;
  if (!snapshot.sequences.empty()) return "sequence " + snapshot.sequences.begin()->first;
  if (!snapshot.triggers.empty()) return "trigger " + snapshot.triggers.begin()->first.second;
  return {};
}

}  // namespace

std::string scratchDatabaseName(std::string_view database, std::string_view random) {
  const std::string tail = "_kelvoran_verify_" + std::string(random);
  std::string stem;
  for (char c : database) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    stem += plain ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
  }
  if (stem.size() + tail.size() > kLongestName) stem.resize(kLongestName - tail.size());
  return stem + tail;
}

Result<std::unique_ptr<ScratchDatabase>> ScratchDatabase::open(const Dialect& dialect,
                                                               const Config& config,
                                                               Connection& live) {
  Config scratch = config;
  Kind kind = Kind::Given;
  std::string name = config.ScratchDb;
  if (!dialect.hasServer) {
    kind = Kind::InMemory;
    name = "in memory";
    scratch.DbName = ":memory:";
  } else if (name.empty()) {
    kind = Kind::Created;
    name = scratchDatabaseName(config.DbName, randomSuffix());
    DbResult created = live.exec("CREATE DATABASE " + quotedIdentifier(dialect, name));
    if (!created.ok) {
      return Error::logged("could not create the scratch database " + name + ": " + created.error +
                           "\nIf this user may not create databases, create an empty one for "
                           "the run and pass it with -scratchDb=NAME.");
    }
    scratch.DbName = name;
  } else if (name == config.DbName) {
    return Error::logged("-scratchDb names the configured database " + name +
                         ": give a separate, empty database");
  } else {
    scratch.DbName = name;
  }

  std::unique_ptr<ScratchDatabase> database(
      new ScratchDatabase(dialect, config, live, kind, std::move(name)));
  OpenedConnection opened = connectDatabase(dialect, scratch, Access::ReadWrite);
  if (!opened) {
    Error error = std::move(opened).error();
    error.message = "could not open the scratch database " + database->name_ + ": " + error.message;
    return error;
  }
  database->connection_ = std::move(*opened);
  if (isMySQL(dialect)) {
    // The live database and the server's own are named even where this user cannot see them.
    database->otherDatabases_ = {config.DbName, "mysql", "sys", "performance_schema"};
    DbResult names = live.query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA");
    for (const Row& row : names.rows) {
      if (!row.empty()) database->otherDatabases_.insert(row[0]);
    }
    database->otherDatabases_.erase(database->name_);
  }
  // Nothing of the scratch database has to survive a crash: commits need not wait for the disk.
  if (isPostgres(dialect)) database->connection_->exec("SET synchronous_commit TO off");
  if (kind == Kind::Given) {
    Result<SchemaSnapshot> snapshot =
        readSchemaSnapshot(*database->connection_, dialect.driverModule, config.MigrationTableName);
    if (!snapshot) return std::move(snapshot).error();
    if (std::string object = firstObject(*snapshot); !object.empty()) {
      database->closed_ = true;  // not ours to empty
      return Error::logged("the scratch database " + database->name_ + " is not empty (it holds " +
                           object + "): give -scratchDb an empty database");
    }
  }
  return database;
}

ScratchDatabase::~ScratchDatabase() {
  if (!closed_) (void)close();
}

Status ScratchDatabase::empty() {
  Connection& scratch = *connection_;
  if (scratch.inTransaction()) scratch.rollback();
  Result<SchemaSnapshot> snapshot =
      readSchemaSnapshot(scratch, dialect_.driverModule, config_.MigrationTableName);
  if (!snapshot) return std::move(snapshot).error();
  const bool mysql = isMySQL(dialect_);
  const std::string cascade = mysql ? "" : " CASCADE";
  if (mysql) scratch.exec("SET FOREIGN_KEY_CHECKS = 0");
  std::string failure;
  auto drop = [&](const char* kind, const std::string& object) {
    DbResult dropped = scratch.exec(std::string("DROP ") + kind + " IF EXISTS " +
                                    quotedQualified(dialect_, object) + cascade);
    if (!dropped.ok && failure.empty()) failure = dropped.error;
  };
  for (const auto& [view, definition] : snapshot->views) drop("VIEW", view);
  for (const auto& [table, schema] : snapshot->tables) drop("TABLE", table);
  for (const auto& [sequence, definition] : snapshot->sequences) drop("SEQUENCE", sequence);
  if (mysql) scratch.exec("SET FOREIGN_KEY_CHECKS = 1");
  if (!failure.empty()) {
    return Error::logged("could not empty the scratch database " + name_ + ": " + failure);
  }
  return {};
}

Status ScratchDatabase::close() {
  if (closed_) return {};
  closed_ = true;
  if (kind_ == Kind::InMemory) {
    connection_.reset();
    return {};
  }
  if (kind_ == Kind::Given) return connection_ ? empty() : Status();
  connection_.reset();  // a database with a session open cannot be dropped
  DbResult dropped = live_.exec("DROP DATABASE IF EXISTS " + quotedIdentifier(dialect_, name_) +
                                (isPostgres(dialect_) ? " WITH (FORCE)" : ""));
  if (!dropped.ok) {
    return Error::logged("could not drop the scratch database " + name_ + ": " + dropped.error +
                         " (drop it by hand)");
  }
  return {};
}

}  // namespace kelvoran
