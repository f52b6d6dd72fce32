#include "runner/scratch_database.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "base/console.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "dialects/connect.h"
#include "dialects/driver_loader.h"
#include "dialects/schema_snapshot.h"
#include "dialects/sql_backend.h"

namespace kelvoran {
namespace {

// PostgreSQL keeps 63 bytes of a name, MySQL 64.
constexpr std::size_t kLongestName = 63;

// Who made a scratch database and when, in its name: the Unix time, the process id and a hash
// of the host name, so that a later run can tell whether its maker is still there.
struct Maker {
  long long started = 0;
  long long pid = 0;
  std::string host;  // 4 hex digits
};

std::string hostHash() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  char text[5];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(stableHash(host) & 0xffff));
  return text;
}

std::string makerSuffix() {
  return std::to_string(static_cast<long long>(std::time(nullptr))) + "_" +
         std::to_string(static_cast<long long>(getpid())) + "_" + hostHash();
}

// The maker a scratch database's name gives, none for a name of another form.
std::optional<Maker> makerOf(std::string_view name) {
  static constexpr std::string_view kMark = "_kelvoran_verify_";
  const std::size_t at = name.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + kMark.size());
  const std::size_t first = rest.find('_'), second = rest.rfind('_');
  if (first == std::string_view::npos || first == second || rest.size() - second != 5)
    return std::nullopt;
  auto digits = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view time = rest.substr(0, first), pid = rest.substr(first + 1, second - first - 1);
  if (!digits(time) || !digits(pid) || time.size() > 12 || pid.size() > 10) return std::nullopt;
  return Maker{std::stoll(std::string(time)), std::stoll(std::string(pid)),
               std::string(rest.substr(second + 1))};
}

// Its process is gone: on this host, no such process (a session the server still runs for it
// is an orphan, ended by the drop); from another host, no session on the database and old
// enough that its maker cannot still be connecting to it.
bool makerGone(const Maker& maker, bool sessionsOnIt) {
  if (maker.host == hostHash()) {
    return maker.pid != getpid() && kill(static_cast<pid_t>(maker.pid), 0) != 0 && errno == ESRCH;
  }
  return !sessionsOnIt && std::time(nullptr) - maker.started > 600;
}

// A text the server is given as a literal: quotes doubled.
std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

bool isPlainWord(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return isAsciiAlnum(c) || c == '_'; });
}

// The options of CREATE DATABASE that give the scratch database the live one's defaults: its
// character set and collation (MySQL), or its encoding and locale where they are not the ones
// template1 would give (PostgreSQL).
std::string creationOptions(const Dialect& dialect, Connection& live) {
  if (dialect.syntax == SqlSyntax::MySQL) {
    DbResult defaults = live.query(
        "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
        "information_schema.SCHEMATA WHERE SCHEMA_NAME = DATABASE()");
    if (!defaults.ok || defaults.rows.empty() || defaults.rows[0].size() < 2) return {};
    const Row& row = defaults.rows[0];
    if (!isPlainWord(row[0]) || !isPlainWord(row[1])) return {};
    return " CHARACTER SET " + row[0] + " COLLATE " + row[1];
  }
  // Read as JSON, so the columns a server version lacks read as NULL instead of failing.
  DbResult locale = live.query(
      "SELECT pg_encoding_to_char(d.encoding), d.datcollate, d.datctype, "
      "COALESCE(to_jsonb(d) ->> 'datlocprovider', 'c'), "
      "COALESCE(to_jsonb(d) ->> 'datlocale', to_jsonb(d) ->> 'daticulocale', ''), "
      "(d.encoding, d.datcollate, d.datctype, to_jsonb(d) ->> 'datlocprovider', "
      "to_jsonb(d) ->> 'daticulocale', to_jsonb(d) ->> 'datlocale') IS DISTINCT FROM "
      "(t.encoding, t.datcollate, t.datctype, to_jsonb(t) ->> 'datlocprovider', "
      "to_jsonb(t) ->> 'daticulocale', to_jsonb(t) ->> 'datlocale') "
      "FROM pg_database d, pg_database t "
      "WHERE d.datname = current_database() AND t.datname = 'template1'");
  if (!locale.ok || locale.rows.empty() || locale.rows[0].size() < 6) return {};
  const Row& row = locale.rows[0];
  if (row[5] != "t" && row[5] != "true") return {};
  std::string options = " TEMPLATE template0 ENCODING " + literal(row[0]) + " LC_COLLATE " +
                        literal(row[1]) + " LC_CTYPE " + literal(row[2]);
  if (row[3] == "i") options += " LOCALE_PROVIDER icu ICU_LOCALE " + literal(row[4]);
  return options;
}

