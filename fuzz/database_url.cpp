// Database URLs through the parser, the mapping onto settings and the password masking.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kelvoran::fuzz::abortOnFailure(kelvoran::fuzz::checkDatabaseUrl(input));
  return 0;
}
