/*
 * Scans SQL text for ${name} references, either to write the text out with their values or to
 * gather the secret values it uses. Both public functions go through walk with callbacks of their
 * own, so they agree on what is a reference and what is escaped. The scan knows nothing of SQL
 * quoting: a reference inside a string literal or a comment counts like any other.
 */
#include "migration/variables.h"

#include <algorithm>

namespace kelvoran {
namespace {

bool nameChar(char ch, bool first) {
  const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
  return letter || (!first && ch >= '0' && ch <= '9');
}

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  // The size test above must come first, or this iterator would start before the text.
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) {
                      const auto lower = [](char c) {
                        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                      };
                      return lower(a) == lower(b);
                    });
}

// The name of a reference "${name}" starting at `at` (which holds "$"), or "" when the text
// there is no reference.
std::string_view referenceAt(std::string_view sql, std::size_t at) {
  if (sql.compare(at, 2, "${") != 0) return {};
  const std::size_t close = sql.find('}', at + 2);
  if (close == std::string_view::npos) return {};
  std::string_view name = sql.substr(at + 2, close - at - 2);
  return isVariableName(name) ? name : std::string_view();
}

// Walks the references of `sql`: `literal` for the text between them (an escaped "$${name}"
// gives its literal "${name}"), `reference` for each name.
template <class Literal, class Reference>
void walk(std::string_view sql, Literal&& literal, Reference&& reference) {
  std::size_t from = 0;
  for (std::size_t at = sql.find('$'); at != std::string_view::npos; at = sql.find('$', at)) {
    // The escape is tested before a plain reference, since stepping past the first "$" would find
    // "${name}" and replace it. In "x$${a}" the literal "x" is handed out, from becomes 2 and at
    // becomes 6, so "${a}" goes out with the next literal.
    if (sql.compare(at, 3, "$${") == 0 && !referenceAt(sql, at + 1).empty()) {
      literal(sql.substr(from, at - from));
      from = at + 1;  // the second "$" starts the literal text
      at = sql.find('}', at) + 1;
      continue;
    }
    std::string_view name = referenceAt(sql, at);
    if (name.empty()) {
      ++at;
      continue;
    }
    literal(sql.substr(from, at - from));
    reference(name);
    // The 3 counts "$", "{" and "}".
    at += name.size() + 3;
    from = at;
  }
  literal(sql.substr(from));
}

}  // namespace

bool isVariableName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!nameChar(name[i], i == 0)) return false;
  }
  return true;
}

bool isSecretVariable(std::string_view name) {
  return endsWithIgnoringCase(name, "_secret") || endsWithIgnoringCase(name, "_password");
}

Result<std::string> substituteVariables(std::string_view sql, const VariableValues& values) {
  std::string out;
  out.reserve(sql.size());
  // These are views into `sql`, listed once each in order of first use. The walk goes on after the
  // first missing value so that the error can name them all.
  std::vector<std::string_view> unset;
  walk(
      sql, [&](std::string_view text) { out.append(text); },
      [&](std::string_view name) {
        auto value = values.find(name);
        if (value != values.end()) {
          // The value goes straight to the output and is not scanned, so a "${b}" inside it stays
          // as it is.
          out.append(value->second);
        } else if (std::find(unset.begin(), unset.end(), name) == unset.end()) {
          unset.push_back(name);
        }
      });
  if (unset.empty()) return out;
  std::string names;
  for (std::string_view name : unset) names += (names.empty() ? "" : ", ") + std::string(name);
  return Error::statusLine(
      std::string(unset.size() == 1 ? "variable " : "variables ") + names +
      (unset.size() == 1 ? " has" : " have") +
      " no value: give it with -var NAME=VALUE, KELVORAN_VAR_NAME or the configuration file's "
      "\"Vars\". Nothing was run.");
}

std::vector<std::string> secretValuesUsed(std::string_view sql, const VariableValues& values) {
  std::vector<std::string> secrets;
  walk(
      sql, [](std::string_view) {},
      [&](std::string_view name) {
        auto value = values.find(name);
        // A variable without a value is passed over here; substituteVariables is what reports it.
        // An empty value leaves nothing to mask.
        if (value == values.end() || !isSecretVariable(name) || value->second.empty()) return;
        if (std::find(secrets.begin(), secrets.end(), value->second) == secrets.end())
          secrets.push_back(value->second);
      });
  return secrets;
}

}  // namespace kelvoran
