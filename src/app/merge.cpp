#include "app/merge.h"

#include <algorithm>
#include <vector>

#include "app/option_table.h"
#include "dialects/dialect.h"

namespace kelvoran {
namespace {

// Whatever source a value came from (file, environment, option), it takes the same form: a
// directory from the file without its final "/" would otherwise be glued to the file names.
void normaliseFieldValues(Config& config) {
  config.MigrationDirectory = normalizeMigrationDirectory(config.MigrationDirectory);
}

// A record's fields in the order of the one field list, so records line up field by field.
template <class Record, class Text>
std::vector<Text*> fieldsOf(Record& record) {
  std::vector<Text*> fields;
  Config::fields(record, [&](std::string_view, Text& value) { fields.push_back(&value); });
  return fields;
}

}  // namespace

Config givenOptions(const ParsedOptions& options) {
  Config given;
  std::span<const OptionSpec> table = options.table();
  for (std::size_t row = 0; row < table.size(); ++row) {
    const OptionSpec& option = table[row];
    // An empty value counts as not given, as in -h=$UNSET_VARIABLE.
    if (option.field == nullptr || !options.given(row) || options.value(row).empty()) continue;
    given.*option.field =
        option.normalise ? option.normalise(options.value(row)) : options.value(row);
  }
  return given;
}

SettingOrigins settingOrigins(const SettingSources& sources, std::string fileName) {
  SettingOrigins origins{{}, std::move(fileName)};
  const std::pair<const Config*, SettingSource> highestFirst[] = {
      {&sources.options, SettingSource::Option},
      {&sources.environment, SettingSource::Environment},
      {&sources.file, SettingSource::File},
  };
  // Named, not a structured binding: clang 14 (the fuzz build) cannot capture bindings.
  for (const auto& sourceAndKind : highestFirst) {
    const SettingSource kind = sourceAndKind.second;
    Config::fields(*sourceAndKind.first, [&](std::string_view field, const std::string& value) {
      if (!value.empty()) origins.byField.try_emplace(std::string(field), kind);
    });
  }
  return origins;
}

Config mergeSettings(const SettingSources& sources) {
  Config merged = builtInDefaults();
  const std::vector<std::string*> target = fieldsOf<Config, std::string>(merged);
  const std::vector<const std::string*> highestFirst[] = {
      fieldsOf<const Config, const std::string>(sources.options),
      fieldsOf<const Config, const std::string>(sources.environment),
      fieldsOf<const Config, const std::string>(sources.file),
  };
  // Which source set each field: 0 the options, 1 the environment, 2 the file, 3 the default.
  std::vector<std::size_t> setBy(target.size(), 3);
  for (std::size_t field = 0; field < target.size(); ++field) {
    for (std::size_t source = 0; source < std::size(highestFirst); ++source) {
      if (highestFirst[source][field]->empty()) continue;
      *target[field] = *highestFirst[source][field];
      setBy[field] = source;
      break;
    }
  }

  normaliseFieldValues(merged);

  // A switch turned off by an option or the environment reads as never set.
  for (const OptionSpec& option : kelvoranOptions()) {
    if (option.kind != OptionKind::Switch || option.field == nullptr) continue;
    std::string& value = merged.*option.field;
    const auto field = static_cast<std::size_t>(std::ranges::find(target, &value) - target.begin());
    if (setBy[field] < 2 && value == "false") value.clear();
  }
  if (sources.typedPassword) merged.DbPassword = *sources.typedPassword;

  if (!dialectNamed(merged.DbType).hasServer) {
    merged.DbHostname.clear();
    merged.DbPort.clear();
    merged.DbUsername.clear();
    merged.DbPassword.clear();
  }
  return merged;
}

}  // namespace kelvoran
