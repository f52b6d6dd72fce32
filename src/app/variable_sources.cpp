/*
 * Collects variables into one map, source by source from lowest to highest rank, so that a later
 * value replaces an earlier one of the same name. variablesOfConfigText supplies the file's share,
 * which mergeVariables takes as its starting map. Entries from file, environment and options are
 * stored through put, so one rule for names holds for them all.
 */
#include "app/variable_sources.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "base/text.h"

namespace kelvoran {
namespace {

constexpr std::string_view kEnvironmentPrefix = "KELVORAN_VAR_";

// Assignment overwrites, and the precedence of the sources rests on that. `where` tells the user
// which source holds a refused name.
Status put(VariableValues& values, std::string_view name, std::string value,
           const std::string& where) {
  if (!isVariableName(name)) {
    return Error::plain(statusLine(Tag::Error, where + ": " + quoteText(name) +
                                                   " is not a variable name (letters, digits and "
                                                   "\"_\", not starting with a digit)"),
                        kExitUsage);
  }
  values[std::string(name)] = std::move(value);
  return {};
}

}  // namespace

Result<VariableValues> variablesOfConfigText(std::string_view format, const std::string& text) {
  VariableValues values;
  const std::string where = "the configuration file's Vars";
  if (format == "json") {
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object:
    // the result is then empty and no error is raised here.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return values;
    for (auto member = document.begin(); member != document.end(); ++member) {
      // The key matches in any letter case and the loop goes on after a match. Members come in
      // sorted order, so with both "Vars" and "vars" present, a name in both takes its value from
      // "vars".
      if (asciiLower(member.key()) != "vars") continue;
      if (!member->is_object()) {
        return Error::plain(statusLine(Tag::Error, where + " is not an object of texts"),
                            kExitUsage);
      }
      for (auto var = member->begin(); var != member->end(); ++var) {
        if (!var->is_string()) {
          return Error::plain(
              statusLine(Tag::Error, where + ": " + quoteText(var.key()) + " is not a text"),
              kExitUsage);
        }
        if (Status ok = put(values, var.key(), var->get<std::string>(), where); !ok)
          return std::move(ok).error();
      }
    }
    return values;
  }
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) return values;
  // Unlike the JSON key, the element name must match exactly. If it is absent, pugixml returns a
  // null node whose child range is empty, so the loop does not run.
  for (pugi::xml_node var : document.document_element().child("Vars").children()) {
    // Skips comments and loose text between the elements.
    if (var.type() != pugi::node_element) continue;
    if (Status ok = put(values, var.name(), var.text().get(), where); !ok)
      return std::move(ok).error();
  }
  return values;
}

Result<VariableValues> mergeVariables(VariableValues fromFile, char** environ,
                                      const std::string& optionLines) {
  VariableValues values = std::move(fromFile);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    if (!text.starts_with(kEnvironmentPrefix)) continue;
    text.remove_prefix(kEnvironmentPrefix.size());
    // The first "=" ends the name, so KELVORAN_VAR_a=b=c sets a to "b=c". An empty value is stored
    // as well and overrides the file's.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    if (Status ok = put(values, name, std::string(text.substr(equals + 1)),
                        std::string(kEnvironmentPrefix) + std::string(name));
        !ok)
      return std::move(ok).error();
  }
  std::size_t start = 0;
  // For "a=1\nb=2" the lines are cut at 0 to 3 and 4 to 7, then start is 8 and the loop ends. A
  // final newline adds no extra line, but an empty line in between is an error, having no "=".
  while (start < optionLines.size()) {
    std::size_t end = optionLines.find('\n', start);
    if (end == std::string::npos) end = optionLines.size();
    const std::string_view line = std::string_view(optionLines).substr(start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Error::plain(statusLine(Tag::Error, "-var " + quoteText(line) +
                                                     " has no value: give it as -var NAME=VALUE"),
                          kExitUsage);
    }
    if (Status ok =
            put(values, line.substr(0, equals), std::string(line.substr(equals + 1)), "-var");
        !ok)
      return std::move(ok).error();
  }
  return values;
}

}  // namespace kelvoran
