#include "app/merge.h"

#include "dialects/dialect.h"

namespace kelvoran {

Config mergeSettings(const Config& fromFile, const ParsedOptions& options,
                     const std::optional<std::string>& typedPassword) {
  static const Config defaults = builtInDefaults();
  Config merged = fromFile;
  if (typedPassword) merged.DbPassword = *typedPassword;

  std::span<const OptionSpec> table = options.table();
  for (std::size_t row = 0; row < table.size(); ++row) {
    const OptionSpec& option = table[row];
    if (option.field == nullptr) continue;
    std::string& target = merged.*option.field;
    if (option.kind == OptionKind::Switch) {
      // An explicit "-x=false" switches off what the configuration file switched on.
      if (options.value(row) == "true") {
        target = "true";
      } else if (options.given(row)) {
        target.clear();
      }
      continue;
    }
    std::string value =
        option.normalise ? option.normalise(options.value(row)) : options.value(row);
    const std::string& builtIn = defaults.*option.field;
    if (!value.empty() && value != builtIn) {
      target = std::move(value);
    } else if (target.empty()) {
      target = builtIn;
    }
  }

  if (!dialectNamed(merged.DbType).hasServer) {
    merged.DbHostname.clear();
    merged.DbPort.clear();
    merged.DbUsername.clear();
    merged.DbPassword.clear();
  }
  return merged;
}

}  // namespace kelvoran
