#include "app/option_table.h"

#include <array>

#include "base/text.h"

namespace kelvoran {
namespace {

using enum OptionKind;

const std::array kOptions{
    OptionSpec{"p", Switch, "false", "database password"},
    OptionSpec{"version", Switch, "false", "print Kelvoran version"},
    OptionSpec{"storeDirectSQL", Switch, "false",
               "Store SQL in migration file instead of XML / JSON", &Config::StoreDirectSQL},
    OptionSpec{"autoAddColumns", Text, "", "Add default columns when table is created",
               &Config::AutoAddColumns},
    OptionSpec{"confOutput", Text, "json", "config file format: json, xml"},
    OptionSpec{"h", Text, "localhost", "database hostname, default: localhost",
               &Config::DbHostname},
    OptionSpec{"d", Text, "", "database name", &Config::DbName},
    OptionSpec{"port", Text, "3306", "database port, default: 3306", &Config::DbPort},
    OptionSpec{"dbType", Text, "mysql", "database type, default: mysql", &Config::DbType},
    OptionSpec{"u", Text, "", "database username", &Config::DbUsername},
    OptionSpec{"indexPrefix", Text, "idx", "prefix for creating Indexes, default: idx",
               &Config::IndexPrefix},
    OptionSpec{"indexSuffix", Text, "", "suffix for creating Indexes", &Config::IndexSuffix},
    OptionSpec{"migDir", Text, "./", "migration file stored directory, default: ./ ",
               &Config::MigrationDirectory, normalizeMigrationDirectory},
    OptionSpec{"migFileExtn", Text, "klvrn", "migration file extension, default: klvrn",
               &Config::MigrationFileExtension},
    OptionSpec{"migFilePrefix", Text, "", "prefix for migration file",
               &Config::MigrationFilePrefix},
    OptionSpec{"migOutput", Text, "json", "current supported format: json, xml & deafult: json",
               &Config::MigrationOutputFormat, asciiLower},
    OptionSpec{"migTableName", Text, "schema_migrations",
               "migration table name, default: schema_migrations", &Config::MigrationTableName,
               asciiLower},
    OptionSpec{"lockMode", Text, "",
               "the run lock: advisory (a session lock), lease (a row in a lock table, renewed "
               "by a heartbeat) or auto (the lease on Galera and behind a connection pooler), "
               "default: auto",
               &Config::LockMode, asciiLower},
    OptionSpec{"lockTimeout", Text, "",
               "seconds to wait for the migration lock held by another run, default: 60",
               &Config::LockTimeout},
    OptionSpec{"singleTransaction", Switch, "false",
               "up: apply all pending migrations in one transaction (PostgreSQL, SQLite)",
               &Config::SingleTransaction},
    OptionSpec{"allowEmptyDown", Switch, "false",
               "down, redo: also revert a migration whose down half is empty",
               &Config::AllowEmptyDown},
    OptionSpec{"outOfOrder", Text, "",
               "up: a never-applied file older than the newest applied version is skipped "
               "(warned), refused, applied, or applied after verify proves the order does not "
               "matter; default: skip",
               &Config::OutOfOrder, asciiLower},
    OptionSpec{"yes", Switch, "false",
               "drop database: go ahead without asking (needed when standard input is not a "
               "terminal)"},
    OptionSpec{"var", Lines, "",
               "NAME=VALUE: the value of ${NAME} in the SQL of a migration with \"vars\": "
               "\"true\" (repeatable)"},
    OptionSpec{"maxFileSize", Text, "",
               "largest migration file read, in bytes or with K, M, G, default: 64M",
               &Config::MaxFileSize},
    OptionSpec{"color", Text, "",
               "colour escapes in status lines: always, never or auto (only on a terminal); "
               "default: always unless NO_COLOR or TERM=dumb",
               &Config::Color, asciiLower},
    OptionSpec{"statementTimeout", Text, "",
               "seconds a statement may run before the database ends it, default: no limit",
               &Config::StatementTimeout},
    OptionSpec{"tableLockTimeout", Text, "",
               "seconds a statement may wait for a table lock, default: no limit",
               &Config::TableLockTimeout},
    OptionSpec{"all", Switch, "false", "verify: every migration file, not only the pending ones",
               &Config::VerifyAll},
    OptionSpec{"scratchDb", Text, "",
               "verify, drift: an empty database to work in, default: one created for the run",
               &Config::ScratchDb},
    OptionSpec{"schemaFile", Text, "",
               "up, down, redo, mark: write the schema and its history as SQL to this file when "
               "they change it",
               &Config::SchemaFile},
    OptionSpec{"ignoreColumnOrder", Switch, "false", "verify, drift: column positions do not count",
               &Config::IgnoreColumnOrder},
    OptionSpec{"ignore", List, "",
               "drift: leave out objects whose name matches this glob (repeatable)",
               &Config::DriftIgnore},
    OptionSpec{"format", Text, "",
               "output: text, or json for the run's events as JSON Lines on standard output, "
               "default: text",
               &Config::Format},
    OptionSpec{"verbose", Switch, "false", "with -format=json: the human lines on standard error",
               &Config::Verbose},
    OptionSpec{"url", Text, "",
               "database as one URL: postgres://user:password@host:port/database?sslmode=require, "
               "mysql://..., sqlite3:path/to/file.db"},
    OptionSpec{"config", Text, "",
               "configuration file to read (JSON or XML), default: kelvoran.conf.json or "
               "kelvoran.conf.xml in the working directory"},
    OptionSpec{"sslMode", Text, "",
               "TLS to the database server: disable, allow, prefer, require, verify-ca, "
               "verify-full, default: prefer",
               &Config::SslMode},
    OptionSpec{"sslRootCert", Text, "",
               "CA certificates file that verifies the database server (verify-ca, verify-full)",
               &Config::SslRootCert},
    OptionSpec{"connectTimeout", Text, "",
               "seconds to wait for the database server when connecting, default: 10",
               &Config::ConnectTimeout},
    OptionSpec{"wait", Text, "",
               "seconds to keep trying until the database server accepts connections, default: 0",
               &Config::Wait},
};

}  // namespace

std::span<const OptionSpec> kelvoranOptions() { return kOptions; }

std::string normalizeMigrationDirectory(std::string_view value) {
  if (value.empty()) return "./";
  std::size_t first = value.find_first_not_of('/');
  if (first == std::string_view::npos) return "/";
  std::size_t last = value.find_last_not_of('/');
  std::string directory = first > 0 ? "/" : "";
  directory.append(value.substr(first, last - first + 1)).push_back('/');
  return directory;
}

}  // namespace kelvoran
