/*
 * Holds two halves, versions and checksums, each empty until its first read and answering without
 * the database from then on. prefetch() fills both early and sets a failed history answer aside
 * for versions(). The keep calls carry the run's own writes into them, and forget() empties both,
 * so the next use reads again.
 */
#include "dialects/history_cache.h"

namespace kelvoran {

void HistoryCache::prefetch() {
  if (!recorded_) {
    DbResult result = connection_.query(historyQuery(place_ + historyTable_));
    if (result.ok) {
      // historyRows() fails only for an answer that is not ok, so the dereference holds after the
      // check above.
      keepVersions(std::move(*historyRows(result, historyTable_)));
    } else {
      failedPrefetch_ = std::move(result);
    }
  }
  (void)checksums();
}

Result<const VersionSet*> HistoryCache::versions() {
  if (!recorded_) {
    DbResult answer;
    if (failedPrefetch_) {
      // The kept failure is used up here: a further call sends the query again.
      answer = std::move(*failedPrefetch_);
      failedPrefetch_.reset();
    } else {
      answer = connection_.query(historyQuery(place_ + historyTable_));
    }
    Result<HistoryRows> rows = historyRows(answer, historyTable_);
    if (!rows) return std::move(rows).error();
    keepVersions(std::move(*rows));
  }
  return &*recorded_;
}

void HistoryCache::keepVersions(HistoryRows rows) {
  recorded_ = std::move(rows.versions);
  duplicates_ = std::move(rows.repeated);
}

Result<const StoredChecksums*> HistoryCache::checksums() {
  if (!checksums_) {
    DbResult result = connection_.query("SELECT version, checksum FROM " + place_ + checksumTable_);
    StoredChecksums stored;
    stored.tableExists = result.ok;
    for (const Row& row : result.rows) {
      if (row.size() >= 2 && !row[0].empty()) stored.byVersion[row[0]] = row[1];
    }
    checksums_ = std::move(stored);
  }
  return &*checksums_;
}

void HistoryCache::keep(const std::string& version, Direction direction,
                        const std::string& checksum) {
  if (direction == Direction::Up) {
    // A half not read yet stays that way: its later read asks the database, while a set holding
    // just this version would pass for the whole history.
    if (recorded_ && isValidVersion(version)) recorded_->insert(version);
    if (checksums_ && !checksum.empty()) keepChecksum(version, checksum);
  } else {
    if (recorded_) recorded_->erase(version);
    if (checksums_) checksums_->byVersion.erase(version);
  }
}

void HistoryCache::keepChecksum(const std::string& version, const std::string& checksum) {
  if (!checksums_) return;
  checksums_->tableExists = true;
  checksums_->byVersion[version] = checksum;
}

void HistoryCache::keepCreated() {
  recorded_.emplace();
  checksums_.emplace();
  duplicates_.clear();
}

void HistoryCache::forget() {
  recorded_.reset();
  checksums_.reset();
  failedPrefetch_.reset();
}

}  // namespace kelvoran
