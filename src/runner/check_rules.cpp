/*
 * Holds the table of check rules and runs the checks over a set of loaded migrations.
 * documentForCheck first turns each loaded file into a document that carries either a migration or
 * the reason it has none. checkMigrations then applies the rules that need one file, and after
 * them those that compare files or read the history. Findings made through FileFindings::add take
 * their severity from the table and respect the file's checkIgnore. They gather in one list per
 * file, and those lists are sorted by table order and joined at the end.
 */
#include "runner/check_rules.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <set>

#include "base/text.h"
#include "migration/version.h"
#include "runner/check_findings.h"

namespace kelvoran {
namespace {

constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;

// Adding a rule: a row here (its place sets the order of its findings), a function in the
// rule group it belongs to, a case in the test table, and a line in the README.
constexpr CheckRule kRules[] = {
    {"undecodable", E, false, "the file cannot be read or decoded"},
    {"invalid-id", E, false, "the id is not a version"},
    {"invalid-no-transaction", E, false, "noTransaction is neither \"true\" nor \"false\""},
    {"invalid-repeatable", E, false, "repeatable or after not as a repeatable migration has them"},
    {"repeatable-order", E, false,
     "a repeatable's after names none, or repeatables wait in a cycle"},
    {"duplicate-version", E, false, "two files have the same version"},
    {"unknown-key", E, true, "a key that names no field is ignored"},
    {"unknown-check-ignore", W, true,
     "checkIgnore names a rule that does not exist or cannot be silenced"},
    {"empty-document", E, true, "neither half does anything"},
    {"empty-up", W, true, "the up half does nothing"},
    {"irreversible", W, true, "the down half is empty while the up half is not"},
    {"unknown-type", E, false, "a column type the database does not know"},
    {"varchar-without-length", E, false, "a MySQL VARCHAR or VARBINARY without a length"},
    {"nul-byte", E, false, "raw SQL holds a NUL byte"},
    {"client-only-syntax", E, false, "a command of the database's interactive client"},
    {"operation-order", E, true, "an operation on a table that a later operation makes"},
    {"older-than-applied", E, true, "never applied and older than the newest applied version"},
    {"changed-since-applied", E, false, "the file changed after it was applied"},
    {"applied-without-file", W, false, "a recorded version has no file"},
    {"drop-table", W, true, "the up half drops a table"},
    {"drop-column", W, true, "the up half drops a column"},
    {"truncate", W, true, "the up half empties a table"},
    {"duplicate-index-name", E, true, "a generated index name is already taken"},
    {"session-redirect", E, true, "USE or SET search_path moves the statements that follow"},
    {"enum-value-in-transaction", E, true,
     "PostgreSQL: an enum value used in the transaction that adds it"},
    {"create-index-not-concurrently", W, true, "CREATE INDEX blocks writes to a live table"},
    {"volatile-default", W, true, "ADD COLUMN with a volatile default rewrites the table"},
    {"alter-column-type", W, true, "ALTER COLUMN ... TYPE rewrites the table"},
    {"set-not-null", W, true, "SET NOT NULL scans the table under an exclusive lock"},
    {"constraint-without-not-valid", W, true, "a new constraint checks every row under a lock"},
    {"concurrently-in-transaction", W, true,
     "CONCURRENTLY in a migration not marked noTransaction"},
    {"concurrently-if-not-exists", W, true,
     "CREATE INDEX CONCURRENTLY IF NOT EXISTS keeps an INVALID index"},
    {"mixed-schema-and-data", W, true, "schema and data changes in one MySQL migration"},
    {"pragma-foreign-keys-in-transaction", W, true,
     "SQLite: PRAGMA foreign_keys inside a transaction does nothing"},
    {"not-re-runnable", E, true,
     "a repeatable's statement fails, or keeps the old definition, when sent again"},
};

// The table's size stands for "not found". findCheckRule turns it into a null pointer, and in the
// final sort it would place an unknown rule after all known ones.
std::size_t ruleIndex(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    if (kRules[i].name == name) return i;
  }
  return std::size(kRules);
}

}  // namespace

std::span<const CheckRule> checkRules() { return kRules; }

// The pointer is into a constant table that lives as long as the program, so callers may keep it.
const CheckRule* findCheckRule(std::string_view name) {
  const std::size_t index = ruleIndex(name);
  return index < std::size(kRules) ? &kRules[index] : nullptr;
}

