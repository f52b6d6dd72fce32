// Any bytes through the JSON decoder, and documents built from the same bytes through both
// encoders and back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kelvoran::fuzz::abortOnFailure(kelvoran::fuzz::checkJsonDecoder(input));
  kelvoran::fuzz::abortOnFailure(kelvoran::fuzz::checkGeneratedDocuments(input));
  return 0;
}