// Each statement that empties the scratch database, with the object it drops ("table t"):
// every kind of object a migration can make, in an order where none is still needed by one
// dropped after it (the CASCADE and IF EXISTS cover what goes with another).
std::string emptyingQuery(const Dialect& dialect) {
  if (dialect.syntax == SqlSyntax::MySQL) {
    return "SELECT CONCAT(LOWER(IF(TABLE_TYPE = 'BASE TABLE' OR TABLE_TYPE = 'SYSTEM VERSIONED', "
           "'TABLE', TABLE_TYPE)), ' ', TABLE_NAME), CONCAT('DROP ', IF(TABLE_TYPE IN ('VIEW', "
           "'SEQUENCE'), TABLE_TYPE, 'TABLE'), ' IF EXISTS `', REPLACE(TABLE_NAME, '`', '``'), "
           "'`'), IF(TABLE_TYPE = 'VIEW', 1, 2) AS o FROM information_schema.TABLES "
           "WHERE TABLE_SCHEMA = DATABASE() "
           "UNION ALL SELECT CONCAT(LOWER(ROUTINE_TYPE), ' ', ROUTINE_NAME), CONCAT('DROP ', "
           "ROUTINE_TYPE, ' IF EXISTS `', REPLACE(ROUTINE_NAME, '`', '``'), '`'), 3 "
           "FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() "
           "UNION ALL SELECT CONCAT('event ', EVENT_NAME), CONCAT('DROP EVENT IF EXISTS `', "
           "REPLACE(EVENT_NAME, '`', '``'), '`'), 4 "
           "FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE() ORDER BY o";
  }
  if (dialect.syntax == SqlSyntax::SQLite) {
    return "SELECT type || ' ' || name, 'DROP ' || upper(type) || ' IF EXISTS \"' || "
           "replace(name, '\"', '\"\"') || '\"', type = 'table' FROM sqlite_schema "
           "WHERE type IN ('table', 'view', 'trigger') AND name NOT LIKE 'sqlite\\_%' ESCAPE "
           "'\\' ORDER BY 3";
  }
  // Objects that belong to an extension go with it.
  const std::string notOfExtension =
      " AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = %s AND e.deptype = 'e')";
  auto notMember = [&](const std::string& oid) {
    std::string text = notOfExtension;
    text.replace(text.find("%s"), 2, oid);
    return text;
  };
  const std::string userSchema =
      "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_%'";
  return "SELECT what, statement FROM ("
         "SELECT 'schema ' || n.nspname AS what, 'DROP SCHEMA IF EXISTS ' || "
         "quote_ident(n.nspname) || ' CASCADE' AS statement, 1 AS o FROM pg_namespace n WHERE " +
         userSchema +
         " AND n.nspname <> 'public' "
         "UNION ALL SELECT 'extension ' || x.extname, 'DROP EXTENSION IF EXISTS ' || "
         "quote_ident(x.extname) || ' CASCADE', 2 FROM pg_extension x WHERE x.extname <> "
         "'plpgsql' "
         "UNION ALL SELECT CASE c.relkind WHEN 'v' THEN 'view ' WHEN 'm' THEN 'view ' "
         "WHEN 'S' THEN 'sequence ' ELSE 'table ' END || c.relname, 'DROP ' || CASE c.relkind "
         "WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' WHEN 'S' THEN 'SEQUENCE' WHEN "
         "'f' THEN 'FOREIGN TABLE' ELSE 'TABLE' END || ' IF EXISTS ' || c.oid::regclass::text "
         "|| ' CASCADE', CASE c.relkind WHEN 'v' THEN 3 WHEN 'm' THEN 3 WHEN 'S' THEN 5 ELSE 4 "
         "END FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
         "'public' AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f')" +
         notMember("c.oid") +
         " UNION ALL SELECT CASE p.prokind WHEN 'p' THEN 'procedure ' ELSE 'function ' END || "
         "p.proname, 'DROP ' || CASE p.prokind WHEN 'a' THEN 'AGGREGATE' ELSE 'ROUTINE' END || "
         "' IF EXISTS ' || p.oid::regprocedure::text || ' CASCADE', 6 FROM pg_proc p JOIN "
         "pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public'" +
         notMember("p.oid") +
         " UNION ALL SELECT 'type ' || t.typname, 'DROP ' || CASE t.typtype WHEN 'd' THEN "
         "'DOMAIN' ELSE 'TYPE' END || ' IF EXISTS ' || t.oid::regtype::text || ' CASCADE', 7 "
         "FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace WHERE n.nspname = "
         "'public' AND (t.typtype IN ('e', 'd', 'r') OR (t.typtype = 'c' AND (SELECT "
         "r.relkind FROM pg_class r WHERE r.oid = t.typrelid) = 'c'))" +
         notMember("t.oid") +
         " UNION ALL SELECT 'collation ' || k.collname, 'DROP COLLATION IF EXISTS ' || "
         "quote_ident(k.collname) || ' CASCADE', 8 FROM pg_collation k JOIN pg_namespace n ON "
         "n.oid = k.collnamespace WHERE n.nspname = 'public'" +
         notMember("k.oid") + ") o ORDER BY o";
}