namespace check {

void FileFindings::add(std::string_view rule, std::string message, std::string saferForm) {
  const CheckRule* found = findCheckRule(rule);
  // A name missing from the table is a programming mistake: it stops a debug build, and with
  // NDEBUG the finding is dropped by the next line.
  assert(found != nullptr);
  if (found == nullptr) return;
  const auto& ignored = document_.migration.CheckIgnore;
  // checkIgnore works only on rules marked ignorable. A file that lists "nul-byte" still gets that
  // finding, while "drop-table" is silenced.
  if (found->ignorable && std::find(ignored.begin(), ignored.end(), rule) != ignored.end()) return;
  out_.push_back({found->severity, document_.path, document_.migration.ID, std::string(rule),
                  std::move(message), std::move(saferForm)});
}

std::string excerpt(std::string_view statement) {
  constexpr std::size_t kLongest = 72;
  std::string spaced;
  bool space = false;
  for (char c : statement) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A run of blanks is only remembered here and written as one space before the next
      // character. Leading blanks are dropped because `spaced` is still empty, and trailing ones
      // because no character follows: "  DROP\n  TABLE t " becomes "DROP TABLE t".
      space = !spaced.empty();
      continue;
    }
    if (space) spaced += ' ';
    space = false;
    spaced += c;
  }
  const bool cut = spaced.size() > kLongest;
  if (cut) {
    // `end` is the first byte to go. If a two-byte character fills bytes 71 and 72, byte 72 is a
    // continuation, so `end` moves to 71 and the character is dropped whole.
    std::size_t end = kLongest;
    // Never inside a UTF-8 sequence.
    while (end > 0 && isUtf8Continuation(spaced[end])) --end;
    spaced.resize(end);
  }
  // quoteText escapes what must not reach a terminal; its quotes mark the statement's ends.
  std::string quoted = quoteText(spaced);
  // Goes in before the last character, the closing quote, so the dots stand inside the quotes.
  if (cut) quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

}  // namespace check

// A read error wins over a decode error, since a file that was not read has nothing to decode. In
// both cases the migration stays empty and `unusable` says why, so callers must test `unusable`
// before trusting the migration.
CheckedDocument documentForCheck(std::string path, LoadedMigration loaded) {
  CheckedDocument document{std::move(path), {}, std::move(loaded.unknownKeys), {}, {}};
  if (!loaded.readError.empty()) {
    document.unusable = std::move(loaded.readError);
  } else if (!loaded.decode.ok()) {
    document.unusable = "cannot decode: " + loaded.decode.error().message;
  } else {
    document.migration = std::move(loaded.migration);
  }
  return document;
}

Result<std::vector<Finding>> checkMigrations(const CheckInput& input) {
  const Dialect& dialect = input.database.row();
  // Sized once, with a slot for each document, so a slot's index stays the document's index and
  // the references handed to the rules below stay valid.
  std::vector<std::vector<Finding>> perFile(input.documents.size());
  std::vector<check::UsableDocument> usable;
  std::vector<check::UsableDocument> repeatables;
  // PostgreSQL's column types as the migrations leave them, one migration after the other.
  std::optional<check::ColumnTypes> types;
  if (dialect.syntax == SqlSyntax::Postgres) types.emplace(input.databaseColumns);
  // Views into the history's rows, not copies. Without a history the set stays empty, so every
  // migration counts as not yet applied.
  std::set<std::string_view> applied;
  if (input.history != nullptr) {
    for (const AppliedVersion& row : *input.history) applied.insert(row.version);
  }
  for (std::size_t i = 0; i < input.documents.size(); ++i) {
    const CheckedDocument& document = input.documents[i];
    check::FileFindings findings(document, perFile[i]);
    check::documentRules(document, dialect, findings);
    // The reason was reported by documentRules, and the empty migration would only draw misleading
    // findings from the rules below.
    if (!document.unusable.empty()) continue;
    // The database's columns are asked for only when the migration is not applied: for an applied
    // one they show the state after it ran, not the one it met.
    if (types) types->useDatabase(!applied.contains(document.migration.ID));
    check::statementRules(document, input.database, types ? &*types : nullptr, findings);
    // A sound repeatable is kept apart, because it is ordered by what it names and not by a
    // version. A document that is neither that nor has a valid version is left out of the
    // comparisons between files.
    if (document.repeatable() && document.repeatableProblem.empty()) {
      check::reRunnableRule(document.migration, dialect.syntax, findings);
      repeatables.push_back({&document, i});
    } else if (isValidVersion(document.migration.ID)) {
      usable.push_back({&document, i});
    }
  }
  // These rules compare files with each other, so they wait until the loop has collected all of
  // them.
  check::repeatableOrderRule(repeatables, perFile);
  check::duplicateVersionRule(usable, perFile);
  check::duplicateIndexNameRule(usable, dialect, input.database.indexAffixes, perFile);
  std::vector<Finding> withoutFile;
  if (input.history != nullptr) {
    // A failure here ends the whole check with an error, and the findings gathered so far are not
    // returned.
    if (Status status = check::historyRules(usable, input.documents, input.files, *input.history,
                                            perFile, withoutFile);
        !status)
      return std::move(status).error();
  }

  std::vector<Finding> findings;
  for (std::vector<Finding>& file : perFile) {
    // The sort is stable, so findings of one rule stay in the order they were made. Files keep the
    // order of the input, and findings for versions without a file come last.
    std::stable_sort(file.begin(), file.end(), [](const Finding& a, const Finding& b) {
      return ruleIndex(a.rule) < ruleIndex(b.rule);
    });
    std::move(file.begin(), file.end(), std::back_inserter(findings));
  }
  std::move(withoutFile.begin(), withoutFile.end(), std::back_inserter(findings));
  return findings;
}

}  // namespace kelvoran
