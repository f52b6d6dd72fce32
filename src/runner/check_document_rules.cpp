// Rules about a document on its own: can a run use it, and does it say what its author meant.
#include <algorithm>
#include <map>
#include <set>

#include "base/nearest_names.h"
#include "base/text.h"
#include "dialects/migration_statements.h"
#include "dialects/sql_script.h"
#include "dialects/statement_builder.h"
#include "migration/document_checks.h"
#include "migration/version.h"
#include "runner/check_findings.h"

namespace kelvoran::check {
namespace {

// Reports each key on its own; unknownKey gets the path and the known field names and supplies
// both texts.
void unknownKeyRule(const CheckedDocument& document, FileFindings& out) {
  for (const std::string& path : document.unknownKeys) {
    const UnknownKey said = unknownKey(path, migrationFieldNames());
    out.add("unknown-key", said.finding, said.remedy);
  }
}

// Sorts each name into one of three cases: an ignorable rule passes, a rule that cannot be
// silenced is reported as such, and a name that is no rule gets a suggestion.
void checkIgnoreRule(const CheckedDocument& document, FileFindings& out) {
  if (document.migration.CheckIgnore.empty()) return;
  std::vector<std::string> ignorable;
  for (const CheckRule& rule : checkRules()) {
    // Suggestions are drawn from ignorable rules alone, so the remedy does not offer a name this
    // rule would report in turn.
    if (rule.ignorable) ignorable.emplace_back(rule.name);
  }
  for (const std::string& name : document.migration.CheckIgnore) {
    const CheckRule* rule = findCheckRule(name);
    if (rule != nullptr && rule->ignorable) continue;
    if (rule != nullptr) {
      out.add("unknown-check-ignore",
              "checkIgnore names " + quoteText(name) + ", which cannot be silenced",
              "mend what it reports; it stops the run or hides a changed history");
      continue;
    }
    const std::vector<std::string> nearest = nearestNames(name, ignorable, 1);
    out.add("unknown-check-ignore", "checkIgnore names " + quoteText(name) + ", which is no rule",
            nearest.empty() ? "use a rule name as check prints it"
                            : "did you mean \"" + nearest.front() + "\"?");
  }
}

// Adds one finding at most: for both halves empty, for up alone or for down alone. A repeatable
// counts as having a filled down half, so an empty one lands in the empty-up case.
void halfRules(const CheckedDocument& document, SqlSyntax syntax, FileFindings& out) {
  const bool upEmpty = isEmptyHalf(document.migration.Up, syntax);
  // A repeatable has no down half: up sends its definition again instead.
  const bool downEmpty = !document.repeatable() && isEmptyHalf(document.migration.Down, syntax);
  // An up half left empty on purpose (a version kept as a marker, a change made by hand) runs
  // as written; a document empty in both halves is rather a key typed wrong, unless its author
  // wrote why in the up half's SQL (comments only): then it is a no-op both ways on purpose.
  if (upEmpty && downEmpty) {
    const std::string& why = document.migration.Up.Sql;
    // The up half is already known to hold no statement, so text that is not blank is taken as the
    // author's remark. It excuses the document only when no key is unknown, since a mistyped key
    // may hold the very change that seems absent. An up half with no SQL text at all counts as
    // blank, because all_of is true for an empty range.
    if (document.unknownKeys.empty() && !std::all_of(why.begin(), why.end(), isAsciiSpace)) return;
    out.add("empty-document",
            "neither half holds an operation or an SQL statement: up and down record the "
            "version and change nothing",
            "put the change in \"up\" and what undoes it in \"down\" (raw SQL goes in \"sql\")");
  } else if (upEmpty) {
    out.add("empty-up",
            "the up half holds no operation and no SQL statement: up records the "
            "version and changes nothing",
            "put the change in \"up\" (raw SQL goes in \"sql\"), or silence the rule with "
            "\"checkIgnore\": [\"empty-up\"] where it is empty on purpose");
  } else if (downEmpty) {
    out.add("irreversible",
            "the down half is empty: down would record the migration as "
            "reverted and leave its change in place",
            "write the statements that undo the up half in \"down\"");
  }
}

// The base name of a type as typed ("varchar" of "varchar(255)"), upper-cased.
std::string baseTypeName(std::string_view dataType) {
  return asciiUpper(dataType.substr(0, dataType.find('(')));
}

// Adds one finding at most per column. The type is first converted for the dialect; without a
// conversion there is nothing to test for a missing length, so an unknown type ends the rule.
void columnTypeRules(const Dialect& dialect, const std::string& table, const Column& column,
                     FileFindings& out) {
  const std::string where =
      "column " + quoteText(column.FieldName) + " of table " + quoteText(table) + " ";
  const std::optional<std::string> converted = dataTypeConversion(dialect, column.DataType);
  if (!converted) {
    std::vector<std::string> known;
    for (const auto& entry : *dialect.catalogue) known.push_back(entry.first);
    // The length is left out of the comparison: "varchr(50)" is looked up as "VARCHR".
    const std::vector<std::string> nearest = nearestNames(baseTypeName(column.DataType), known);
    const std::string message = column.DataType.empty()
                                    ? where + "has no type"
                                    : where + "has the type " + quoteText(column.DataType) +
                                          ", which " + std::string(dialect.name) +
                                          " does not know: the run stops there";
    out.add("unknown-type", message,
            nearest.empty() ? "use a type of `kelvoran list datatypes`"
                            : "nearest types " + std::string(dialect.name) +
                                  " knows: " + joinText(nearest, ", "));
    return;
  }
  const std::string& type = *converted;
  // Judges the converted type, while the message quotes the typed one, which is what the author
  // can find in the file.
  if (refusesWithoutLength(dialect, type)) {
    // The remedy is built from the column's own name and type: "email" typed as "varchar" gets
    // "email:varchar(255)". Cutting at the parenthesis keeps a typed "varchar()" from turning into
    // "varchar()(255)".
    out.add(
        "varchar-without-length",
        where + "has the type " + quoteText(column.DataType) +
            " without a length, which the server refuses",
        "give a length, e.g. " +
            quoteText(column.FieldName + ":" +
                      std::string(column.DataType.substr(0, column.DataType.find('('))) + "(255)"));
  }
}

void typeRules(const CheckedDocument& document, const Dialect& dialect, FileFindings& out) {
  // The down half is read too, since it can add columns and create tables just as the up half can.
  // Types written in raw SQL do not pass through here.
  for (const UpDown* half : {&document.migration.Up, &document.migration.Down}) {
    for (const AddColumn& entry : half->AddColumn) {
      for (const Column& column : entry.Columns)
        columnTypeRules(dialect, entry.TableName, column, out);
    }
    for (const CreateTable& entry : half->CreateTable) {
      for (const Column& column : entry.Columns)
        columnTypeRules(dialect, entry.TableName, column, out);
    }
  }
}

}  // namespace

// Goes from the outside in: whether the file decoded, then its identity and settings, then its
// content. Findings add up, except that an undecodable file ends the rules at once, as there is no
// migration to judge.
void documentRules(const CheckedDocument& document, const Dialect& dialect, FileFindings& out) {
  if (!document.unusable.empty()) {
    out.add("undecodable", document.unusable, "mend the file so it decodes");
    return;
  }
  const Migration& migration = document.migration;
  // The two tests exclude each other: a repeatable must have no id, so testing it for a valid
  // version would ask for something it may not have.
  if (!document.repeatableProblem.empty()) {
    out.add("invalid-repeatable", document.repeatableProblem + ": up refuses the file",
            "a repeatable: \"repeatable\": \"true\", no id, no down half, in a file named "
            "R_<name>; a versioned migration: an id and no \"after\"");
  } else if (!document.repeatable() && !isValidVersion(migration.ID)) {
    out.add("invalid-id",
            "id " + quoteText(migration.ID) + " is not a version (1 to 15 digits, not zero)",
            "give it the digits of its file name");
  }
  // The setting is text, not a boolean, and is compared as written: "True" or "1" is reported,
  // while an empty value means it was left out.
  if (!migration.NoTransaction.empty() && migration.NoTransaction != "true" &&
      migration.NoTransaction != "false") {
    out.add("invalid-no-transaction",
            "noTransaction " + quoteText(migration.NoTransaction) +
                " is neither \"true\" nor \"false\": up refuses the file",
            "\"noTransaction\": \"true\", or leave it out");
  }
  unknownKeyRule(document, out);
  checkIgnoreRule(document, out);
  halfRules(document, dialect.syntax, out);
  typeRules(document, dialect, out);
}

// Compares each id with the first document that had it. Of three files with the id 7, the second
// and the third each get a finding that names the first, and the first gets none.
void duplicateVersionRule(std::span<const UsableDocument> documents,
                          std::vector<std::vector<Finding>>& findings) {
  // The keys are views into the documents' own ids, so the documents must stay unchanged while the
  // map is in use.
  std::map<std::string_view, const CheckedDocument*> first;
  for (const UsableDocument& usable : documents) {
    const CheckedDocument& document = *usable.document;
    // try_emplace leaves an existing entry alone, so on a repeated id the iterator points at the
    // first document that had it.
    const auto [earlier, added] = first.try_emplace(document.migration.ID, &document);
    if (added) continue;
    // The list is picked by the document's index in the whole input; its position in this loop
    // would differ as soon as an unusable file came before it.
    FileFindings out(document, findings[usable.index]);
    out.add("duplicate-version",
            "version " + document.migration.ID + " is also the id of " +
                quoteText(earlier->second->path) + ": only one of them can be recorded",
            "give one of them a new version");
  }
}

}  // namespace kelvoran::check
