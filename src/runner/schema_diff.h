// Compares two schema snapshots object by object and says each difference in words a user reads
// at once. The two sides are named by the caller, so proving a down half ("down" against the
// schema before up) and finding drift ("live" against the history) share one comparison.
#pragma once

#include <string>
#include <vector>

#include "dialects/schema_snapshot.h"

namespace kelvoran {

// Sentence templates: {object} names the object ("index idx_email on users", "users.name"),
// {actual} and {expected} the two values of a changed property ("VARCHAR(100)", "NOT NULL").
struct DiffWords {
  std::string extra;    // the actual side has an object the expected side lacks
  std::string missing;  // the expected side has an object the actual side lacks
  std::string changed;  // an object both have, with one property different
};

// After down (actual) against the schema before up (expected).
const DiffWords& downWords();
// Re-applying up (actual) against the first up (expected).
const DiffWords& reapplyWords();
// The live database (actual) against the schema its history makes (expected).
const DiffWords& driftWords();

enum class DifferenceKind { Extra, Missing, Changed };

struct SchemaDifference {
  DifferenceKind kind = DifferenceKind::Changed;
  std::string table;  // the table or view the object belongs to; its own name for one
  std::string name;   // the object's own name ("idx_email", "email"); "" for an unnamed one
  std::string text;   // the sentence, e.g. "down leaves index idx_email on users"

  bool operator==(const SchemaDifference&) const = default;
};

struct CompareOptions {
  bool ignoreColumnOrder = false;  // column positions do not count
};

// Every difference, ordered by table, then tables before their columns, constraints, indexes
// and triggers. The parts of a table that one side lacks altogether are not listed again.
std::vector<SchemaDifference> compareSnapshots(const SchemaSnapshot& expected,
                                               const SchemaSnapshot& actual, const DiffWords& words,
                                               const CompareOptions& options = {});

}  // namespace kelvoran
