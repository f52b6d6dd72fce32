// Rules that compare the files with the history table: what up will skip, what down cannot
// revert, and what was edited after it ran.
#include <algorithm>
#include <map>

#include "migration/checksum.h"
#include "runner/check_findings.h"

namespace kelvoran::check {

Status historyRules(std::span<const UsableDocument> documents,
                    const std::vector<AppliedVersion>& history,
                    std::vector<std::vector<Finding>>& findings,
                    std::vector<Finding>& withoutFile) {
  std::map<std::string_view, const AppliedVersion*> applied;
  std::string_view newest;
  for (const AppliedVersion& row : history) {
    applied.emplace(row.version, &row);
    if (newest.empty() || versionLess(newest, row.version)) newest = row.version;
  }

  std::map<std::string_view, bool> withFile;
  for (const UsableDocument& usable : documents) {
    const CheckedDocument& document = *usable.document;
    const std::string& version = document.migration.ID;
    FileFindings out(document, findings[usable.index]);
    // A second file of a version is already a duplicate-version finding.
    if (!withFile.emplace(version, true).second) continue;
    const auto row = applied.find(version);
    if (row == applied.end()) {
      if (versionLess(version, newest)) {
        out.add("older-than-applied",
                "never applied, and older than the newest applied version " + std::string(newest) +
                    ": up skips it",
                "apply it on its own (up " + version + "), or give it a version newer than " +
                    std::string(newest));
      }
      continue;
    }
    // Versions recorded before checksums were kept have none; they are never a finding.
    if (row->second->checksum.empty()) continue;
    Result<std::string> checksum = migrationChecksum(document.migration);
    if (!checksum) return std::move(checksum).error();
    if (*checksum != row->second->checksum) {
      out.add("changed-since-applied",
              "the file changed after version " + version +
                  " was applied: the database does not hold what it says",
              "undo the edit and put the change in a new migration; after a deliberate edit "
              "that matches the database, mark it applied again");
    }
  }

  for (const auto& [version, row] : applied) {
    if (withFile.contains(version)) continue;
    withoutFile.push_back({findCheckRule("applied-without-file")->severity, "",
                           std::string(version), "applied-without-file",
                           "version " + std::string(version) +
                               " is recorded as applied but no file has it: down cannot revert it",
                           "restore its file (another branch?), or mark it pending"});
  }
  std::stable_sort(withoutFile.begin(), withoutFile.end(), [](const Finding& a, const Finding& b) {
    return versionLess(a.version, b.version);
  });
  return {};
}

}  // namespace kelvoran::check
