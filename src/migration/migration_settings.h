// What the migration floor is told by the settings, already parsed and checked: where the
// migration files are and how they are named, and how `add` writes a new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvoran {

enum class DocumentFormat { Json, Xml };

// "json" or "xml": the word in file names and of the encoders.
std::string_view formatWord(DocumentFormat format);

inline constexpr std::uint64_t kDefaultMaxFileSize = 64ull << 20;

struct MigrationFileSettings {
  std::string directory = "./";  // ends in "/"
  std::string prefix;
  std::string extension = "klvrn";
  DocumentFormat format = DocumentFormat::Json;
  std::uint64_t maxFileSize = kDefaultMaxFileSize;  // the largest file read, in bytes

  // "." + format + "." + extension, e.g. ".json.klvrn".
  std::string suffix() const;
  // directory + prefix + id + suffix.
  std::string fileName(std::string_view id) const;
};

// Around generated index names; only letters, digits, "_" and "$".
struct IndexAffixes {
  std::string prefix = "idx";
  std::string suffix;
};

struct AuthoringSettings {
  bool storeDirectSql = false;  // keep the statement instead of the operation record
  std::string autoAddColumns;   // column words put first in every created table
  IndexAffixes indexAffixes;
};

}  // namespace kelvoran
