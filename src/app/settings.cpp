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

// -help prints the help on standard output and ends the run; option errors end it with the
// usage text (after the error line) on standard error.
Result<ParsedOptions> parseOrUsage(const std::vector<std::string>& args,
                                   std::string_view programName) {
  OptionParseResult parsed = parseOptions(kelvoranOptions(), args);
  if (parsed.outcome == OptionParseResult::Outcome::Parsed) return std::move(parsed.options);
  if (parsed.outcome == OptionParseResult::Outcome::Help) {
    print(helpText(programName));
    return Error::reported(kExitOk);
  }
  return Error::plain(parsed.error + "\n" + usageText(kelvoranOptions(), programName));
}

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
  Config fromFile;
  if (Status read = checkConfigFileExists(fromFile, settings.currentConfFileFormat); !read) {
    return Error::plain(statusLine(Tag::Error, read.error().message));
  }

  Result<ParsedOptions> parsed = parseOrUsage(args, programName);
  if (!parsed) return std::move(parsed).error();
  ParsedOptions& options = *parsed;
  if (options.isOn("version")) {
    printStatus(Tag::Info, versionBanner());
    if (options.positional.empty()) return Error::reported(kExitOk);
  }

  std::optional<std::string> typedPassword;
  if (options.isOn("p") && wantsPassword(options.positional)) typedPassword = askPassword();

  settings.config = mergeSettings(fromFile, options, typedPassword);
  settings.argArray = std::move(options.positional);
  return settings;
}

Status createConfigurationFile(const Settings& settings) {
  Config written = settings.config;
  written.DbPassword.clear();
  const std::string& format = settings.currentConfFileFormat;
  if (Status stored = writeToFile("kelvoran.conf." + format, written, format); !stored) {
    return stored;
  }
  printLine(statusLine(Tag::Success, "Config file created / updated.", false));
  return {};
}

}  // namespace kelvoran
