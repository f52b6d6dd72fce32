// The one serializer of migration documents and of the configuration file.
#pragma once

#include <string>

#include "base/result.h"
#include "migration/migration.h"
#include "migration/text_record.h"

namespace kelvoran {

// Encodes the record as "json" or "xml" (exact words) and writes it atomically: a temporary
// file in the same directory, then a rename. The error, shown as an ERROR status line, names the
// file and the reason. A migration file never replaces an existing file of the same name ("File
// exists"); the configuration file is replaced.
// A text that is not UTF-8, or in XML a character XML 1.0 cannot carry, is refused instead of
// being stored as U+FFFD.
Status writeToFile(const std::string& fileName, const Migration& record, const std::string& format);
// The same, with a taken name no error: false, and nothing written.
Result<bool> writeNewMigrationFile(const std::string& fileName, const Migration& record,
                                   const std::string& format);
// The bytes writeToFile would write for the record, or its refusal.
Result<std::string> encodedMigration(const std::string& fileName, const Migration& record,
                                     const std::string& format);
Status writeToFile(const std::string& fileName, const TextRecord& record,
                   const std::string& format);

}  // namespace kelvoran