// Dialects are told apart by address, so these work on references to the shared objects; a copied
// Dialect would match neither.
bool isMySQL(const Dialect& dialect) { return &dialect == &mysqlDialect(); }
bool isPostgres(const Dialect& dialect) { return &dialect == &postgresDialect(); }

}  // namespace

std::string scratchDatabaseName(std::string_view database, std::string_view random) {
  const std::string tail = "_kelvoran_verify_" + std::string(random);
  std::string stem;
  for (char c : database) {
    const bool plain = isAsciiAlnum(c) || c == '_';
    stem += plain ? asciiLower(c) : '_';
  }
  if (stem.size() + tail.size() > kLongestName) stem.resize(kLongestName - tail.size());
  return stem + tail;
}

Result<std::unique_ptr<ScratchDatabase>> ScratchDatabase::open(const DatabaseSettings& settings,
                                                               const std::string& scratchDb,
                                                               Connection& live) {
  const Dialect& dialect = settings.row();
  DatabaseSettings scratch = settings;
  Kind kind = Kind::Given;
  std::string name = scratchDb;
  std::string options;
  if (!dialect.hasServer) {
    kind = Kind::InMemory;
    name = "in memory";
    scratch.connection.database = ":memory:";
  } else if (name.empty()) {
    kind = Kind::Created;
    dropLeftovers(dialect, settings.connection.database, live);
    name = scratchDatabaseName(settings.connection.database, makerSuffix());
    options = creationOptions(dialect, live);
    DbResult created = live.exec("CREATE DATABASE " + quotedIdentifier(dialect, name) + options);
    if (!created.ok) {
      return Error::logged("could not create the scratch database " + name + ": " + created.error +
                           "\nIf this user may not create databases, create an empty one for "
                           "the run and pass it with -scratchDb=NAME.");
    }
    scratch.connection.database = name;
  } else if (std::string why = refusedScratchName(dialect, settings.connection.database, name);
             !why.empty()) {
    return Error::logged("-scratchDb names " + why + ": give a separate, empty database");
  } else {
    scratch.connection.database = name;
  }

  std::unique_ptr<ScratchDatabase> database(
      new ScratchDatabase(settings, live, kind, std::move(name)));
  database->creationOptions_ = std::move(options);
  if (kind == Kind::Created)
    setInterruptNote("the scratch database " + database->name_ +
                     " is left behind: drop it by hand");
  OpenedConnection opened = connectDatabase(scratch, Access::ReadWrite);
  if (!opened) {
    Error error = std::move(opened).error();
    error.message = "could not open the scratch database " + database->name_ + ": " + error.message;
    return error;
  }
  database->connection_ = std::move(*opened);
  if (isMySQL(dialect)) {
    // The live database and the server's own are named even where this user cannot see them.
    database->otherDatabases_ = {settings.connection.database, "mysql", "sys",
                                 "performance_schema"};
    DbResult names = live.query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA");
    for (const Row& row : names.rows) {
      if (!row.empty()) database->otherDatabases_.insert(row[0]);
    }
    database->otherDatabases_.erase(database->name_);
  }
  if (isPostgres(dialect)) {
    // The schemas of the live database, for migrations that assume them (a history table of
    // its own schema included); those a migration makes itself are left to it.
    DbResult schemas = live.query(
        "SELECT n.nspname FROM pg_namespace n WHERE n.nspname NOT IN ('pg_catalog', "
        "'information_schema', 'public') AND n.nspname NOT LIKE 'pg\\_%' AND NOT EXISTS "
        "(SELECT 1 FROM pg_depend e WHERE e.objid = n.oid AND e.deptype = 'e')");
    for (const Row& row : schemas.rows) {
      if (!row.empty()) database->liveSchemas_.insert(row[0]);
    }
    // Behind a pooler a SET would stay with a server connection other clients are lent next.
    if (!database->connection_->pooled()) {
      // Nothing of the scratch database has to survive a crash: commits need not wait for disk.
      database->connection_->exec("SET synchronous_commit TO off");
      // The catalogue queries are read three times a migration, each time for other tables: a
      // plan made for the names given (PostgreSQL's default for a prepared statement) costs
      // more than running it, one plan for any names costs nothing after the first. The
      // setting is unknown before PostgreSQL 12; the reads are only slower there.
      database->connection_->exec("SET plan_cache_mode TO force_generic_plan");
    }
  }
  if (kind == Kind::Given) {
    DbResult objects = database->connection_->query(emptyingQuery(dialect));
    if (!objects.ok) {
      database->closed_ = true;
      return Error::logged("reading the scratch database " + database->name_ + ": " +
                           objects.error);
    }
    if (!objects.rows.empty()) {
      database->closed_ = true;  // not ours to empty
      return Error::logged("the scratch database " + database->name_ + " is not empty (it holds " +
                           objects.rows.front().at(0) + "): give -scratchDb an empty database");
    }
  }
  return database;
}

