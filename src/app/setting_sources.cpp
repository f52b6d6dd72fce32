/*
 * Turns the environment and database URLs into Config records, the form the options also take, so
 * that the sources can be merged field by field. Both the URL variable and a URL given elsewhere
 * go through urlSettingsOf, and fillEmpty then places the URL's parts beneath the single fields
 * set beside it.
 */
#include "app/setting_sources.h"

#include <vector>

#include "app/database_url.h"
#include "app/option_table.h"
#include "base/text.h"
#include "dialects/dialect.h"

namespace kelvoran {

Result<Config> urlSettingsOf(std::string_view text) {
  Result<DatabaseUrl> url = parseDatabaseUrl(text);
  if (!url) return std::move(url).error();
  // The scheme has to be resolved before the parts are read, because urlSettings is told whether
  // the dialect has a server.
  const Dialect* dialect = findDialect(url->scheme);
  if (dialect == nullptr) {
    return Error::plain("invalid database URL " + quoteText(url->shown) + ": unknown scheme " +
                        quoteText(url->scheme) + " (use one of " + databaseWords() + ")");
  }
  Result<UrlSettings> parts = urlSettings(*url, dialect->hasServer);
  if (!parts) return std::move(parts).error();
  Config settings;
  settings.DbType = parts->dbType;
  settings.DbHostname = parts->host;
  settings.DbPort = parts->port;
  settings.DbUsername = parts->user;
  settings.DbPassword = parts->password;
  settings.DbName = parts->database;
  settings.SslMode = parts->sslMode;
  settings.SslRootCert = parts->sslRootCert;
  settings.ConnectTimeout = parts->connectTimeout;
  return settings;
}

void fillEmpty(Config& over, const Config& under) {
  // Fields have no index of their own, so values are paired by position: both Config::fields calls
  // must visit the fields in the same order. The pointers refer into `under`, which stays
  // unchanged meanwhile.
  std::vector<const std::string*> below;
  Config::fields(under,
                 [&](std::string_view, const std::string& value) { below.push_back(&value); });
  std::size_t field = 0;
  Config::fields(over, [&](std::string_view, std::string& value) {
    if (value.empty()) value = *below[field];
    ++field;
  });
}

Result<Config> environmentSettings(const EnvironmentLookup& lookup) {
  Config settings = settingsFromEnvironment(lookup);
  for (const OptionSpec& option : kelvoranOptions()) {
    // An empty variable counts as not given: it is neither normalised nor checked as a switch.
    if (option.field == nullptr || (settings.*option.field).empty()) continue;
    std::string& value = settings.*option.field;
    // Normalised as the option's value is: KELVORAN_MIGRATIONDIRECTORY=migrations is "migrations/".
    if (option.normalise != nullptr) value = option.normalise(value);
    if (option.kind != OptionKind::Switch) continue;
    std::optional<bool> on = switchValue(value);
    if (!on) {
      std::string variable;
      // The option holds a member pointer and no name, so the variable's name is found by
      // comparing field addresses.
      Config::fields(settings, [&](std::string_view name, const std::string& field) {
        if (&field == &value) variable = environmentVariable(name);
      });
      return Error::plain(variable + " " + quoteText(value) +
                          " is not a switch value: use true or false");
    }
    value = *on ? "true" : "false";
  }
  // The URL comes last and fills gaps, so a host variable set to "a" wins over a URL naming host
  // "b".
  if (std::string url = environmentValue(lookup, kUrlVariable); !url.empty()) {
    Result<Config> fromUrl = urlSettingsOf(url);
    if (!fromUrl) return std::move(fromUrl).error();
    fillEmpty(settings, *fromUrl);
  }
  return settings;
}

}  // namespace kelvoran
