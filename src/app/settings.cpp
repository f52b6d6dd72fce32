#include "app/settings.h"

#include <unistd.h>
#include <optional>

#include "app/commands.h"
#include "app/config_file.h"
#include "app/help.h"
#include "app/merge.h"
#include "app/option_table.h"
#include "app/password.h"
#include "base/console.h"
#include "migration/write_to_file.h"

namespace kelvoran {
namespace {

ParsedOptions parseOrExit(const std::vector<std::string>& args, std::string_view programName) {
  OptionParseResult parsed = parseOptions(kelvoranOptions(), args);
  if (parsed.outcome == OptionParseResult::Outcome::Parsed) return std::move(parsed.options);
  if (parsed.outcome == OptionParseResult::Outcome::Help) {
    print(helpText(programName));
    throw ExitRequest{kExitOk};
  }
  printErrorLine(parsed.error);
  printErrorLine(usageText(kelvoranOptions(), programName));
  throw ExitRequest{kExitUsage};
}

std::string askPassword() {
  print("Enter DB Password : ");
  flushOut();
  std::string password = readPassword(STDIN_FILENO);
  print("\n");
  return password;
}

}  // namespace

Settings initializeDefaults(const std::vector<std::string>& args, std::string_view programName) {
  Settings settings;
  settings.programName = std::string(programName);

  Config fromFile;
  if (std::string error = checkConfigFileExists(fromFile, settings.currentConfFileFormat);
      !error.empty()) {
    printErrorLine(statusLine(Tag::Error, error));
    throw ExitRequest{kExitUsage};
  }

  ParsedOptions options = parseOrExit(args, programName);
  if (options.isOn("version")) {
    printStatus(Tag::Info, versionBanner());
    if (options.positional.empty()) throw ExitRequest{kExitOk};
  }

  std::optional<std::string> typedPassword;
  if (options.isOn("p") && wantsPassword(options.positional)) typedPassword = askPassword();

  settings.config = mergeSettings(fromFile, options, typedPassword);
  settings.dbType = options.value("dbType");
  settings.argArray = std::move(options.positional);
  return settings;
}

int createConfigurationFile(const Settings& settings) {
  Config written = settings.config;
  written.DbPassword.clear();
  const std::string& format = settings.currentConfFileFormat;
  if (std::string error = writeToFile("kelvoran.conf." + format, written, format); !error.empty()) {
    printStatus(Tag::Error, error);
    return kExitFailure;
  }
  printLine(statusLine(Tag::Success, "Config file created / updated.", false));
  return kExitOk;
}

}  // namespace kelvoran
