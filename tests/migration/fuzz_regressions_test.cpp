// Inputs the fuzz targets once found to break a property, kept so the fault stays fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz_properties.h"
#include "migration/json_codec.h"

namespace kelvoran::test {
namespace {

// A number beyond the range of double made the JSON library throw out of decodeJson instead of
// the decoder returning an error, so one such migration file or configuration file ended the
// whole run with the library's message. (json_decoder, minimised: "1e611".)
TEST(FuzzRegressions, NumberBeyondDoubleIsADecodeError) {
  const std::vector<std::string> inputs{
      "1e611", R"({"id": 1e400})", R"({"DbPort": -1e400, "DbName": "shop"})",
      "{\n   \"id\": 1111111111111111111111111111111111111111111111166e66111100000000dro1Index"};
  for (const std::string& input : inputs) {
    Migration migration;
    Status status;
    EXPECT_NO_THROW(status = decodeJson(input, migration)) << input;
    EXPECT_FALSE(status.ok()) << input;
    EXPECT_EQ(migration, Migration{}) << input;

    Config config;
    EXPECT_NO_THROW(status = decodeJson(input, config)) << input;
    EXPECT_FALSE(status.ok()) << input;
    EXPECT_EQ(config, Config{}) << input;

    EXPECT_NO_THROW(EXPECT_EQ(fuzz::checkJsonDecoder(input), "")) << input;
  }
}

}  // namespace
}  // namespace kelvoran::test
