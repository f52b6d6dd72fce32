// Every setting of a run in the form the floors below take it. The merged text of the sources is
// parsed and checked here and nowhere else, before any command reads a file or connects.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/config.h"
#include "base/console.h"
#include "base/result.h"
#include "dialects/database_settings.h"
#include "migration/migration_settings.h"
#include "runner/run_options.h"

namespace kelvoran {

struct RunSettings {
  MigrationFileSettings files;
  AuthoringSettings authoring;
  DatabaseSettings database;
  RunOptions run;
  ColorChoice color = ColorChoice::Default;  // Default: NO_COLOR and TERM decide
};

// Where a field's value came from, so that an error names what the user wrote: the option, the
// variable, or the configuration file's field.
enum class SettingSource { Default, File, Environment, Option };
struct SettingOrigins {
  std::map<std::string, SettingSource, std::less<>> byField;  // by field name; absent: Default
  std::string fileName;                                       // of SettingSource::File
};

// The merged record parsed into its typed views. An empty text is the built-in default. The
// first value that cannot be used is a usage error (exit status 2) naming where it came from.
Result<RunSettings> checkSettings(const Config& merged, const SettingOrigins& origins = {});

// -maxFileSize: bytes, or a number with K, M or G (powers of 1024); "" means 64M. nullopt for
// anything else.
std::optional<std::uint64_t> parseMaxFileSize(std::string_view text);

}  // namespace kelvoran
