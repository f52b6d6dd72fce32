// Turns one half of a migration into SQL text for a dialect. Pure text: sends nothing.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.h"
#include "dialects/dialect.h"
#include "migration/migration.h"

namespace kelvoran {

// A column type the dialect's catalogue does not know; the caller prints
// "UnSupported DataType" and ends the run with status 1.
class UnsupportedDataType : public std::runtime_error {
 public:
  explicit UnsupportedDataType(std::string dataType)
      : std::runtime_error("UnSupported DataType"), type(std::move(dataType)) {}
  std::string type;
};

// One statement per operation, entry and column, in the fixed operation order; entries and
// columns in document order. Index names use config.IndexPrefix and config.IndexSuffix.
std::vector<std::string> ReturnQueries(const Dialect& dialect, const UpDown& mig, const Config& config);

// The same statements joined by ";\n" (a single statement exactly as built).
std::string ReturnQuery(const Dialect& dialect, const UpDown& mig, const Config& config);

}  // namespace kelvoran
