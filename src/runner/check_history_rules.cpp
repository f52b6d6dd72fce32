// Rules that compare the files with the history table: what up will skip, what down cannot
// revert, and what was edited after it ran.
#include <map>
#include <set>

#include "base/text.h"
#include "migration/checksum.h"
#include "migration/version.h"
#include "runner/applied_checksums.h"
#include "runner/check_findings.h"
#include "runner/migration_files.h"
#include "runner/pending.h"
#include "runner/squashed_history.h"

namespace kelvoran::check {
namespace {

StoredChecksums storedOf(const std::map<std::string_view, std::string_view>& checksums) {
  StoredChecksums stored;
  for (const auto& [version, checksum] : checksums) {
    stored.byVersion.emplace(std::string(version), std::string(checksum));
  }
  return stored;
}

}  // namespace

Status historyRules(std::span<const UsableDocument> documents, std::span<const CheckedDocument> all,
                    const MigrationFileSettings& files, const std::vector<AppliedVersion>& history,
                    std::vector<std::vector<Finding>>& findings,
                    std::vector<Finding>& withoutFile) {
  VersionSet recorded;
  std::map<std::string_view, std::string_view> checksums;
  // The history usually comes in version order: each row then goes in at the end.
  for (const AppliedVersion& row : history) {
    recorded.insert(recorded.end(), row.version);
    checksums.emplace_hint(checksums.end(), row.version, row.checksum);
  }
  std::vector<const std::string*> versions;
  for (const UsableDocument& usable : documents) versions.push_back(&usable.document->migration.ID);
  // The versions a squash stands for are its own, as status and up see them.
  std::vector<RunFile> squashes;
  for (const UsableDocument& usable : documents) {
    const CheckedDocument& document = *usable.document;
    if (!document.migration.Replaces.empty())
      squashes.push_back({document.path, document.migration});
  }
  VersionSet seen;
  std::vector<const RunFile*> squashList;
  for (const RunFile& squash : squashes) squashList.push_back(&squash);
  Result<const VersionSet*> through = historySeenBy(squashList, recorded, seen);
  if (!through) return std::move(through).error();
  if (*through == &seen) recorded = std::move(seen);
  // The rule status and up follow, so check never disagrees with them.
  const std::vector<PendingState> states = pendingStates(versions, recorded);

  for (std::size_t i = 0; i < documents.size(); ++i) {
    const CheckedDocument& document = *documents[i].document;
    const std::string& version = document.migration.ID;
    FileFindings out(document, findings[documents[i].index]);
    if (states[i].state == FileState::Older) {
      const std::string which = states[i].newestIsApplied ? "applied" : "pending";
      out.add("older-than-applied",
              "never applied, and older than the newest " + which + " version " + states[i].newest +
                  ": up skips it",
              "apply it on its own (up " + version + "), or give it a version newer than " +
                  states[i].newest);
    }
    if (states[i].state != FileState::Applied) continue;
    // Versions recorded before checksums were kept have none; they are never a finding.
    const std::string_view stored = checksums.at(version);
    if (stored.empty()) continue;
    Result<bool> changed = false;
    if (document.migration.Replaces.empty()) {
      Result<std::string> checksum = migrationChecksum(document.migration);
      if (!checksum) return std::move(checksum).error();
      changed = *checksum != stored;
    } else {
      changed = changedSinceApplied(document.migration, "", storedOf(checksums));
    }
    if (!changed) return std::move(changed).error();
    if (*changed) {
      out.add("changed-since-applied",
              "the file changed after version " + version +
                  " was applied: the database does not hold what it says",
              "undo the edit and put the change in a new migration; after a deliberate edit "
              "that matches the database, re-stamp it with kelvoran mark checksum " +
                  version);
    }
  }

  std::set<std::string_view> withFile;
  for (const std::string* version : versions) withFile.insert(*version);
  // The file a recorded version would have, by name; a document there that a run cannot use
  // (or whose id is another) explains why no file has the version.
  std::map<std::string_view, const CheckedDocument*> byPath;
  for (const CheckedDocument& document : all) byPath.emplace(document.path, &document);
  const std::string prefix = files.directory + files.prefix;
  const std::string suffix = files.suffix();
  for (const std::string& version : recorded) {
    if (withFile.contains(version)) continue;
    std::string why = "no file has it";
    std::string safer = "restore its file (another branch?), or mark it pending";
    const std::string path = prefix + version + suffix;
    if (auto found = byPath.find(path); found != byPath.end()) {
      const CheckedDocument& document = *found->second;
      if (!document.unusable.empty()) {
        why = "its file " + quoteText(path) + " cannot be read";
        safer = "mend the file so it decodes";
      } else if (!isValidVersion(document.migration.ID)) {
        why = "its file " + quoteText(path) + " has no valid version as its id";
        safer = "give the file's id the digits of its name";
      } else {
        why = "its file " + quoteText(path) + " has the id " + document.migration.ID;
        safer = "give the file's id the digits of its name, or restore the file of " + version;
      }
    }
    withoutFile.push_back(
        {findCheckRule("applied-without-file")->severity, "", version, "applied-without-file",
         "version " + version + " is recorded as applied but " + why + ": down cannot revert it",
         std::move(safer)});
  }
  return {};
}

}  // namespace kelvoran::check
