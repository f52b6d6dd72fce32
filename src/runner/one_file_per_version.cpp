/*
 * Sorts the files by version and then by path, so two files of one version end up side by side and
 * one pass over neighbours finds them; the other overloads only gather the files to compare.
 */
#include "runner/one_file_per_version.h"

#include <algorithm>

#include "migration/version.h"
#include "runner/revert_plan.h"

namespace kelvoran {

Status oneFilePerVersion(std::vector<const RunFile*> files) {
  std::sort(files.begin(), files.end(), [](const RunFile* a, const RunFile* b) {
    if (a->id() != b->id()) return versionLess(a->id(), b->id());
    return a->path < b->path;
  });
  // Starts at 1 so that files[i - 1] exists; an empty list or a single file passes.
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i]->id() == files[i - 1]->id())
      return duplicateVersion(files[i]->id(), files[i - 1]->path, files[i]->path);
  }
  return {};
}

Status oneFilePerVersion(const ReadFiles& read) {
  std::vector<const RunFile*> usable;
  usable.reserve(read.files.size());
  for (std::size_t i = 0; i < read.files.size(); ++i) {
    // Files and findings match by index, and the pointers lead into read.files.
    if (!read.findings[i].problem) usable.push_back(&read.files[i]);
  }
  return oneFilePerVersion(std::move(usable));
}

Status directoryHasOneFilePerVersion(const MigrationFileSettings& files, SqlSyntax syntax) {
  Result<std::vector<std::string>> paths = migrationFiles(files, Direction::Up);
  if (!paths) return std::move(paths).error();
  return oneFilePerVersion(readRunFiles(files, syntax, *paths, false));
}

}  // namespace kelvoran
