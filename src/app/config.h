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
  std::string DbHostname;
  std::string DbName;
  std::string DbPassword;
  std::string DbPort;
  std::string DbType;
  std::string DbUsername;
  std::string IndexPrefix;
  std::string IndexSuffix;
  std::string LockTimeout;  // seconds to wait for another run's lock; empty means 60
  std::string MaxFileSize;  // the largest migration file read; empty means 64M
  std::string MigrationDirectory;
  std::string MigrationFileExtension;
  std::string MigrationFilePrefix;
  std::string MigrationOutputFormat;
  std::string MigrationTableName;
  std::string SingleTransaction;  // "true": up applies all pending migrations in one transaction
  std::string StoreDirectSQL;

  // Visits every field in file order with its key (JSON key and XML element name alike).
  // Encoders, decoders and the merge all walk the record through this one list.
  template <class Self, class Visitor>
  static void fields(Self& c, Visitor&& v) {
    v("AllowEmptyDown", c.AllowEmptyDown);
    v("AutoAddColumns", c.AutoAddColumns);
    v("Color", c.Color);
    v("DbHostname", c.DbHostname);
    v("DbName", c.DbName);
    v("DbPassword", c.DbPassword);
    v("DbPort", c.DbPort);
    v("DbType", c.DbType);
    v("DbUsername", c.DbUsername);
    v("IndexPrefix", c.IndexPrefix);
    v("IndexSuffix", c.IndexSuffix);
    v("LockTimeout", c.LockTimeout);
    v("MaxFileSize", c.MaxFileSize);
    v("MigrationDirectory", c.MigrationDirectory);
    v("MigrationFileExtension", c.MigrationFileExtension);
    v("MigrationFilePrefix", c.MigrationFilePrefix);
    v("MigrationOutputFormat", c.MigrationOutputFormat);
    v("MigrationTableName", c.MigrationTableName);
    v("SingleTransaction", c.SingleTransaction);
    v("StoreDirectSQL", c.StoreDirectSQL);
  }

  bool operator==(const Config&) const = default;
};

// The built-in defaults: host "localhost", port "3306", type "mysql", index prefix "idx",
// directory "./", extension "klvrn", format "json", table "schema_migrations"; the rest empty.
Config builtInDefaults();

}  // namespace kelvoran
