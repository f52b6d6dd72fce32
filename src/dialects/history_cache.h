// The history a run reads once and then keeps in step with what it records: the recorded
// versions (and those recorded more than once) and the checksums stored beside them. A run
// reads it while it still reads its files, and never again.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "dialects/connection.h"
#include "dialects/direction.h"
#include "dialects/history_rows.h"
#include "migration/version.h"

namespace kelvoran {

// The side table of checksums as read from the database.
struct StoredChecksums {
  bool tableExists = true;  // false: the history predates it; up creates it with its first row
  // The checksums by version, and those of repeatable migrations by name ("R_<name>"): a
  // version is digits only, so the two never meet, and a reader looking up a version never
  // finds a name.
  std::map<std::string, std::string> byVersion;
  bool holdsNames() const {
    auto first = byVersion.lower_bound("R_");
    return first != byVersion.end() && first->first.starts_with("R_");
  }
};

class HistoryCache {
 public:
  // The tables as messages name them; `place` is put before them in the statements
  // (HistoryNames::place).
  HistoryCache(Connection& connection, std::string historyTable, std::string checksumTable,
               const std::string& place = {})
      : connection_(connection),
        historyTable_(std::move(historyTable)),
        checksumTable_(std::move(checksumTable)),
        place_(place) {}

  // Sends both reads now and keeps their answers, printing nothing: a failed history read is
  // reported by versions(), in the run's order of lines.
  void prefetch();
  // The recorded versions in version order, read on first need; on failure the logger lines
  // say which table, and how to make it when it is missing.
  Result<const VersionSet*> versions();
  // Read on first need. A failed read means the side table is absent (a history made before
  // checksums were kept): no portable error tells it from others, and those fail the history
  // read as well.
  Result<const StoredChecksums*> checksums();
  bool checksumsRead() const { return checksums_.has_value(); }
  // Whether the side table is there, as far as known: assumed so until read.
  bool checksumTableExists() const { return !checksums_ || checksums_->tableExists; }
  // Whether a repeatable's name is among the checksums read.
  bool checksumsHoldNames() const { return checksums_ && checksums_->holdsNames(); }
  // Whether `version` is among the versions read, without reading them.
  bool holds(const std::string& version) const { return recorded_ && recorded_->contains(version); }
  // Versions the history table holds more than once, with their number of rows; known once
  // versions() has read the table.
  const std::map<std::string, std::size_t>& recordedMoreThanOnce() const { return duplicates_; }

  // What the run recorded (Up, with `checksum` unless empty) or removed (Down), and so is now
  // in the database.
  void keep(const std::string& version, Direction direction, const std::string& checksum);
  // The checksum of `version` replaced in the side table, which exists now.
  void keepChecksum(const std::string& version, const std::string& checksum);
  // Both tables were just made, empty.
  void keepCreated();
  // What was kept since a transaction began is not in the database: read it again.
  void forget();

 private:
  void keepVersions(HistoryRows rows);

  Connection& connection_;
  const std::string historyTable_;
  const std::string checksumTable_;
  const std::string place_;
  std::optional<VersionSet> recorded_;
  std::optional<StoredChecksums> checksums_;
  std::optional<DbResult> failedPrefetch_;  // reported by versions() in its place
  std::map<std::string, std::size_t> duplicates_;
};

}  // namespace kelvoran