// A destructor has no way to return the Status, so a caller that wants to report a failed cleanup
// must call close() itself.
ScratchDatabase::~ScratchDatabase() {
  if (!closed_) (void)close();
}

Status ScratchDatabase::prepare(const std::set<std::string>& schemasMigrationsMake) {
  made_ = schemasMigrationsMake;
  for (const std::string& schema : liveSchemas_) {
    if (made_.contains(schema)) continue;
    DbResult created =
        connection_->exec("CREATE SCHEMA IF NOT EXISTS " + quotedIdentifier(dialect_, schema));
    if (!created.ok) {
      return Error::logged("could not make schema " + schema + " in the scratch database " + name_ +
                           ": " + created.error);
    }
  }
  return {};
}

Status ScratchDatabase::reset() {
  Connection& scratch = *connection_;
  if (scratch.inTransaction()) scratch.rollback();
  if (kind_ == Kind::Created && isMySQL(dialect_)) {
    // A database of its own is dropped and made again faster than its objects one by one.
    const std::string quoted = quotedIdentifier(dialect_, name_);
    for (const std::string& statement :
         {"DROP DATABASE " + quoted, "CREATE DATABASE " + quoted + creationOptions_,
          "USE " + quoted}) {
      DbResult done = scratch.exec(statement);
      if (!done.ok) {
        return Error::logged("could not empty the scratch database " + name_ + ": " + done.error);
      }
    }
    return {};
  }
  if (Status emptied = empty(); !emptied) return emptied;
  return prepare(made_);
}

