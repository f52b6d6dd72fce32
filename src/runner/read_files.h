// Reading many migration files at once: each file is read and decoded on its own, so a few
// threads share the work and the system calls' waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/config.h"
#include "runner/migration_files.h"

namespace kelvoran {

// readCheckedFile of every path, in the order given, with the checksum of each usable file
// (left "" when libcrypto refuses it). Prints nothing: the caller reports each file's warnings
// and problems in that order, so the output is that of one file at a time.
std::vector<CheckedFile> readCheckedFiles(const Config& config,
                                          const std::vector<std::string>& paths,
                                          std::uint64_t maxBytes);

}  // namespace kelvoran
