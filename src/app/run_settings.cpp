#include "app/run_settings.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/environment.h"
#include "app/option_table.h"
#include "app/setting_values.h"
#include "base/seconds.h"
#include "base/text.h"
#include "dialects/sql_backend.h"

namespace kelvoran {
namespace {

using Field = std::string Config::*;

bool isIndexNameCharacter(char c) { return isAsciiAlnum(c) || c == '_' || c == '$'; }

// Reads the fields of the merged record one by one; the first that cannot be used is kept as the
// run's error and the rest read as their defaults.
class SettingReader {
 public:
  SettingReader(const Config& merged, const SettingOrigins& origins)
      : merged_(merged), origins_(origins) {}

  const std::string& text(Field field) const { return merged_.*field; }

  bool onOff(Field field) {
    const std::string& value = text(field);
    if (value.empty()) return false;
    if (std::optional<bool> on = switchValue(value)) return *on;
    fail(name(field) + " " + quoteText(value) + " is not a switch value: use true or false");
    return false;
  }

  // Whole seconds from `least` to 86400; `ifEmpty` when not given.
  int seconds(Field field, int least, int ifEmpty) {
    const std::string& value = text(field);
    if (Status checked = checkSeconds(name(field), value, least); !checked) {
      fail(checked.error().message);
      return ifEmpty;
    }
    return parseWholeSeconds(value, ifEmpty).value_or(ifEmpty);
  }

  // The option's name, the environment variable, or the configuration file's field.
  std::string name(Field field) const {
    std::string_view key;
    Config::fields(merged_, [&](std::string_view fieldName, const std::string& value) {
      if (&value == &(merged_.*field)) key = fieldName;
    });
    auto origin = origins_.byField.find(key);
    const SettingSource source =
        origin == origins_.byField.end() ? SettingSource::Default : origin->second;
    if (source == SettingSource::Environment) return environmentVariable(key);
    if (source == SettingSource::Program) return std::string(key);
    if (source == SettingSource::File) return std::string(key) + " (" + origins_.fileName + ")";
    for (const OptionSpec& option : kelvoranOptions()) {
      if (option.field != field) continue;
      // Built piece by piece: "-" + std::string(...) trips a false -Wrestrict in GCC 12.
      std::string flag(1, '-');
      flag.append(option.name);
      return flag;
    }
    return std::string(key);
  }

  // Most errors are ERROR lines; `bare` keeps a message shown as it is.
  void fail(std::string message, bool bare = false) {
    if (error_) return;
    error_ = Error::plain(bare ? std::move(message) : statusLine(Tag::Error, message), kExitUsage);
  }
  std::optional<Error>& error() { return error_; }

