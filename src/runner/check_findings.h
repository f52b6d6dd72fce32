// What the rule groups of `check` share: collecting a file's findings and quoting statements.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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
void statementRules(const CheckedDocument& document, const Dialect& dialect,
                    const IndexAffixes& affixes, FileFindings& out);

// Rules over the whole set: `documents` are the usable ones, in run order; `findings` has one
// entry per document of the input (`index` maps a usable one back).
struct UsableDocument {
  const CheckedDocument* document;
  std::size_t index;
};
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
