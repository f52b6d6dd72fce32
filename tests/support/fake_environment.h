// An environment for the settings code that holds only the given variables.
#pragma once

#include <map>
#include <string>

#include "app/environment.h"

namespace kelvoran::test {

// The lookup reads `variables`, which must outlive it.
inline EnvironmentLookup lookupIn(const std::map<std::string, std::string>& variables) {
  return [&variables](const char* name) -> const char* {
    auto found = variables.find(name);
    return found != variables.end() ? found->second.c_str() : nullptr;
  };
}

}  // namespace kelvoran::test
