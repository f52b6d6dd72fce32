/*
 * Words the refusals that filesToRevert, a template in the header, returns before anything is
 * reverted.
 */
#include "runner/revert_plan.h"

namespace kelvoran {

Error versionWithoutFile(const std::string& version) {
  return Error::statusLine(
      "cannot revert " + version + ", the newest applied version to revert: no migration file " +
      "has that version (removed, or on another branch?). Nothing was reverted. Restore its " +
      "file, or take it out of the history without reverting it: kelvoran mark pending " + version);
}

// `first` is the path met earlier in the walk from the newest name down.
Error duplicateVersion(const std::string& version, const std::string& first,
                       const std::string& second) {
  return Error::statusLine("two migration files have version " + version + ": " + first + " and " +
                           second + ". A version names one migration; nothing was run.");
}

// Comes last of the three checks: by then each target has its file, so a missing file is reported
// ahead of this.
Error emptyDownHalf(const RunFile& file) {
  return Error::statusLine(
      "cannot revert " + file.path + ": the migration has no down half and cannot be reverted " +
      "(only its history row would go, its schema change would stay). Nothing was reverted; " +
      "-allowEmptyDown reverts it anyway.");
}

}  // namespace kelvoran
