/*
 * Builds the settings of one run from its sources and can write them back as a configuration file.
 * Both entry points take the same path: fill a SettingSources record, merge it, let checkSettings
 * parse the result into settings.run, then add variables and facts about the sources.
 * initializeDefaults starts from command-line words and may prompt for a password;
 * settingsFromFields starts from fields a program set and does not prompt. createConfigurationFile
 * relies on what that path kept aside: the file's own password and whether it holds variables.
 */
#include "app/settings.h"

#include <unistd.h>
#include <cstdlib>
#include <optional>

#include "app/commands.h"
#include "app/config_codec.h"
#include "app/config_file.h"
#include "app/help.h"
#include "app/merge.h"
#include "app/option_table.h"
#include "app/password.h"
#include "app/review_options.h"
#include "app/setting_sources.h"
#include "app/status_options.h"
#include "app/variable_sources.h"
#include "base/console.h"
#include "base/files.h"

namespace kelvoran {
namespace {

// -help prints the help on standard output and ends the run; option errors end it with the
// usage text (after the error line) on standard error.
Error usage(const OptionParseResult& parsed, std::string_view programName) {
  // Help travels as an Error because callers stop on one; the text is already printed and the
  // status is kExitOk, so the run still ends as a success.
  if (parsed.outcome == OptionParseResult::Outcome::Help) {
    print(helpText(programName));
    return Error::reported(kExitOk);
  }
  return Error::plain(parsed.error + "\n" + usageText(kelvoranOptions(), programName));
}

// A setting that cannot be used stops the run before anything else happens.
Error usageError(const Error& error) {
  return Error::plain(statusLine(Tag::Error, error.message), kExitUsage);
}

const char* fromProcessEnvironment(const char* name) { return std::getenv(name); }

// plan -format=sql, check -format=json and status -format=json write one document on standard
// output: a prompt there would become its first line.
bool writesDocument(const std::vector<std::string>& positional) {
  if (positional.empty()) return false;
  // Commands are compared as findCommand's results, not as words, so two words that lead to the
  // same entry are treated alike.
  const auto* command = findCommand(positional[0]);
  if (command == findCommand("plan")) {
    Result<PlanWords> planned = parsePlanOptions(positional);
    // Words that do not parse count as "no document" here; their error is dropped, since this
    // function merely decides where the prompt goes.
    return planned && planned->options.sql;
  }
  if (command == findCommand("check")) {
    Result<CheckRequest> checked = parseCheckOptions(positional);
    return checked && checked->json;
  }
  if (command == findCommand("status")) {
    Result<StatusRequest> status = parseStatusOptions(positional);
    return status && status->json;
  }
  return false;
}

// While the output is reserved, print writes to standard error, so the prompt and the line break
// after it stay out of the document. The reservation is lifted before returning.
std::string askPassword(const std::vector<std::string>& positional) {
  const bool document = writesDocument(positional);
  if (document) setStandardOutputReserved(true);
  print("Enter DB Password : ");
  // The prompt does not end in a newline, so without a flush it could stay in the buffer while the
  // program already waits for input.
  flushOut();
  std::string password = readPassword(STDIN_FILENO);
  print("\n");
  if (document) setStandardOutputReserved(false);
  return password;
}

}  // namespace

// The order of steps matters: the file is read once -config is known, settings are checked before
// the prompt so that a bad value is reported before anyone types a password, and the positional
// words are moved out last because the prompt still needs them.
Result<Settings> initializeDefaults(const std::vector<std::string>& args,
                                    std::string_view programName) {
  Settings settings;
  // The options are parsed first, since -config names the file to read; an unusable file is
  // still reported before an option error or -help.
  OptionParseResult parsed = parseOptions(kelvoranOptions(), args);
  const bool optionsParsed = parsed.outcome == OptionParseResult::Outcome::Parsed;
  ParsedOptions& options = parsed.options;

  SettingSources sources;
  // After an option error or -help the name stays empty, so the working directory's file is the
  // one examined.
  if (optionsParsed) settings.configFile = options.value("config");
  VariableValues fileVariables;
  Status read =
      settings.configFile.empty()
          ? checkConfigFileExists(sources.file, settings.currentConfFileFormat, &fileVariables)
          : readNamedConfigFile(settings.configFile, sources.file, settings.currentConfFileFormat,
                                &fileVariables);
  if (!read) return usageError(read.error());
  if (!optionsParsed) return usage(parsed, programName);

  // The banner comes before the environment is read, so an unusable variable cannot suppress it.
  // With a command word present, the run goes on after the banner.
  if (options.isOn("version")) {
    printStatus(Tag::Info, versionBanner());
    if (options.positional.empty()) return Error::reported(kExitOk);
  }

  Result<Config> environment = environmentSettings(fromProcessEnvironment);
  if (!environment) return usageError(environment.error());
  sources.environment = std::move(*environment);
  sources.options = givenOptions(options);
  if (const std::string& url = options.value("url"); !url.empty()) {
    Result<Config> fromUrl = urlSettingsOf(url);
    if (!fromUrl) return usageError(fromUrl.error());
    // The URL's parts join the options, below the single options but above environment and file: a
    // host in -url beats one in the environment, yet gives way to a host option.
    fillEmpty(sources.options, *fromUrl);
  }
  settings.config = mergeSettings(sources);
  // The name is used in error messages, for instance "kelvoran.conf.json" when -config is absent
  // and the format is "json".
  const std::string fileName = settings.configFile.empty()
                                   ? "kelvoran.conf." + settings.currentConfFileFormat
                                   : settings.configFile;
  Result<RunSettings> checked = checkSettings(settings.config, settingOrigins(sources, fileName));
  if (!checked) return std::move(checked).error();
  settings.run = std::move(*checked);
  // Must be read before fileVariables is moved from in the next statement.
  settings.fileHasVariables = !fileVariables.empty();
  Result<VariableValues> variables =
      mergeVariables(std::move(fileVariables), environ, options.value("var"));
  if (!variables) return std::move(variables).error();
  // Set after settings.run is assigned from the checked record; earlier, that assignment would
  // overwrite the variables.
  settings.run.run.variables = std::move(*variables);
  // Asked of the sources, because the merged record does not tell which of them supplied the type.
  settings.dbTypeNamed = !sources.options.DbType.empty() || !sources.environment.DbType.empty() ||
                         !sources.file.DbType.empty();
  settings.confFilePassword = sources.file.DbPassword;

  // wantsPassword looks at the checked settings, so this step cannot move above checkSettings. The
  // second merge refreshes the text record, while settings.run receives just the password and
  // keeps its variables.
  if (options.isOn("p") && wantsPassword(options.positional, settings.run)) {
    sources.typedPassword = askPassword(options.positional);
    settings.config = mergeSettings(sources);
    settings.run.database.connection.password = settings.config.DbPassword;
  }
  settings.yes = options.isOn("yes");
  settings.argArray = std::move(options.positional);
  return settings;
}

// settings.configFile stays empty on this path, so a later createConfigurationFile uses the
// default file name.
Result<Settings> settingsFromFields(Config given, const std::string& url, bool readEnvironment,
                                    std::vector<std::string> words) {
  Settings settings;
  SettingSources sources;
  VariableValues fileVariables;
  if (readEnvironment) {
    Status read =
        checkConfigFileExists(sources.file, settings.currentConfFileFormat, &fileVariables);
    if (!read) return usageError(read.error());
    Result<Config> environment = environmentSettings(fromProcessEnvironment);
    if (!environment) return usageError(environment.error());
    sources.environment = std::move(*environment);
  }
  // What a program sets is normalised as the option of the same field would be.
  for (const OptionSpec& option : kelvoranOptions()) {
    if (option.field == nullptr || option.normalise == nullptr) continue;
    std::string& value = given.*option.field;
    // Empty fields are left alone so that they still count as not given and the URL or a lower
    // source can fill them.
    if (!value.empty()) value = option.normalise(value);
  }
  sources.options = std::move(given);
  if (!url.empty()) {
    Result<Config> fromUrl = urlSettingsOf(url);
    if (!fromUrl) return usageError(fromUrl.error());
    fillEmpty(sources.options, *fromUrl);
  }
  settings.config = mergeSettings(sources);
  SettingOrigins origins =
      settingOrigins(sources, "kelvoran.conf." + settings.currentConfFileFormat);
  for (auto& [field, source] : origins.byField) {
    if (source == SettingSource::Option) source = SettingSource::Program;
  }
  Result<RunSettings> checked = checkSettings(settings.config, origins);
  if (!checked) return std::move(checked).error();
  settings.run = std::move(*checked);
  // Without readEnvironment the KELVORAN_VAR_ entries are left out too. The empty last argument
  // stands for no -var lines.
  if (readEnvironment) {
    Result<VariableValues> variables = mergeVariables(std::move(fileVariables), environ, "");
    if (!variables) return std::move(variables).error();
    settings.run.run.variables = std::move(*variables);
  }
  settings.dbTypeNamed = !sources.options.DbType.empty() || !sources.environment.DbType.empty() ||
                         !sources.file.DbType.empty();
  settings.confFilePassword = sources.file.DbPassword;
  settings.argArray = std::move(words);
  return settings;
}

Status createConfigurationFile(const Settings& settings) {
  Config written = settings.config;
  // Replaces whatever password the merge chose; if the file had none, the field becomes empty and
  // the closing message changes accordingly.
  written.DbPassword = settings.confFilePassword;
  const std::string& format = settings.currentConfFileFormat;
  const std::string name =
      settings.configFile.empty() ? "kelvoran.conf." + format : settings.configFile;
  // Has to be asked before writeToFile, after which the name exists in either case.
  const bool rewritten = nameExists(name);
  // Its "Vars" are no settings field: rewriting the file would lose them.
  if (rewritten && settings.fileHasVariables) {
    return Error::statusLine(name +
                             " holds \"Vars\", which create conf does not write: nothing was "
                             "written. Edit the file by hand, or move the variables to -var or "
                             "KELVORAN_VAR_<name>.");
  }
  if (Status stored = writeToFile(name, written, format); !stored) return stored;
  printLine(statusLine(Tag::Success, "Config file created / updated.", false));
  if (rewritten) {
    printStatus(Tag::Info,
                name + " was rewritten with the settings of this run" +
                    (written.DbPassword.empty() ? "." : "; its DbPassword is kept as it was."));
  }
  return {};
}

}  // namespace kelvoran
