#include "runner/document_schema.h"

#include <map>
#include <string_view>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "migration/migration.h"
#include "migration/record_codec.h"
#include "runner/check_rules.h"

namespace kelvoran {
namespace {

using Json = nlohmann::ordered_json;

// What each key means, as an editor shows it on hover. A key missing here is a test failure, so
// a field added to a record is described when it is added.
constexpr std::pair<std::string_view, std::string_view> kDescriptions[] = {
    {"id",
     "The version: 1 to 15 decimal digits, not all zero. add writes the local date and time "
     "(YYYYMMDDhhmmss)."},
    {"noTransaction",
     "\"true\": the migration runs outside a transaction, for SQL the database refuses in one "
     "(CREATE INDEX CONCURRENTLY, VACUUM). \"false\" or left out: inside one."},
    {"checkIgnore", "Names of check rules silenced for this migration (check lists them)."},
    {"vars",
     "\"true\": ${name} in the raw SQL is replaced by the variable's value (-var name=value, "
     "KELVORAN_VAR_name, the configuration file's \"Vars\"); $${name} is a literal ${name}. "
     "\"false\" or left out: the SQL is sent as written."},
    {"repeatable",
     "\"true\": a repeatable migration, the definition of a view, function, procedure or "
     "trigger. Its file is named R_<name> instead of a version, it has no id and no down half, "
     "and up applies its up half again, after the versioned migrations, whenever the file "
     "changes."},
    {"after",
     "Of a repeatable migration: the repeatables (R_<name>) applied before it, because its "
     "definition uses theirs. Without one, repeatables go by name."},
    {"replaces",
     "Of a squash (kelvoran squash writes it): the migration files it stands for, oldest "
     "first, the newest of the squash's own version. A database that recorded every one of "
     "them has the squash applied; one that recorded only some is refused."},
    {"version", "The version of a replaced migration file."},
    {"checksum",
     "The checksum a database that applied the replaced file holds for its version (SHA-256, "
     "64 hex digits)."},
    {"up", "What applying the migration does."},
    {"down", "What reverting it does."},
    {"addColumn", "Columns added to existing tables."},
    {"addIndex", "Indexes created; the index is named after the table's sorted column names."},
    {"createTable", "Tables created."},
    {"dropColumn", "Columns dropped from tables."},
    {"dropIndex", "Indexes dropped, named as addIndex names them."},
    {"dropTable", "Tables dropped."},
    {"renameTable", "Tables renamed."},
    {"sql",
     "Raw SQL sent as written, after the typed operations; several statements are "
     "separated by \";\"."},
    {"tableName", "The table's name."},
    {"indexType", "\"unique\" for a unique index; empty for a plain one."},
    {"columns", "The columns, in order."},
    {"oldTableName", "The table's name before."},
    {"newTableName", "The table's name after."},
    {"fieldname", "The column's name."},
    {"datatype",
     "The column's type as the database knows it, optionally with a length: varchar(255). add "
     "writes what its column words give (name:type or name:type(length), the type 2 to 15 "
     "letters and up to two digits); may be empty where only the name matters."},
};

std::string_view descriptionOf(std::string_view key) {
  for (const auto& [name, text] : kDescriptions) {
    if (name == key) return text;
  }
  return {};
}

// Keys match ignoring ASCII letter case, which a JSON Schema can say only as a pattern:
// "id" becomes ^[iI][dD]$.
std::string anyCasePattern(std::string_view key) {
  std::string pattern = "^";
  for (char ch : key) {
    const char lower = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    const char upper = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - ('a' - 'A') : ch);
    if (lower != upper) {
      pattern += std::string("[") + lower + upper + "]";
    } else {
      pattern += ch;
    }
  }
  return pattern + "$";
}

// Every spelling of `key` a decoder takes, for "required": a key is present in any letter case.
Json requiredInAnyCase(std::string_view key) {
  Json spellings = Json::array();
  const std::size_t letters = key.size();
  // Few required keys are long ("id"): the spellings stay few.
  for (unsigned mask = 0; mask < (1u << letters); ++mask) {
    std::string spelling(key);
    bool distinct = true;
    for (std::size_t i = 0; i < letters; ++i) {
      if ((mask >> i & 1u) == 0) continue;
      const char ch = spelling[i];
      if (ch >= 'a' && ch <= 'z') {
        spelling[i] = static_cast<char>(ch - ('a' - 'A'));
      } else if (ch >= 'A' && ch <= 'Z') {
        spelling[i] = static_cast<char>(ch + ('a' - 'A'));
      } else {
        distinct = false;  // a mask bit on a non-letter repeats another spelling
      }
    }
    if (distinct) spellings.push_back(Json{{"required", Json::array({spelling})}});
  }
  return Json{{"anyOf", spellings}};
}

Json ignorableRuleNames() {
  Json names = Json::array();
  for (const CheckRule& rule : checkRules()) {
    if (rule.ignorable) names.push_back(std::string(rule.name));
  }
  return names;
}

// What a field's value may be beyond its shape.
void addValueRules(std::string_view key, Json& schema) {
  if (key == "id" || key == "version") {
    schema["type"] = "string";  // null would leave the version empty
    schema["pattern"] = "^(?=[0-9]*[1-9])[0-9]{1,15}$";
  } else if (key == "checksum") {
    schema["type"] = "string";
    schema["pattern"] = "^[0-9a-f]{64}$";
  } else if (key == "noTransaction" || key == "vars" || key == "repeatable") {
    schema["enum"] = Json::array({"true", "false", "", nullptr});
  } else if (key == "checkIgnore") {
    schema["items"]["enum"] = ignorableRuleNames();
  } else if (key == "after") {
    schema["items"]["pattern"] = "^R_[A-Za-z0-9_-]+$";
  }
}

// Builds the schema of a record and of everything below it. Each record type is written once
// under "$defs", named after the first key that holds it, and referred to from every key that
// does: the halves and the column lists repeat otherwise at every place they stand.
class SchemaBuilder {
 public:
  template <class Record>
  Json record(const Record& value) {
    Json properties = Json::object();
    Json patterns = Json::object();
    Record::fields(value, [&](std::string_view key, const auto& field) {
      // The description first, where an editor's raw view of the schema shows it.
      Json fieldSchema = Json::object();
      if (const std::string_view text = descriptionOf(key); !text.empty()) {
        fieldSchema["description"] = std::string(text);
      }
      fieldSchema.update(of(field, key));
      addValueRules(key, fieldSchema);
      properties[std::string(key)] = fieldSchema;
      patterns[anyCasePattern(key)] = fieldSchema;
    });
    return Json{{"type", "object"},
                {"properties", properties},
                {"patternProperties", patterns},
                {"additionalProperties", false}};
  }

