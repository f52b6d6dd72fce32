#include "app/config_file.h"

#include <string_view>

#include "app/config_codec.h"
#include "app/variable_sources.h"
#include "base/files.h"
#include "base/text.h"
#include "migration/document_checks.h"

namespace kelvoran {
namespace {

Result<std::string> readConfigText(const std::string& name) {
  std::string reason;
  Result<std::string> text = readWholeFile(name, &reason);
  if (!text) return Error::plain("cannot read configuration file " + name + ": " + reason);
  return text;
}

Status decodeConfigText(const std::string& name, std::string_view format, const std::string& text,
                        Config& record, VariableValues* variables) {
  std::vector<std::string> unknownKeys;
  Status status = format == "json" ? decodeJson(text, record, &unknownKeys)
                                   : decodeXml(text, record, &unknownKeys);
  if (!status.ok()) {
    return Error::plain("cannot decode configuration file " + name + ": " + status.error().message);
  }
  // "Vars" holds the values of migration variables, read apart from the settings' texts.
  std::erase_if(unknownKeys, [](const std::string& key) {
    return asciiLower(key) == "vars" || key.starts_with("Vars.");
  });
  if (variables != nullptr) {
    Result<VariableValues> values = variablesOfConfigText(format, text);
    if (!values) return std::move(values).error();
    *variables = std::move(*values);
  }
  reportUnknownKeys(name, unknownKeys, configFieldNames());
  return {};
}

std::string formatOf(const std::string& path, std::string_view text) {
  const std::string lower = asciiLower(path);
  if (lower.ends_with(".json")) return "json";
  if (lower.ends_with(".xml")) return "xml";
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<' ? "xml" : "json";
}

}  // namespace

Status checkConfigFileExists(Config& record, std::string& currentConfFileFormat,
                             VariableValues* variables) {
  for (std::string_view format : {"json", "xml"}) {
    std::string name = "kelvoran.conf." + std::string(format);
    if (!pathExists(name)) continue;
    currentConfFileFormat = format;
    Result<std::string> text = readConfigText(name);
    if (!text) return std::move(text).error();
    return decodeConfigText(name, format, *text, record, variables);
  }
  return {};
}

Status readNamedConfigFile(const std::string& path, Config& record, std::string& format,
                           VariableValues* variables) {
  if (!pathExists(path)) {
    return Error::plain("configuration file " + quoteText(path) + " (-config) does not exist");
  }
  Result<std::string> text = readConfigText(path);
  if (!text) return std::move(text).error();
  format = formatOf(path, *text);
  return decodeConfigText(path, format, *text, record, variables);
}

}  // namespace kelvoran
