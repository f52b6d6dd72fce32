#include "app/settings.h"

#include <unistd.h>
#include <cstdlib>
#include <optional>

#include "app/config_file.h"
#include "app/merge.h"
#include "app/option_table.h"
#include "app/password.h"
#include "app/setting_sources.h"
#include "base/console.h"
#include "migration/write_to_file.h"

namespace kelvoran {
namespace {

constexpr std::string_view kVersionBanner = "kelvoran version 0.4";

constexpr std::string_view kPrecedence =
    "Settings, highest first:\n"
    "  1. options on the command line, also one equal to its default; an empty value (-h=)\n"
    "     counts as not given, and -url's parts rank below the single options\n"
    "  2. the environment: KELVORAN_<FIELD>, the field name upper-cased (KELVORAN_DBPASSWORD,\n"
    "     KELVORAN_DBHOSTNAME, ...), then the parts of KELVORAN_URL\n"
    "  3. the configuration file: -config=FILE, else kelvoran.conf.json or kelvoran.conf.xml\n"
    "     in the working directory\n"
    "  4. the built-in defaults";

// -help and option errors end the run with the usage text (after the error line); -help also
// tells where settings come from.
Error usage(const OptionParseResult& parsed, std::string_view programName) {
  std::string lines = usageText(kelvoranOptions(), programName);
  if (parsed.outcome == OptionParseResult::Outcome::Error) lines = parsed.error + "\n" + lines;
  if (parsed.outcome == OptionParseResult::Outcome::Help) lines.append("\n").append(kPrecedence);
  return Error::plain(std::move(lines));
}

// A setting that cannot be used stops the run before anything else happens.
Error usageError(const Error& error) {
  return Error::plain(statusLine(Tag::Error, error.message), kExitUsage);
}

const char* fromProcessEnvironment(const char* name) { return std::getenv(name); }

std::string askPassword() {
  print("Enter DB Password : ");
  flushOut();
  std::string password = readPassword(STDIN_FILENO);
  print("\n");
  return password;
}

}  // namespace

Result<Settings> initializeDefaults(const std::vector<std::string>& args,
                                    std::string_view programName) {
  Settings settings;
  // The options are parsed first, since -config names the file to read; an unusable file is
  // still reported before an option error or -help.
  OptionParseResult parsed = parseOptions(kelvoranOptions(), args);
  const bool optionsParsed = parsed.outcome == OptionParseResult::Outcome::Parsed;
  ParsedOptions& options = parsed.options;

  SettingSources sources;
  if (optionsParsed) settings.configFile = options.value("config");
  Status read =
      settings.configFile.empty()
          ? checkConfigFileExists(sources.file, settings.currentConfFileFormat)
          : readNamedConfigFile(settings.configFile, sources.file, settings.currentConfFileFormat);
  if (!read) return usageError(read.error());
  if (!optionsParsed) return usage(parsed, programName);

  if (options.isOn("version")) {
    printStatus(Tag::Info, kVersionBanner);
    if (options.positional.empty()) return Error::reported(kExitOk);
  }

  Result<Config> environment = environmentSettings(fromProcessEnvironment);
  if (!environment) return usageError(environment.error());
  sources.environment = std::move(*environment);
  sources.options = givenOptions(options);
  if (const std::string& url = options.value("url"); !url.empty()) {
    Result<Config> fromUrl = urlSettingsOf(url);
    if (!fromUrl) return usageError(fromUrl.error());
    fillEmpty(sources.options, *fromUrl);
  }
  settings.config = mergeSettings(sources);
  if (Status checked = checkSettings(settings.config); !checked) {
    return usageError(checked.error());
  }

  if (options.isOn("p")) {
    sources.typedPassword = askPassword();
    settings.config = mergeSettings(sources);
  }
  settings.argArray = std::move(options.positional);
  return settings;
}

Status createConfigurationFile(const Settings& settings) {
  Config written = settings.config;
  written.DbPassword.clear();
  const std::string& format = settings.currentConfFileFormat;
  const std::string file =
      settings.configFile.empty() ? "kelvoran.conf." + format : settings.configFile;
  if (Status stored = writeToFile(file, written, format); !stored) {
    return stored;
  }
  printLine(statusLine(Tag::Success, "Config file created / updated.", false));
  return {};
}

}  // namespace kelvoran