  Json definitions() const { return defs_; }

 private:
  template <class T>
  Json of(const T& value, std::string_view key) {
    if constexpr (codec::kIsText<T>) {
      return Json{{"type", Json::array({"string", "null"})}};
    } else if constexpr (codec::kIsTextList<T>) {
      return Json{{"type", Json::array({"array", "null"})}, {"items", {{"type", "string"}}}};
    } else if constexpr (codec::kIsList<T>) {
      using Item = typename T::value_type;
      return Json{{"type", Json::array({"array", "null"})}, {"items", reference(Item{}, key)}};
    } else {
      // null leaves a half as it is; anything else must be the record.
      return Json{{"anyOf", Json::array({reference(value, key), Json{{"type", "null"}}})}};
    }
  }

  template <class Record>
  Json reference(const Record& value, std::string_view key) {
    auto [name, added] = names_.emplace(typeid(Record).name(), std::string(key));
    if (added) defs_[name->second] = record(value);
    return Json{{"$ref", "#/$defs/" + name->second}};
  }

  std::map<std::string, std::string> names_;  // record type -> its name under $defs
  Json defs_ = Json::object();
};

}  // namespace

std::string migrationDocumentSchema() {
  Json schema = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"title", "kelvoran migration document"},
      {"description",
       "One versioned schema change: an up half and a down half, each typed operations and raw "
       "SQL; or, with \"repeatable\": \"true\", a definition up applies again whenever it "
       "changes. Keys match ignoring letter case; a key given twice in any letter case is "
       "refused."},
  };
  SchemaBuilder builder;
  schema.update(builder.record(Migration{}));
  // A repeatable has no id: it is named by its file, which a schema cannot see. Its key in any
  // letter case: some property name matches the pattern.
  const Json repeatableKey = {
      {"not", {{"propertyNames", {{"not", {{"pattern", anyCasePattern("repeatable")}}}}}}}};
  schema["allOf"] =
      Json::array({Json{{"anyOf", Json::array({requiredInAnyCase("id"), repeatableKey})}}});
  schema["$defs"] = builder.definitions();
  return schema.dump(2) + "\n";
}

}  // namespace kelvoran
