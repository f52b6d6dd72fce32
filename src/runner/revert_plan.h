// Which migrations down reverts: exactly the newest recorded versions, each with its file, or
// none at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "migration/version.h"
#include "runner/migration_files.h"
#include "runner/run_request.h"

namespace kelvoran {

// The files of the `count` newest recorded versions, newest first, read from `descending` (the
// migration files, newest name first) only as far as needed. An error, before anything is
// reverted, when one of those versions has no file (reverting an older one instead would
// leave the newest in place), when two files have one of those versions, or when one has an
// empty down half and -allowEmptyDown is not given (reverting it would only drop its history
// row). `load` reads and checks one file.
template <class Load>
Result<std::vector<RunFile>> filesToRevert(const RunRequest& request,
                                           const std::vector<std::string>& descending,
                                           const VersionSet& recorded, std::uint32_t count,
                                           Load&& load);

// The error for a recorded version without a file.
Error versionWithoutFile(const std::string& version);
// The error for two files of one version.
Error duplicateVersion(const std::string& version, const std::string& first,
                       const std::string& second);
// The error for a migration whose down half is empty.
Error emptyDownHalf(const RunFile& file);

template <class Load>
Result<std::vector<RunFile>> filesToRevert(const RunRequest& request,
                                           const std::vector<std::string>& descending,
                                           const VersionSet& recorded, std::uint32_t count,
                                           Load&& load) {
  std::vector<std::string> targets;  // newest first
  for (auto it = recorded.rbegin(); it != recorded.rend() && targets.size() < count; ++it)
    targets.push_back(*it);
  std::vector<RunFile> files(targets.size());
  std::size_t found = 0;
  for (const std::string& path : descending) {
    if (found == targets.size()) break;
    Result<RunFile> file = load(path);
    if (!file) return std::move(file).error();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i] != file->id()) continue;
      if (!files[i].path.empty()) return duplicateVersion(targets[i], files[i].path, file->path);
      files[i] = std::move(*file);
      ++found;
      break;
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (files[i].path.empty()) return versionWithoutFile(targets[i]);
  }
  if (!request.options.allowEmptyDown) {
    const SqlSyntax syntax = request.database.row().syntax;
    for (const RunFile& file : files) {
      if (downLeavesChange(file.migration, syntax)) return emptyDownHalf(file);
    }
  }
  return files;
}

}  // namespace kelvoran
