/*
 * Edits the migration history without running any migration: versions are recorded as applied,
 * taken out, or given new checksums. markVersions first resolves the words of the command against
 * the migration files, collecting a set of versions and a map of checksums, and only then opens
 * the run under its lock. recordVersions compares that set with the recorded one, writes the
 * differences and prints the outcome; it takes its input as arguments, so other commands can use
 * it too. The functions on unfinished migrations only build the texts that explain such a state
 * and name the commands that settle it.
 */
#include "runner/mark.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "migration/checksum.h"
#include "migration/version.h"
#include "runner/applied_checksums.h"
#include "runner/dump.h"
#include "runner/failure_report.h"
#include "runner/migrate_up_down.h"
#include "runner/migration_files.h"
#include "runner/one_file_per_version.h"
#include "runner/open_run.h"
#include "runner/revert_plan.h"
#include "runner/run_events.h"

namespace kelvoran {
namespace {

const char kUsage[] =
    "mark needs what to record: mark applied VERSION..., mark pending VERSION..., "
    "mark applied -upTo VERSION or mark checksum VERSION...";

// "-upTo V", "--upTo V", "-upTo=V": the bound, or "" when the words are plain versions.
bool upToBound(const std::vector<std::string>& words, std::string& bound) {
  // The first two words are the command and its action, so an option can only be the third.
  if (words.size() < 3) return false;
  const std::string& first = words[2];
  for (const char* name : {"-upTo", "--upTo"}) {
    const std::string option = name;
    if (first == option) {
      // An option without a value still counts as given: the bound stays empty, and versionsUpTo
      // answers that with the usage text instead of "-upTo" being looked up as a version.
      bound = words.size() > 3 ? words[3] : "";
      return true;
    }
    if (first.starts_with(option + "=")) {
      // For "-upTo=12" the option is 5 characters long, so the text from position 6 on, "12", is
      // the bound.
      bound = first.substr(option.size() + 1);
      return true;
    }
  }
  return false;
}

// Lets versions be pasted as a list: from "3, 4" the word "3," becomes "3". A word of commas alone
// becomes empty, and markVersions does not accept that as a recorded version.
std::string cleaned(const std::string& word) {
  std::string version;
  for (char ch : word) {
    if (ch != ',' && ch != ' ') version.push_back(ch);
  }
  return version;
}

Error unknownVersion(const std::string& word, const std::string& why) {
  return Error::statusLine("unknown version " + quoteText(word) + ": " + why +
                           ". Nothing was changed.");
}

// The version of the usable migration file a word names, with the checksum of its document; a
// squash's replaced versions go into `versions` with it, since it records them all.
Result<std::pair<std::string, std::string>> fileVersion(const MigrationFileSettings& files,
                                                        SqlSyntax syntax, const std::string& word,
                                                        VersionSet& versions) {
  // One word is looked up at a time, so the first path found is the one wanted.
  Result<std::vector<std::string>> found = checkMigrationFilesExists(files, {word});
  if (!found) return unknownVersion(word, "no migration file has it");
  CheckedFile checked = checkMigrationFile(files, syntax, found->front());
  if (checked.problem) {
    return Error::statusLine("cannot use migration file \"" + checked.file.path +
                             "\": " + checked.problem->reason + ". Nothing was changed.");
  }
  Result<std::string> checksum = migrationChecksum(checked.file.migration);
  if (!checksum) return std::move(checksum).error();
  versions.merge(replacedVersions(checked.file.migration));
  return std::pair{checked.file.id(), std::move(*checksum)};
}

// Every file up to the bound, in version order; the bound must be the version of a file.
// The checksum of each goes into `checksums`.
Result<VersionSet> versionsUpTo(const MigrationFileSettings& files, SqlSyntax syntax,
                                const std::string& bound,
                                std::map<std::string, std::string>& checksums) {
  if (bound.empty()) return Error::statusLine(kUsage, kExitUsage);
  Result<std::vector<std::string>> paths = migrationFiles(files, Direction::Up);
  if (!paths) return std::move(paths).error();
  VersionSet versions;
  std::map<std::string, std::string> owners;  // version -> the file that has it
  bool boundHasFile = false;
  for (const std::string& path : *paths) {
    CheckedFile checked = checkMigrationFile(files, syntax, path);
    if (checked.problem) {
      return Error::statusLine("cannot use migration file \"" + path +
                               "\": " + checked.problem->reason + ". Nothing was changed.");
    }
    const std::string& version = checked.file.id();
    // emplace leaves an existing entry alone and returns it, which gives the error the paths of
    // both files.
    if (auto [owner, added] = owners.emplace(version, path); !added)
      return duplicateVersion(version, owner->second, path);
    if (version == bound) boundHasFile = true;
    // "Not after the bound" includes the bound itself: with a bound of 5, versions 4 and 5 are
    // taken and 6 is not. Files past the bound have still been checked by now, so an unusable one
    // among them stops the command as well.
    if (!versionLess(bound, version)) {
      Result<std::string> checksum = migrationChecksum(checked.file.migration);
      if (!checksum) return std::move(checksum).error();
      checksums[version] = std::move(*checksum);
      versions.insert(version);
      versions.merge(replacedVersions(checked.file.migration));
    }
  }
  // Without this a mistyped bound, say 50 for 5, would mark every file below it.
  if (!boundHasFile) return unknownVersion(bound, "no migration file has it");
  return versions;
}

}  // namespace

namespace {

// "a run (db1:4711) began applying it at 2027-01-02 21:40:01 UTC outside a transaction"
std::string begunBy(const UnfinishedMigration& left) {
  return "a run (" + left.owner + ") began " +
         (left.direction == Direction::Up ? "applying" : "reverting") + " it" +
         (left.since.empty() ? std::string() : " at " + left.since + " UTC") +
         " outside a transaction";
}

std::string settledBy(const UnfinishedMigration& left) {
  return "kelvoran mark applied " + left.version + " or kelvoran mark pending " + left.version;
}

}  // namespace

// The text ends by saying that nothing was run, so it is true only when used before the first
// statement of a run.
std::string unfinishedRefusal(const UnfinishedMigration& left) {
  return "migration " + left.version + " may be partly " +
         (left.direction == Direction::Up ? "applied" : "reverted") + ": " + begunBy(left) +
         " and ended before it recorded the end. See what of it is in place in the schema, then "
         "settle it with " +
         settledBy(left) +
         " (completing or undoing it by hand to match), and run again. Nothing was run.";
}

// Milder than the refusal, since the run it names may still be at work: it advises settling only
// once no run is at the migration.
std::string unfinishedNote(const UnfinishedMigration& left) {
  return left.version + " is in doubt: " + begunBy(left) +
         " and has not recorded the end; once no run is at it, settle it with " + settledBy(left) +
         ".";
}

Status recordVersions(const DatabaseSettings& database, MigInterface& db,
                      const VersionSet& versions, Direction direction,
                      const std::map<std::string, std::string>& checksums) {
  const VersionSet* recorded = nullptr;
  if (Result<const VersionSet*> read = db.RecordedVersions(); read) {
    recorded = *read;
  } else {
    return std::move(read).error();
  }
  std::vector<std::string> changes;
  for (const std::string& version : versions) {
    // The two sides are equal when there is nothing to do: a version to apply that is recorded, or
    // one to take out that is not. All versions are compared before the first write, so the writes
    // cannot affect the comparison.
    if (recorded->contains(version) == (direction == Direction::Up)) {
      printStatus(Tag::Info, version + " is already " +
                                 (direction == Direction::Up ? "applied" : "pending") +
                                 ": unchanged.");
      // What is recorded stands: an unfinished mark of it is settled all the same.
      if (Status settled = db.Settle(version); !settled) return settled;
    } else {
      changes.push_back(version);
    }
  }
  if (changes.empty()) return {};
  // Where the database has transactions, the marks go in together or not at all.
  std::unique_ptr<RunTransaction> transaction;
  // Where DDL is not transactional the pointer stays null and each mark stands by itself, so a
  // failure midway leaves the earlier ones in place.
  if (db.TransactionalDDL()) {
    Result<std::unique_ptr<RunTransaction>> begun = db.BeginRunTransaction();
    if (!begun) return std::move(begun).error();
    transaction = std::move(*begun);
  }
  for (const std::string& version : changes) {
    // A version that came in only as one a squash replaces has no entry here, and is passed on
    // with an empty checksum.
    const auto checksum = checksums.find(version);
    ProcessResult done = db.RecordOnly(
        version, direction, checksum == checksums.end() ? std::string() : checksum->second);
    // Two kinds of failure are told apart: an error that comes in place of a result, and a result
    // that carries the statement the database refused.
    if (!done) return std::move(done).error();
    if (const std::optional<StatementFailure>& failure = *done) {
      // The count is passed only when a transaction is open, so that the report speaks of the
      // whole set being rolled back. The error returned is marked as reported, as its text has
      // been printed already.
      reportFailure(database, "mark " + version, *failure, transaction ? changes.size() : 0);
      return Error::reported(kExitFailure);
    }
  }
  if (transaction) {
    if (std::optional<StatementFailure> failure = transaction->Commit()) {
      reportFailure(database, "mark", *failure, changes.size());
      return Error::reported(kExitFailure);
    }
  }
  // Success is announced after the commit, so no line or event speaks of a mark that was then
  // rolled back.
  for (const std::string& version : changes) {
    printStatus(Tag::Success, direction == Direction::Up
                                  ? version + " marked applied: recorded without running it."
                                  : version +
                                        " marked pending: removed from the history "
                                        "without reverting it.");
    emitEvent("mark", {{"version", version},
                       {"action", direction == Direction::Up ? "applied" : "pending"}});
  }
  return {};
}

namespace {

// mark checksum V...: the files as they are now stand for what was applied.
Status restampVersions(const RunRequest& request) {
  const std::vector<std::string>& words = request.words;
  if (words.size() < 3) return Error::statusLine(kUsage, kExitUsage);
  if (Status named = databaseNamed(request.database); !named) return named;
  // Checked before the lock is taken: with two files for one version it would be unclear whose
  // checksum to record.
  if (Status one = directoryHasOneFilePerVersion(request.files, request.database.row().syntax);
      !one)
    return one;
  Result<OpenedRun> run = openRun(request.database, DatabaseUse::Locked);
  if (!run) return std::move(run).error();
  return restampChecksums(request, *run->db,
                          std::vector<std::string>(words.begin() + 2, words.end()));
}

}  // namespace

Status markVersions(const RunRequest& request) {
  const MigrationFileSettings& files = request.files;
  const SqlSyntax syntax = request.database.row().syntax;
  const std::vector<std::string>& words = request.words;
  const bool applied = words.size() > 1 && words[1] == "applied";
  const bool pending = words.size() > 1 && words[1] == "pending";
  const bool checksum = words.size() > 1 && words[1] == "checksum";
  // Branches off before the checks below, which know only applied and pending; restampVersions
  // tests its own words.
  if (checksum) return restampVersions(request);
  std::string bound;
  const bool upTo = upToBound(words, bound);
  // A bound goes with applied alone and takes no further words. "mark applied -upTo 5" has 4 words
  // and "mark applied -upTo=5" has 3, so "mark applied -upTo 5 6" is refused with the usage text.
  if ((!applied && !pending) || words.size() < 3 || (upTo && pending) ||
      (upTo && words.size() > (words[2].find('=') == std::string::npos ? 4u : 3u))) {
    return Error::statusLine(kUsage, kExitUsage);
  }
  if (Status named = databaseNamed(request.database); !named) return named;

  // Every word is checked before the database is touched.
  VersionSet versions;
  std::map<std::string, std::string> checksums;  // of the files, for mark applied
  std::vector<std::string> withoutFile;          // mark pending: versions that may be recorded only
  if (upTo) {
    Result<VersionSet> listed = versionsUpTo(files, syntax, bound, checksums);
    if (!listed) return std::move(listed).error();
    versions = std::move(*listed);
  } else {
    // versionsUpTo finds duplicate versions itself while it reads the files; single words need the
    // check done here.
    if (Status one = directoryHasOneFilePerVersion(files, syntax); !one) return one;
    for (auto word = words.begin() + 2; word != words.end(); ++word) {
      // Any recorded text may be taken out, a version or not (a row another tool left).
      if (pending && !cleaned(*word).empty() && !checkMigrationFilesExists(files, {*word})) {
        // Set aside because only the database can tell whether this text is recorded, and it has
        // not been opened yet.
        withoutFile.push_back(cleaned(*word));
        continue;
      }
      Result<std::pair<std::string, std::string>> version =
          fileVersion(files, syntax, *word, versions);
      if (!version) return std::move(version).error();
      checksums[version->first] = version->second;
      // Being a set, it holds a version once even when the command names it twice or a squash has
      // already brought it in.
      versions.insert(version->first);
    }
  }

  Result<OpenedRun> run = openRun(request.database, DatabaseUse::Locked);
  if (!run) return std::move(run).error();
  MigInterface& db = *run->db;
  if (!withoutFile.empty()) {
    Result<const VersionSet*> recorded = db.RecordedVersions();
    if (!recorded) return std::move(recorded).error();
    for (const std::string& version : withoutFile) {
      if (!(*recorded)->contains(version)) {
        // One unknown version ends the command before recordVersions is called, so the valid ones
        // beside it are not taken out either.
        return unknownVersion(version, "neither recorded nor the version of a migration file");
      }
      versions.insert(version);
    }
  }
  Status done = recordVersions(request.database, db, versions,
                               applied ? Direction::Up : Direction::Down, checksums);
  // Runs only when the recording succeeded. If writing the schema file then fails, its error is
  // returned although the marks are already in the history.
  if (done) done = writeSchemaFile(request, db.Session());
  return done;
}

}  // namespace kelvoran
