#include "support/migration_file.h"

namespace kelvoran::test {

std::string jsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void writeSqlMigration(const TempDir& dir, const std::string& version, const std::string& up,
                       const std::string& down, const std::string& keys) {
  dir.write(version + ".json.klvrn", R"({"id": ")" + version + R"(", )" + keys +
                                         R"("up": {"sql": ")" + jsonText(up) +
                                         R"("}, "down": {"sql": ")" + jsonText(down) + R"("}})");
}

}  // namespace kelvoran::test
