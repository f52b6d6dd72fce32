// The settings record of one run. All settings are text, switches included ("true").
#pragma once

#include <string>
#include <string_view>

namespace kelvoran {

struct Config {
  static constexpr std::string_view kRootName = "Config";

  std::string AllowEmptyDown;  // "true": down reverts a migration whose down half is empty
  std::string AutoAddColumns;
  std::string Color;  // "always", "never" or "auto"; empty: colour unless NO_COLOR or TERM=dumb
  std::string ConnectTimeout;  // seconds to reach the database server; empty means 10
  std::string DbHostname;
  std::string DbName;
  std::string DbPassword;
  std::string DbPort;
  std::string DbType;
  std::string DbUsername;
  std::string DriftIgnore;        // drift: comma-separated globs of object names left out
  std::string IgnoreColumnOrder;  // "true": verify and drift disregard column positions
  std::string IndexPrefix;
  std::string IndexSuffix;
  std::string LockMode;     // the run lock: advisory, lease or auto; empty means auto
  std::string LockTimeout;  // seconds to wait for another run's lock; empty means 60
  std::string MaxFileSize;  // the largest migration file read; empty means 64M
  std::string MigrationDirectory;
  std::string MigrationFileExtension;
  std::string MigrationFilePrefix;
  std::string MigrationOutputFormat;
  std::string MigrationTableName;
  std::string OutOfOrder;  // up: skip (empty), refuse, apply or verify never-applied older files
  std::string SchemaFile;  // written with the schema after up, down, redo and mark change it
  std::string ScratchDb;   // verify, drift: the empty database to work in; empty: one is created
  std::string SingleTransaction;  // "true": up applies all pending migrations in one transaction
  // TLS to the server: disable, allow, prefer, require, verify-ca, verify-full. Empty is
  // "prefer", or for PostgreSQL whatever libpq's PGSSLMODE says.
  std::string SslMode;
  std::string SslRootCert;       // the CA certificates file that verifies the server
  std::string StatementTimeout;  // seconds a statement may run; empty: no limit
  std::string StoreDirectSQL;
  std::string TableLockTimeout;  // seconds a statement may wait for a table lock; empty: no limit
  std::string VerifyAll;  // "true": verify checks every migration file, not only pending ones
  std::string Wait;       // seconds to keep trying while the server does not accept; empty means 0

  // Visits every field in file order with its key (JSON key and XML element name alike).
  // Encoders, decoders and the merge all walk the record through this one list.
  template <class Self, class Visitor>
  static void fields(Self& c, Visitor&& v) {
    v("AllowEmptyDown", c.AllowEmptyDown);
    v("AutoAddColumns", c.AutoAddColumns);
    v("Color", c.Color);
    v("ConnectTimeout", c.ConnectTimeout);
    v("DbHostname", c.DbHostname);
    v("DbName", c.DbName);
    v("DbPassword", c.DbPassword);
    v("DbPort", c.DbPort);
    v("DbType", c.DbType);
    v("DbUsername", c.DbUsername);
    v("DriftIgnore", c.DriftIgnore);
    v("IgnoreColumnOrder", c.IgnoreColumnOrder);
    v("IndexPrefix", c.IndexPrefix);
    v("IndexSuffix", c.IndexSuffix);
    v("LockMode", c.LockMode);
    v("LockTimeout", c.LockTimeout);
    v("MaxFileSize", c.MaxFileSize);
    v("MigrationDirectory", c.MigrationDirectory);
    v("MigrationFileExtension", c.MigrationFileExtension);
    v("MigrationFilePrefix", c.MigrationFilePrefix);
    v("MigrationOutputFormat", c.MigrationOutputFormat);
    v("MigrationTableName", c.MigrationTableName);
    v("OutOfOrder", c.OutOfOrder);
    v("SchemaFile", c.SchemaFile);
    v("ScratchDb", c.ScratchDb);
    v("SingleTransaction", c.SingleTransaction);
    v("SslMode", c.SslMode);
    v("SslRootCert", c.SslRootCert);
    v("StatementTimeout", c.StatementTimeout);
    v("StoreDirectSQL", c.StoreDirectSQL);
    v("TableLockTimeout", c.TableLockTimeout);
    v("VerifyAll", c.VerifyAll);
    v("Wait", c.Wait);
  }

  bool operator==(const Config&) const = default;
};

// The built-in defaults: host "localhost", port "3306", type "mysql", index prefix "idx",
// directory "./", extension "klvrn", format "json", table "schema_migrations"; the rest empty.
Config builtInDefaults();

}  // namespace kelvoran
