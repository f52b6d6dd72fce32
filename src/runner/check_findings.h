// What the rule groups of `check` share: collecting a file's findings and quoting statements.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/sql_script.h"
#include "runner/check_column_types.h"
#include "runner/check_rules.h"

namespace kelvoran::check {

// The findings of one file; those its checkIgnore silences are dropped here, so no rule needs
// to know about it.
class FileFindings {
 public:
  FileFindings(const CheckedDocument& document, std::vector<Finding>& out)
      : document_(document), out_(out) {}
  // `rule` must be a name from checkRules().
  void add(std::string_view rule, std::string message, std::string saferForm);

 private:
  const CheckedDocument& document_;
  std::vector<Finding>& out_;
};

// A statement as one short line for a message: whitespace runs become one space, control
// characters are escaped, and a long one is cut ("...").
std::string excerpt(std::string_view statement);

// The rule groups, each in its own file.
void documentRules(const CheckedDocument& document, const Dialect& dialect, FileFindings& out);
// `types`: PostgreSQL's column types as the migrations before this one leave them, kept up to
// date with its up half; null for the other databases.
void statementRules(const CheckedDocument& document, const DatabaseSettings& database,
                    ColumnTypes* types, FileFindings& out);

// What a statement does to a table, for the order in which a half's statements run.
struct TableEvent {
  enum class Kind {
    Use,     // needs the table
    Remove,  // needs it, and it is gone after (dropped, renamed away)
    Make,    // needs it absent, and it is there after (created, renamed to)
  } kind;
  std::string table;           // the name folded as the database folds it
  std::string_view operation;  // the document's operation ("addIndex"), or "sql"
};
// The typed operations of a half run in the statement builder's fixed order, then the raw SQL
// (whose events are `rawEvents`): an operation on a table that only a later one makes fails.
void operationOrderRule(const UpDown& half, std::string_view halfName,
                        std::span<const TableEvent> rawEvents, FileFindings& out);

// The rules about raw SQL alone, on its statements as split for the run.
void rawSqlRules(const Migration& migration, const UpDown& half, std::string_view halfName,
                 std::span<const TokenizedStatement> statements, const DatabaseSettings& database,
                 FileFindings& out);

// Rules over the whole set: `documents` are the usable ones, in run order; `findings` has one
// entry per document of the input (`index` maps a usable one back).
struct UsableDocument {
  const CheckedDocument* document;
  std::size_t index;
};
// Of a repeatable: each statement of its up half is sent again whenever the file changes.
void reRunnableRule(const Migration& migration, SqlSyntax syntax, FileFindings& out);
// The repeatables can be put in order: each "after" names one, and none waits in a cycle.
void repeatableOrderRule(std::span<const UsableDocument> repeatables,
                         std::vector<std::vector<Finding>>& findings);
void duplicateVersionRule(std::span<const UsableDocument> documents,
                          std::vector<std::vector<Finding>>& findings);
void duplicateIndexNameRule(std::span<const UsableDocument> documents, const Dialect& dialect,
                            const IndexAffixes& affixes,
                            std::vector<std::vector<Finding>>& findings);
// `all` are every document of the input, usable or not: a recorded version whose file is there
// but cannot be used is named as such.
Status historyRules(std::span<const UsableDocument> documents, std::span<const CheckedDocument> all,
                    const MigrationFileSettings& files, const std::vector<AppliedVersion>& history,
                    std::vector<std::vector<Finding>>& findings, std::vector<Finding>& withoutFile);

}  // namespace kelvoran::check
