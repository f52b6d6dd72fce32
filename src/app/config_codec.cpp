#include "app/config_codec.h"

#include "migration/json_codec.h"
#include "migration/write_to_file.h"
#include "migration/xml_codec.h"

namespace kelvoran {
namespace {

// Decoded over the record's own texts and copied back whole: a field the file leaves out keeps
// its text, as when the decoder fills the record itself.
template <class Decode>
Status decodeInto(Config& config, Decode&& decode) {
  TextRecord record = textRecordOf(config);
  Status status = decode(record);
  std::size_t field = 0;
  Config::fields(config, [&](std::string_view, std::string& value) {
    value = std::move(record.entries[field++].second);
  });
  return status;
}

}  // namespace

TextRecord textRecordOf(const Config& config) {
  TextRecord record{std::string(Config::kRootName), {}};
  Config::fields(config, [&](std::string_view name, const std::string& value) {
    record.entries.emplace_back(std::string(name), value);
  });
  return record;
}

std::string encodeJson(const Config& config) { return encodeJson(textRecordOf(config)); }
std::string encodeXml(const Config& config) { return encodeXml(textRecordOf(config)); }

Status decodeJson(std::string_view text, Config& config, std::vector<std::string>* unknownKeys) {
  return decodeInto(config,
                    [&](TextRecord& record) { return decodeJson(text, record, unknownKeys); });
}

Status decodeXml(std::string_view text, Config& config, std::vector<std::string>* unknownKeys) {
  return decodeInto(config,
                    [&](TextRecord& record) { return decodeXml(text, record, unknownKeys); });
}

Status writeToFile(const std::string& fileName, const Config& record, const std::string& format) {
  return writeToFile(fileName, textRecordOf(record), format);
}

const std::vector<std::string>& configFieldNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    const Config none;
    Config::fields(none,
                   [&](std::string_view name, const std::string&) { all.emplace_back(name); });
    return all;
  }();
  return names;
}

}  // namespace kelvoran
