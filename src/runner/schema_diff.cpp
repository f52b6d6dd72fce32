// Each snapshot is flattened into one sorted list of objects, each with the phrase that names it
// and its comparable properties; the two lists are then walked side by side.
#include "runner/schema_diff.h"

#include <map>
#include <set>
#include <tuple>

#include "base/text.h"

namespace kelvoran {
namespace {

// The order objects are reported in under their table; those before kColumn stand on their own.
enum Rank {
  // The values are part of the sort key. kTable has to stay first, and whatever has an owner has
  // to come from kColumn on, so that an owner is met before its parts.
  kTable,
  kView,
  kSequence,
  kExtension,
  kType,
  kRoutine,
  kColumn,
  kPrimaryKey,
  kUnique,
  kCheck,
  kForeignKey,
  kIndex,
  kTrigger
};

bool standsAlone(int rank) { return rank < kColumn; }

struct Property {
  std::string label;  // {object} of a change: "users.name"
  std::string value;  // "VARCHAR(255)"
};

// `table` is the owner: for an object that stands on its own it is the object's own name, for a
// part the name of the table it belongs to.
struct Item {
  std::string table, name;
  std::string phrase;  // {object} when one side lacks it: "column age (INTEGER NOT NULL) of users"
  std::vector<Property> properties;
};

using Key = std::tuple<std::string, int, std::string>;  // owner, rank, identity
using Items = std::map<Key, Item>;

// Only for the phrase of a column that one side lacks, such as "INTEGER NOT NULL DEFAULT 0".
// Columns on both sides are compared property by property instead.
std::string columnDetails(const ColumnSchema& column) {
  std::string details = column.type;
  auto add = [&](const std::string& part) { details += (details.empty() ? "" : " ") + part; };
  if (!column.nullable) add("NOT NULL");
  if (column.defaultValue) add("DEFAULT " + *column.defaultValue);
  if (!column.generated.empty()) add(column.generated);
  if (!column.collation.empty()) add(column.collation);
  return details;
}

// Left out of the details, so an index that reports btree equals one that reports no method at
// all.
bool isDefaultMethod(const std::string& method) {
  return method.empty() || method == "btree" || method == "BTREE";
}

// The whole index becomes one string and is compared as one property: a change of keys, uniqueness
// or method gives a single difference that shows both full texts.
std::string indexDetails(const IndexSchema& index) {
  std::string details = joinText(index.keys, ", ", index.unique ? "UNIQUE (" : "(", ")");
  if (!isDefaultMethod(index.method)) details += " USING " + index.method;
  if (!index.definition.empty()) details += " " + index.definition;
  return details;
}

const char* constraintNoun(ConstraintKind kind) {
  switch (kind) {
    case ConstraintKind::PrimaryKey:
      return "primary key";
    case ConstraintKind::Unique:
      return "unique constraint";
    case ConstraintKind::Check:
      return "check constraint";
    case ConstraintKind::ForeignKey:
      return "foreign key";
  }
  return "constraint";
}

// The rank is in the key, so a name that moves from a unique to a check constraint is reported as
// one missing and one extra object, not as a change.
int constraintRank(ConstraintKind kind) {
  switch (kind) {
    case ConstraintKind::PrimaryKey:
      return kPrimaryKey;
    case ConstraintKind::Unique:
      return kUnique;
    case ConstraintKind::Check:
      return kCheck;
    case ConstraintKind::ForeignKey:
      return kForeignKey;
  }
  return kCheck;
}

void addTable(Items& items, const std::string& name, const TableSchema& table) {
  // No properties: two tables of one name differ only through their parts and their column order.
  items[{name, kTable, name}] = {name, name, "table " + name, {}};
  for (const ColumnSchema& column : table.columns) {
    const std::string label = name + "." + column.name;
    std::string details = columnDetails(column);
    // The five properties are matched by position between the two sides, so each column must list
    // them in this same order, with a word such as "none" where a value is absent.
    items[{name, kColumn, column.name}] = {
        name,
        column.name,
        "column " + column.name + (details.empty() ? "" : " (" + details + ")") + " of " + name,
        {{label, column.type},
         {label, column.nullable ? "NULL-able" : "NOT NULL"},
         {label + " default", column.defaultValue.value_or("none")},
         {label, column.generated.empty() ? "not generated" : column.generated},
         {label + " collation", column.collation.empty() ? "the default" : column.collation}}};
  }
  for (const ConstraintSchema& c : table.constraints) {
    const std::string noun = constraintNoun(c.kind);
    // A table has one primary key, whatever its name; unnamed constraints are known by content.
    const bool byName = c.kind != ConstraintKind::PrimaryKey && !c.name.empty();
    const std::string named = byName ? noun + " " + c.name : noun;
    // The identity decides whether two constraints are the same object. An unnamed check that goes
    // from a > 0 to a > 1 gets another key and is reported as missing plus extra; a named one
    // keeps its key and is reported as changed. The primary key's empty identity matches it across
    // a rename.
    const std::string identity =
        c.kind == ConstraintKind::PrimaryKey ? "" : (byName ? c.name : c.definition);
    items[{name, constraintRank(c.kind), identity}] = {name,
                                                       c.name,
                                                       named + " " + c.definition + " of " + name,
                                                       {{named + " of " + name, c.definition}}};
  }
  for (const auto& [indexName, index] : table.indexes) {
    const std::string phrase = "index " + indexName + " on " + name;
    items[{name, kIndex, indexName}] = {name, indexName, phrase, {{phrase, indexDetails(index)}}};
  }
}

Items flattened(const SchemaSnapshot& snapshot) {
  Items items;
  for (const auto& [name, table] : snapshot.tables) addTable(items, name, table);
  for (const auto& [name, definition] : snapshot.views) {
    items[{name, kView, name}] = {name, name, "view " + name, {{"view " + name, definition}}};
  }
  for (const auto& [name, definition] : snapshot.sequences) {
    items[{name, kSequence, name}] = {
        name, name, "sequence " + name, {{"sequence " + name, definition}}};
  }
  for (const auto& [name, definition] : snapshot.extensions) {
    items[{name, kExtension, name}] = {
        name, name, "extension " + name, {{"extension " + name, definition}}};
  }
  for (const auto& [name, definition] : snapshot.types) {
    items[{name, kType, name}] = {name, name, "type " + name, {{"type " + name, definition}}};
  }
  for (const auto& [name, routine] : snapshot.routines) {
    const std::string phrase = routine.kind + " " + name;
    items[{name, kRoutine, name}] = {name, name, phrase, {{phrase, routine.definition}}};
  }
  // Filed under the first half of the key as owner, so a trigger is left unsaid when that owner
  // exists on one side only.
  for (const auto& [key, definition] : snapshot.triggers) {
    const std::string phrase = "trigger " + key.second + " on " + key.first;
    items[{key.first, kTrigger, key.second}] = {
        key.first, key.second, phrase, {{phrase, definition}}};
  }
  return items;
}

// The template with its placeholders filled in one pass, so a value holding "{actual}" stays.
std::string filled(const std::string& pattern, const std::string& object,
                   const std::string& actual = {}, const std::string& expected = {}) {
  std::string out;
  // Only the pattern is scanned, never the text put in. "down gives {object} {actual}" with
  // users.age and BIGINT becomes "down gives users.age BIGINT".
  for (std::size_t i = 0; i < pattern.size();) {
    bool replaced = false;
    for (auto [placeholder, value] :
         {std::pair<std::string_view, const std::string&>{"{object}", object},
          {"{actual}", actual},
          {"{expected}", expected}}) {
      if (std::string_view(pattern).substr(i).starts_with(placeholder)) {
        out += value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    // Any other character is copied as it is, and so is a brace that opens no known placeholder.
    if (!replaced) out += pattern[i++];
  }
  return out;
}

// The columns both sides have, in the order of `table`.
std::vector<std::string> sharedColumnOrder(const TableSchema& table, const TableSchema& other) {
  // Columns that one side lacks are left out, because they are reported by themselves and would
  // otherwise make the order differ too. For (id, name) against (id, age, name) both sides give
  // (id, name).
  std::set<std::string> theirs;
  for (const ColumnSchema& column : other.columns) theirs.insert(column.name);
  std::vector<std::string> order;
  for (const ColumnSchema& column : table.columns) {
    if (theirs.contains(column.name)) order.push_back(column.name);
  }
  return order;
}

}  // namespace

const DiffWords& downWords() {
  // A static local, so the reference returned stays valid for the caller.
  static const DiffWords words{"down leaves {object}", "down does not restore {object}",
                               "down gives {object} {actual}, before up it was {expected}"};
  return words;
}

const DiffWords& reapplyWords() {
  static const DiffWords words{"re-applying up makes {object}, first up did not",
                               "re-applying up does not make {object}, first up did",
                               "re-applying up gives {object} {actual}, first up gave {expected}"};
  return words;
}

// Fits a comparison with the schema the history makes as `expected` and the live one as `actual`;
// swapped, each sentence would say the opposite.
const DiffWords& driftWords() {
  static const DiffWords words{"live has {object} not made by any migration",
                               "live has no {object}, history makes it",
                               "live {object} is {actual}, history makes it {expected}"};
  return words;
}

std::vector<SchemaDifference> compareSnapshots(const SchemaSnapshot& expected,
                                               const SchemaSnapshot& actual, const DiffWords& words,
                                               const CompareOptions& options) {
  // Both maps sort by owner, then rank, then identity, which is also the order of the differences
  // returned.
  const Items before = flattened(expected), after = flattened(actual);
  std::vector<SchemaDifference> differences;
  std::set<std::string> wholeTables;  // present on one side only: their parts go unsaid
  auto onlyOneSide = [&](const Key& key, const Item& item, DifferenceKind kind) {
    // Works because the owner's own key sorts ahead of its parts: when a table is on one side
    // only, its name is in the set before its first column arrives.
    if (standsAlone(std::get<1>(key))) {
      wholeTables.insert(item.table);
    } else if (wholeTables.contains(item.table)) {
      return;
    }
    // These two patterns get only {object}; {actual} or {expected} in them would be filled with
    // nothing.
    const std::string& pattern = kind == DifferenceKind::Extra ? words.extra : words.missing;
    differences.push_back({kind, item.table, item.name, filled(pattern, item.phrase)});
  };
  auto both = [&](const Key& key, const Item& was, const Item& is) {
    // Each property that differs gives its own difference, so a column with a new type and a new
    // default is reported twice.
    for (std::size_t i = 0; i < was.properties.size() && i < is.properties.size(); ++i) {
      if (was.properties[i].value == is.properties[i].value) continue;
      differences.push_back({DifferenceKind::Changed, is.table, is.name,
                             filled(words.changed, is.properties[i].label, is.properties[i].value,
                                    was.properties[i].value)});
    }
    if (std::get<1>(key) != kTable || options.ignoreColumnOrder) return;
    // The items hold no column positions, so the order is read from the snapshots themselves.
    auto wasTable = expected.tables.find(was.table), isTable = actual.tables.find(is.table);
    if (wasTable == expected.tables.end() || isTable == actual.tables.end()) return;
    auto wasOrder = sharedColumnOrder(wasTable->second, isTable->second);
    auto isOrder = sharedColumnOrder(isTable->second, wasTable->second);
    if (wasOrder != isOrder) {
      // The name stays empty, since the difference belongs to the table and not to one column.
      differences.push_back(
          {DifferenceKind::Changed, is.table, "",
           filled(words.changed, is.table + " column order", joinText(isOrder, ", ", "(", ")"),
                  joinText(wasOrder, ", ", "(", ")"))});
    }
  };

  auto b = before.begin(), a = after.begin();
  while (b != before.end() || a != after.end()) {
    // The smaller key is the one the other side lacks. With a and c before, a and b after: a is
    // compared, b is extra because it sorts ahead of c, then c is missing.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      onlyOneSide(b->first, b->second, DifferenceKind::Missing);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      onlyOneSide(a->first, a->second, DifferenceKind::Extra);
      ++a;
    } else {
      // Neither key is less than the other, so they are equal and both sides advance.
      both(a->first, b->second, a->second);
      ++a, ++b;
    }
  }
  return differences;
}

}  // namespace kelvoran
