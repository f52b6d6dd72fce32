// sqitch: the order is sqitch.plan's, each change's halves are deploy/<change>.sql and
// revert/<change>.sql. A change reworked later in the plan keeps its earlier scripts under the
// name of the first tag after it: deploy/<change>@<tag>.sql.
#include <map>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "migration/source_migrations.h"

namespace kelvoran {
namespace {

// The result is a view into `text`, which must outlive it. Dropping "\r" lets a plan with CRLF
// line ends read like any other.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// An empty scriptName means that no tag has named the change yet. The line is kept so that later
// errors can point into the plan.
struct PlannedChange {
  std::string name;
  std::string scriptName;  // name, or name@tag for an instance reworked later
  std::size_t line = 0;
};

Error planError(const std::string& plan, std::size_t line, const std::string& why) {
  return Error::statusLine(quoteText(plan) + " line " + std::to_string(line) +
                           " cannot be imported: " + why);
}

}  // namespace

// Gives "" both when the plan cannot be read and when no line starts with "%project=", so a caller
// cannot tell the two apart. The name is copied out because the view ends with the plan's text.
std::string sqitchProject(const std::string& directory) {
  Result<std::string> plan = readWholeFile(joinPath(directory, "sqitch.plan"));
  if (!plan) return {};
  std::size_t at = 0;
  while (at < plan->size()) {
    std::size_t end = plan->find('\n', at);
    if (end == std::string::npos) end = plan->size();
    const std::string_view line = trimmed(std::string_view(*plan).substr(at, end - at));
    at = end + 1;
    if (line.starts_with("%project=")) return std::string(trimmed(line.substr(9)));
  }
  return {};
}

// Works in three steps: the plan gives the changes and their script names, the folders give the
// files present, and then each change takes its files out of those sets. Whatever is left over at
// the end is an error.
Result<std::vector<SourceMigration>> readSqitch(const std::string& directory,
                                                std::vector<std::string>& notes) {
  const std::string planPath = joinPath(directory, "sqitch.plan");
  std::string reason;
  Result<std::string> plan = readWholeFile(planPath, &reason);
  if (!plan) {
    return Error::statusLine("cannot read the sqitch plan " + quoteText(planPath) + ": " + reason);
  }
  std::vector<PlannedChange> changes;
  std::map<std::string, std::vector<std::size_t>> instances;  // name -> indexes in changes
  std::size_t lineNumber = 0, at = 0;
  while (at < plan->size()) {
    std::size_t end = plan->find('\n', at);
    if (end == std::string::npos) end = plan->size();
    const std::string_view line = trimmed(std::string_view(*plan).substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == '#' || line.front() == '%') continue;
    // Only the first word matters here; whatever follows it on the line, such as dependencies or a
    // note, is not carried over.
    std::string_view name = line.substr(0, line.find_first_of(" \t"));
    if (name.front() == '@') {
      // A tag names the scripts of every change reworked after it, up to the previous tag.
      const std::string tag(name.substr(1));
      // The test for an empty scriptName makes the first tag after a change win. For the plan a,
      // @v1, b, a, @v2 the first "a" becomes a@v1, while "b" and the second "a" become b@v2 and
      // a@v2 until the loop after the plan gives them back their plain names.
      for (auto& [change, indexes] : instances) {
        for (std::size_t index : indexes) {
          if (changes[index].scriptName.empty()) changes[index].scriptName = change + "@" + tag;
        }
      }
      continue;
    }
    if (name.front() == '-') {
      return planError(planPath, lineNumber,
                       "it reverts a change inside the plan, which kelvoran cannot replay");
    }
    if (name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return planError(planPath, lineNumber, "a change without a name");
    // The index is that of the element added on the next line, so these two must stay in this
    // order. Indexes remain valid when the vector grows, which pointers would not.
    instances[std::string(name)].push_back(changes.size());
    changes.push_back({std::string(name), "", lineNumber});
  }
  // The last instance of each change has the plain name; the earlier ones kept name@tag above.
  for (auto& [name, indexes] : instances) {
    changes[indexes.back()].scriptName = name;
    for (std::size_t i = 0; i + 1 < indexes.size(); ++i) {
      if (changes[indexes[i]].scriptName.empty()) {
        return planError(planPath, changes[indexes[i + 1]].line,
                         "change " + quoteText(name) + " is reworked without a tag before it");
      }
    }
  }

  // Every file there must be one the plan explains.
  std::map<std::string, std::set<std::string>> filesIn;  // folder -> names
  static constexpr std::string_view kFolders[] = {"deploy", "revert", "verify"};
  Result<std::vector<std::string>> top = sourceFileNames(directory, kFolders);
  if (!top) return std::move(top).error();
  for (const std::string& name : *top) {
    if (name != "sqitch.plan" && name != "sqitch.conf") {
      return Error::statusLine(quoteText(joinPath(directory, name)) +
                               " cannot be imported: sqitch keeps sqitch.plan, sqitch.conf and "
                               "the folders deploy/, revert/ and verify/ here");
    }
  }
  for (std::string_view folder : kFolders) {
    const std::string path = joinPath(directory, folder);
    // A missing folder counts as an empty one: it is no error by itself, but a change that needs a
    // deploy script from it fails below.
    if (!pathExists(path)) continue;
    Result<std::vector<std::string>> names = sourceFileNames(path);
    if (!names) return std::move(names).error();
    filesIn[std::string(folder)].insert(names->begin(), names->end());
  }
  std::vector<SourceMigration> migrations;
  for (const PlannedChange& change : changes) {
    const std::string script = change.scriptName + ".sql";
    SourceMigration migration;
    migration.sourceVersion = change.scriptName;
    // erase both tests that the script is there and marks it as used, which the check for leftover
    // files after this loop depends on.
    if (!filesIn["deploy"].erase(script)) {
      return planError(planPath, change.line,
                       "change " + quoteText(change.scriptName) + " has no deploy script " +
                           quoteText(joinPath(joinPath(directory, "deploy"), script)));
    }
    migration.files = {"deploy/" + script};
    Result<std::string> up = readWholeFile(joinPath(joinPath(directory, "deploy"), script));
    if (!up) return std::move(up).error();
    migration.up = std::move(*up);
    // A revert script is optional; without one only the deploy file is listed and down is left as
    // it was built.
    if (filesIn["revert"].erase(script)) {
      migration.files.push_back("revert/" + script);
      Result<std::string> down = readWholeFile(joinPath(joinPath(directory, "revert"), script));
      if (!down) return std::move(down).error();
      migration.down = std::move(*down);
    }
    // Verify scripts are not imported: they are neither read nor listed in the migration's files,
    // only named in `notes` for the caller.
    if (filesIn["verify"].erase(script)) {
      notes.push_back("verify/" + script);
    }
    migrations.push_back(std::move(migration));
  }
  // Only files that no change took remain, such as deploy/old.sql when the plan has no "old". Map
  // and set are both sorted, so the same leftovers always give the same error.
  for (const auto& [folder, names] : filesIn) {
    if (!names.empty()) {
      return Error::statusLine(quoteText(joinPath(joinPath(directory, folder), *names.begin())) +
                               " cannot be imported: no change of sqitch.plan has it");
    }
  }
  return migrations;
}

}  // namespace kelvoran
