// Everything initializeDefaults produces for one run: the merged settings record and the words
// left over once the options are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/run_settings.h"
#include "base/result.h"

namespace kelvoran {

struct Settings {
  Config config;                               // the merged text, as create conf writes it
  RunSettings run;                             // the same, parsed and checked
  std::vector<std::string> argArray;           // positional words; [0] is the command word
  std::string currentConfFileFormat = "json";  // format of the configuration file in use
  std::string configFile;                      // named by -config; else the working directory's
  bool dbTypeNamed = false;       // -dbType or the configuration file names the database
  std::string confFilePassword;   // the file's DbPassword, kept when create conf rewrites it
  bool yes = false;               // -yes: drop database goes ahead without asking
  bool fileHasVariables = false;  // the configuration file holds "Vars", which it cannot write
};

// Reads the options in args (argv without the program name), the configuration file and the
// environment, merges them (highest first: options, environment, file, built-in defaults),
// parses and checks the values (checkSettings) and asks for the password with -p.
// The run stops (an error) for -help, option errors, an unusable configuration file or setting,
// and a version banner with nothing else to do (status 0).
Result<Settings> initializeDefaults(const std::vector<std::string>& args,
                                    std::string_view programName);

// The settings of a run a program opens through the library: `given` holds the fields it set
// (and `url`, when set, fills the database fields it left empty), over the environment and the
// working directory's configuration file when `readEnvironment`, else over the built-in
// defaults alone; checked as options are. `words` are the command's words. Nothing is asked.
Result<Settings> settingsFromFields(Config given, const std::string& url, bool readEnvironment,
                                    std::vector<std::string> words);

// create conf: writes the settings as the configuration file. A password given at the prompt,
// by an option or the environment is never written; the one the rewritten file held is kept.
Status createConfigurationFile(const Settings& settings);

}  // namespace kelvoran
