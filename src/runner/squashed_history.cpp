/*
 * Fits the recorded history to a directory where squashes stand in for older files. The
 * squashesAmong overloads reduce three kinds of file list to pointers at the squashes, and
 * historySeenBy uses those to hide the versions they replaced. The pointers refer to the caller's
 * files, which must outlive them.
 */
#include "runner/squashed_history.h"

#include "base/text.h"
#include "dialects/migration_statements.h"

namespace kelvoran {
namespace {

// `document` maps an element to its RunFile, or to null to leave it out.
template <class Files, class Document>
std::vector<const RunFile*> squashesIn(const Files& files, Document document) {
  std::vector<const RunFile*> squashes;
  for (const auto& file : files) {
    const RunFile* run = document(file);
    if (run != nullptr && !run->migration.Replaces.empty()) squashes.push_back(run);
  }
  return squashes;
}

}  // namespace

std::vector<const RunFile*> squashesAmong(const std::vector<RunFile>& files) {
  return squashesIn(files, [](const RunFile& file) { return &file; });
}

std::vector<const RunFile*> squashesAmong(const std::vector<CheckedFile>& files) {
  return squashesIn(files,
                    [](const CheckedFile& file) { return file.problem ? nullptr : &file.file; });
}

std::vector<const RunFile*> squashesAmong(const std::vector<const RunFile*>& files) {
  return squashesIn(files, [](const RunFile* file) { return file; });
}

Result<const VersionSet*> historySeenBy(const std::vector<const RunFile*>& squashes,
                                        const VersionSet& recorded, VersionSet& seen) {
  // With no squash nothing is copied and `seen` stays untouched; with one, even a pending one, the
  // result is `seen`.
  if (squashes.empty()) return &recorded;
  seen = recorded;
  for (const RunFile* squash : squashes) {
    const VersionSet versions = replacedVersions(squash->migration);
    std::vector<std::string> missing;
    for (const std::string& version : versions) {
      // Looked up in `recorded`, not `seen`, so what an earlier squash erased cannot make a later
      // one look partly applied.
      if (!recorded.contains(version)) missing.push_back(version);
    }
    if (missing.size() == versions.size()) continue;  // pending: none of them applied
    if (!missing.empty()) {
      return Error::statusLine(
          "the database applied " + std::to_string(versions.size() - missing.size()) + " of the " +
          std::to_string(versions.size()) + " versions that " + squash->path + " replaces, not " +
          joinText(missing) +
          ": the squash cannot go on from there. Apply those first with the files it replaced "
          "(moved to the folder squashed/" +
          squash->id() +
          " of the migration directory), then take the squash back. Nothing was changed.");
    }
    // With 1, 2 and 3 recorded and a squash 3 replacing them, 1 and 2 go and 3 stays.
    for (const std::string& version : versions) {
      if (version != squash->id()) seen.erase(version);
    }
  }
  return &seen;
}

std::string squashedFolder(const MigrationFileSettings& files, const std::string& version) {
  // The directory is joined as it stands, so it must end with its separator.
  return files.directory + "squashed/" + version;
}

}  // namespace kelvoran
