// Reading many migration files at once: each file is read and decoded on its own, so a few
// threads share the work and the system calls' waits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/migration_files.h"

namespace kelvoran {

// work(i) for every i < count, on a few threads when there are enough files to share: each
// call must touch only what belongs to its i.
void forEachFileInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// readCheckedFile of every path, in the order given, with the checksum of each usable file
// (left "" when libcrypto refuses it). Prints nothing: the caller reports each file's warnings
// and problems in that order, so the output is that of one file at a time.
std::vector<CheckedFile> readCheckedFiles(const MigrationFileSettings& settings, SqlSyntax syntax,
                                          const std::vector<std::string>& paths);

// What readCheckedFiles finds of a file besides its document.
struct FileFindings {
  std::optional<FileProblem> problem;
  std::vector<std::string> unknownKeys;
  std::string checksum;
};

// readCheckedFiles with the documents apart from the rest, index for index: a caller that
// keeps the documents in the order read takes them as they are, without moving each.
struct ReadFiles {
  std::vector<RunFile> files;
  std::vector<FileFindings> findings;
};
// Without `withChecksums` each checksum stays "": for runs that only choose among the files.
ReadFiles readRunFiles(const MigrationFileSettings& settings, SqlSyntax syntax,
                       const std::vector<std::string>& paths, bool withChecksums = true);

}  // namespace kelvoran