 private:
  const Config& merged_;
  const SettingOrigins& origins_;
  std::optional<Error> error_;
};

const Dialect& readDatabaseType(SettingReader& read) {
  const std::string& type = read.text(&Config::DbType);
  if (const Dialect* dialect = findDialect(type)) return *dialect;
  read.fail("unknown database type " + quoteText(type) + ": use one of " + databaseWords());
  return mysqlDialect();
}

OutputSettings readOutput(SettingReader& read) {
  OutputSettings output;
  const std::string word = asciiLower(read.text(&Config::Format));
  if (word == "json") {
    output.json = true;
  } else if (!word.empty() && word != "text") {
    read.fail("invalid " + read.name(&Config::Format) + " value " + quoteText(word) +
              ": use text or json");
  }
  output.verbose = read.onOff(&Config::Verbose);
  return output;
}

ColorChoice readColor(SettingReader& read) {
  const std::string& word = read.text(&Config::Color);
  if (word.empty()) return ColorChoice::Default;
  if (word == "always") return ColorChoice::Always;
  if (word == "never") return ColorChoice::Never;
  if (word == "auto") return ColorChoice::Auto;
  read.fail("invalid " + read.name(&Config::Color) + " value " + quoteText(word) +
                ": use always, never or auto",
            true);
  return ColorChoice::Default;
}

std::string readIndexAffix(SettingReader& read, Field field, std::string_view ifEmpty,
                           std::string_view fieldName) {
  const std::string& value = read.text(field);
  if (!std::ranges::all_of(value, isIndexNameCharacter)) {
    std::string named = read.name(field);
    if (named.starts_with('-')) named += " (" + std::string(fieldName) + ")";
    read.fail("invalid " + named + " " + quoteText(value) +
              ": an index name takes only letters, digits, \"_\" and \"$\"");
  }
  return field == &Config::IndexPrefix && value.empty() ? std::string(ifEmpty) : value;
}

MigrationFileSettings readFiles(SettingReader& read) {
  MigrationFileSettings files;
  if (const std::string& directory = read.text(&Config::MigrationDirectory); !directory.empty())
    files.directory = directory;
  files.prefix = read.text(&Config::MigrationFilePrefix);
  if (const std::string& extension = read.text(&Config::MigrationFileExtension); !extension.empty())
    files.extension = extension;
  const std::string format = asciiLower(read.text(&Config::MigrationOutputFormat));
  if (format == "xml") {
    files.format = DocumentFormat::Xml;
  } else if (!format.empty() && format != "json") {
    read.fail(read.name(&Config::MigrationOutputFormat) + " " +
              quoteText(read.text(&Config::MigrationOutputFormat)) +
              " is not a migration file format: use json or xml");
  }
  const std::string& size = read.text(&Config::MaxFileSize);
  if (std::optional<std::uint64_t> bytes = parseMaxFileSize(size)) {
    files.maxFileSize = *bytes;
  } else {
    read.fail(read.name(&Config::MaxFileSize) + " " + quoteText(size) +
              " is not a size: give bytes, or a number followed by K, M or G");
  }
  return files;
}

DatabaseSettings readDatabase(SettingReader& read, const Dialect& dialect,
                              const IndexAffixes& affixes) {
  DatabaseSettings database;
  database.dialect = &dialect;
  ConnectionSettings& connection = database.connection;
  connection.host = read.text(&Config::DbHostname);
  connection.port = connectionPort(dialect, read.text(&Config::DbPort));
  connection.user = read.text(&Config::DbUsername);
  connection.password = read.text(&Config::DbPassword);
  connection.database = read.text(&Config::DbName);
  // SQLite has no server to speak TLS with.
  if (dialect.hasServer) {
    connection.sslRootCert = read.text(&Config::SslRootCert);
    connection.sslMode = read.text(&Config::SslMode);
  }
  if (Status mode = checkSslMode(read.text(&Config::SslMode), read.name(&Config::SslMode)); !mode)
    read.fail(mode.error().message);
  connection.connectTimeoutSeconds = read.seconds(&Config::ConnectTimeout, 1, 10);
  connection.statementTimeout = read.seconds(&Config::StatementTimeout, 0, 0);
  connection.tableLockTimeout = read.seconds(&Config::TableLockTimeout, 0, 0);
  database.limits.lockTimeout = read.seconds(&Config::LockTimeout, 0, 60);
  connection.lockWaitSeconds = database.limits.lockTimeout;
  database.limits.wait = read.seconds(&Config::Wait, 0, 0);
  const std::string& lockMode = read.text(&Config::LockMode);
  if (lockMode == "advisory") {
    database.lockMode = LockMode::Advisory;
  } else if (lockMode == "lease") {
    database.lockMode = LockMode::Lease;
  } else if (!lockMode.empty() && lockMode != "auto") {
    read.fail(read.name(&Config::LockMode) + " " + quoteText(lockMode) +
              " is not a lock mode: use advisory, lease or auto");
  }
  // The history table's name is the one identifier taken from the settings into SQL.
  const std::string& table = read.text(&Config::MigrationTableName);
  if (!table.empty()) database.history.table = table;
  if (!isValidTableName(database.history.table)) {
    read.fail(read.name(&Config::MigrationTableName) + " " + quoteText(table) +
              " is not a table name: use letters, digits and \"_\", with at most one \".\" after "
              "a schema name");
  } else if (std::string tooLong = nameLimitProblem(dialect, database.history); !tooLong.empty()) {
    read.fail(tooLong);
  }
  database.indexAffixes = affixes;
  return database;
}

OutOfOrderPolicy readOutOfOrder(SettingReader& read) {
  const std::string& word = read.text(&Config::OutOfOrder);
  if (word.empty() || word == "skip") return OutOfOrderPolicy::Skip;
  if (word == "refuse") return OutOfOrderPolicy::Refuse;
  if (word == "apply") return OutOfOrderPolicy::Apply;
  if (word == "verify") return OutOfOrderPolicy::Verify;
  read.fail("invalid " + read.name(&Config::OutOfOrder) + " value " + quoteText(word) +
            ": use skip, refuse, apply or verify");
  return OutOfOrderPolicy::Skip;
}

}  // namespace

std::optional<std::uint64_t> parseMaxFileSize(std::string_view text) {
  if (text.empty()) return kDefaultMaxFileSize;
  std::string_view digits = text;
  unsigned shift = 0;
  switch (digits.back()) {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    default:
      break;
  }
  if (shift != 0) digits.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size() ||
      value == 0 || value > (std::uint64_t{1} << (62 - shift))) {
    return std::nullopt;
  }
  return value << shift;
}

Result<RunSettings> checkSettings(const Config& merged, const SettingOrigins& origins) {
  SettingReader read(merged, origins);
  RunSettings settings;
  const Dialect& dialect = readDatabaseType(read);
  settings.color = readColor(read);
  settings.output = readOutput(read);
  settings.files = readFiles(read);

  AuthoringSettings& authoring = settings.authoring;
  authoring.storeDirectSql = read.onOff(&Config::StoreDirectSQL);
  authoring.autoAddColumns = read.text(&Config::AutoAddColumns);
  authoring.indexAffixes.prefix = readIndexAffix(read, &Config::IndexPrefix, "idx", "IndexPrefix");
  authoring.indexAffixes.suffix = readIndexAffix(read, &Config::IndexSuffix, "", "IndexSuffix");

  settings.database = readDatabase(read, dialect, authoring.indexAffixes);

  RunOptions& run = settings.run;
  run.singleTransaction = read.onOff(&Config::SingleTransaction);
  run.allowEmptyDown = read.onOff(&Config::AllowEmptyDown);
  run.verifyAll = read.onOff(&Config::VerifyAll);
  run.ignoreColumnOrder = read.onOff(&Config::IgnoreColumnOrder);
  run.scratchDb = read.text(&Config::ScratchDb);
  run.driftIgnore = read.text(&Config::DriftIgnore);
  run.schemaFile = read.text(&Config::SchemaFile);
  run.outOfOrder = readOutOfOrder(read);

  if (read.error()) return std::move(*read.error());
  return settings;
}

}  // namespace kelvoran
