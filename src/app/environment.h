// Settings from the environment, for pipelines and containers that hand over the database and its
// secret that way: KELVORAN_<FIELD> (the field name upper-cased) for every field of the settings
// record, and KELVORAN_URL.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/config.h"

namespace kelvoran {

// getenv, or a stand-in for tests; a null or empty value counts as not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

inline constexpr const char* kUrlVariable = "KELVORAN_URL";

// "KELVORAN_" and the field name upper-cased: DbPassword gives KELVORAN_DBPASSWORD.
std::string environmentVariable(std::string_view field);

// The fields the environment sets; the others empty.
Config settingsFromEnvironment(const EnvironmentLookup& lookup);

// The value of one variable, empty when not set.
std::string environmentValue(const EnvironmentLookup& lookup, const char* name);

}  // namespace kelvoran