Status ScratchDatabase::empty() {
  Connection& scratch = *connection_;
  if (scratch.inTransaction()) scratch.rollback();
  DbResult objects = scratch.query(emptyingQuery(dialect_));
  if (!objects.ok) {
    return Error::logged("could not empty the scratch database " + name_ + ": " + objects.error);
  }
  const bool mysql = isMySQL(dialect_);
  if (mysql) scratch.exec("SET FOREIGN_KEY_CHECKS = 0");
  if (dialect_.syntax == SqlSyntax::SQLite) scratch.exec("PRAGMA foreign_keys = OFF");
  std::string failure;
  for (const Row& row : objects.rows) {
    DbResult dropped = scratch.exec(row.at(1));
    if (!dropped.ok && failure.empty()) failure = row.at(1) + ": " + dropped.error;
  }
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
                                std::string(dialect_.dropDatabaseTail));
  if (!dropped.ok) {
    return Error::logged("could not drop the scratch database " + name_ + ": " + dropped.error +
                         " (drop it by hand)");
  }
  setInterruptNote("");
  return {};
}

std::string refusedScratchName(const Dialect& dialect, const std::string& configured,
                               const std::string& name) {
  if (name == configured) return "the configured database " + name;
  const std::set<std::string> own =
      isPostgres(dialect)
          ? std::set<std::string>{"template0", "template1", "postgres"}
          : std::set<std::string>{"mysql", "information_schema", "performance_schema", "sys"};
  if (own.contains(isPostgres(dialect) ? name : asciiLower(name))) {
    return "the server's own database " + name;
  }
  return {};
}

void dropLeftovers(const Dialect& dialect, const std::string& configured, Connection& live) {
  // The name's start as every maker shortens it, then the mark.
  std::string stem = scratchDatabaseName(configured, "");
  stem.resize(std::min<std::size_t>(stem.find("_kelvoran_verify_"), 16));
  std::string pattern;
  for (char c : stem + "%_kelvoran_verify_") {
    if (c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  const bool postgres = isPostgres(dialect);
  DbResult found = live.query(
      postgres ? "SELECT d.datname, (SELECT count(*) FROM pg_stat_activity a WHERE a.datid = "
                 "d.oid) FROM pg_database d WHERE d.datname LIKE $1"
               : "SELECT s.SCHEMA_NAME, (SELECT COUNT(*) FROM information_schema.PROCESSLIST p "
                 "WHERE p.DB = s.SCHEMA_NAME) FROM information_schema.SCHEMATA s WHERE "
                 "s.SCHEMA_NAME LIKE ?",
      {pattern});
  for (const Row& row : found.rows) {
    if (row.size() < 2) continue;
    std::optional<Maker> maker = makerOf(row[0]);
    if (!maker || !makerGone(*maker, row[1] != "0")) continue;
    DbResult dropped = live.exec("DROP DATABASE IF EXISTS " + quotedIdentifier(dialect, row[0]) +
                                 (postgres ? " WITH (FORCE)" : ""));
    if (!dropped.ok) continue;
    char when[32] = "?";
    const std::time_t started = static_cast<std::time_t>(maker->started);
    if (std::tm local{}; localtime_r(&started, &local) != nullptr) {
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    }
    printStatus(Tag::Info,
                shown("dropped the scratch database " + row[0] + " that an earlier run (process " +
                      std::to_string(maker->pid) + ", started " + when + ") left behind"));
  }
}

}  // namespace kelvoran
