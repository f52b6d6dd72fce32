// The tools that keep each half in a file of its own: golang-migrate
// ("1_init.up.sql" / "1_init.down.sql") and Flyway ("V1.1__init.sql", its undo "U1.1__init.sql").
#include <algorithm>
#include <map>

#include "base/files.h"
#include "base/text.h"
#include "migration/source_migrations.h"
#include "migration/version.h"

namespace kelvoran {
namespace {

// The callers below return this error at once, so one file name that cannot be explained stops the
// whole import instead of being passed over.
Error unexplained(const std::string& directory, const std::string& name, const std::string& why) {
  return Error::statusLine(quoteText(joinPath(directory, name)) + " cannot be imported: " + why);
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file names found for one version or repeatable, relative to the directory. An empty string
// means no such file was seen, which the duplicate checks and the missing-up-file checks rely on.
// Only readFlyway fills confFile.
struct Halves {
  std::string upFile, downFile, confFile;
};

// Flyway's version as its history writes it: "1.1" for V1_1 and V1.1; "" when it is no version.
std::string flywayVersion(std::string_view text) {
  // Each number must stand between separators: a leading one is refused here, a doubled one in the
  // loop and a trailing one at the return, so "1..2" and "1_" both give "".
  if (text.empty() || text.front() == '.' || text.front() == '_') return {};
  std::string version;
  for (char c : text) {
    if (c == '_' || c == '.') {
      if (version.empty() || version.back() == '.') return {};
      version += '.';
    } else if (c >= '0' && c <= '9') {
      version += c;
    } else {
      return {};
    }
  }
  return version.back() == '.' ? std::string() : version;
}

// The kelvoran name of Flyway's repeatable script R__<description>.sql: "R_<description>",
// each byte a name cannot hold (a space, a dot) as "_"; "" when it is not so named.
std::string repeatableNameOf(std::string_view script) {
  // The 7 is "R__" (3) plus ".sql" (4), so a script with an empty description is refused and the
  // subtraction below cannot wrap. "R__my view.sql" has 14 bytes, which leaves the 7 of "my view"
  // and gives "R_my_view".
  if (!script.starts_with("R__") || !script.ends_with(".sql") || script.size() <= 7) return {};
  std::string name = "R_";
  for (char c : script.substr(3, script.size() - 7)) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += kept ? c : '_';
  }
  // The loop writes only bytes a name may hold, so what can still fail here is the length: more
  // than 255 bytes with the "R_".
  return isRepeatableName(name) ? name : std::string();
}

// The migration of one version: its up file, and its down file when it has one.
Result<SourceMigration> readHalves(const std::string& directory, const std::string& version,
                                   const Halves& halves) {
  // The caller must have checked that upFile is set. It also fills in what depends on the tool:
  // number, repeatable and noTransaction.
  SourceMigration migration;
  migration.sourceVersion = version;
  migration.files = {halves.upFile};
  Result<std::string> up = readWholeFile(joinPath(directory, halves.upFile));
  if (!up) return std::move(up).error();
  migration.up = std::move(*up);
  if (!halves.downFile.empty()) {
    migration.files.push_back(halves.downFile);
    Result<std::string> down = readWholeFile(joinPath(directory, halves.downFile));
    if (!down) return std::move(down).error();
    migration.down = std::move(*down);
  }
  return migration;
}

}  // namespace

Result<std::vector<SourceMigration>> readGolangMigrate(const std::string& directory) {
  Result<std::vector<std::string>> names = sourceFileNames(directory);
  if (!names) return std::move(names).error();
  // The map is ordered by numberLess, so the second loop hands out the migrations in that order,
  // whatever order the names were listed in.
  auto byNumber = [](const std::string& a, const std::string& b) { return numberLess(a, b); };
  std::map<std::string, Halves, decltype(byNumber)> byVersion(byNumber);
  for (const std::string& name : *names) {
    // VERSION_TITLE.up.EXT or VERSION_TITLE.down.EXT
    const std::size_t underscore = name.find('_');
    const std::string_view number = std::string_view(name).substr(0, underscore);
    const std::size_t up = name.rfind(".up."), down = name.rfind(".down.");
    // When a title holds both marks the later one decides: "1_a.up.down.sql" is a down file. With
    // neither mark both positions are npos, so mark is npos too and the name is refused below.
    const bool isUp = up != std::string::npos && (down == std::string::npos || up > down);
    const std::size_t mark = isUp ? up : down;
    // The first dot after the mark's own must also be the last dot of the name, so the extension
    // is a single part: "1_a.up.sql" passes, while "1_a.up.sql.bak" and "1_a.up." do not.
    if (underscore == std::string::npos || !allDigits(number) || mark == std::string::npos ||
        mark < underscore || name.find('.', mark + 1) != name.rfind('.') || name.ends_with(".")) {
      return unexplained(directory, name,
                         "golang-migrate files are named VERSION_TITLE.up.sql and "
                         "VERSION_TITLE.down.sql");
    }
    // A down file creates the entry as well, so one without its up file leaves upFile empty and is
    // reported by the loop below.
    Halves& halves = byVersion[withoutLeadingZeros(number)];
    std::string& slot = isUp ? halves.upFile : halves.downFile;
    if (!slot.empty()) {
      return unexplained(directory, name, "it has the version and direction of " + quoteText(slot));
    }
    slot = name;
  }
  std::vector<SourceMigration> migrations;
  for (const auto& [version, halves] : byVersion) {
    if (halves.upFile.empty()) {
      return unexplained(directory, halves.downFile, "it has no up file of its version");
    }
    Result<SourceMigration> migration = readHalves(directory, version, halves);
    if (!migration) return std::move(migration).error();
    migration->number = version;
    migrations.push_back(std::move(*migration));
  }
  return migrations;
}

// Names are first sorted into two maps, one by version and one by repeatable name, and only then
// are the files read. A misnamed or duplicate file is therefore reported before any SQL is loaded.
Result<std::vector<SourceMigration>> readFlyway(const std::string& directory) {
  Result<std::vector<std::string>> names = sourceFileNames(directory);
  if (!names) return std::move(names).error();
  auto dottedLess = [](const std::string& a, const std::string& b) {
    return compareDottedVersions(a, b) < 0;
  };
  // Versions that compare equal under dottedLess share one entry, and its key keeps the spelling
  // that came first.
  std::map<std::string, Halves, decltype(dottedLess)> byVersion(dottedLess);
  std::map<std::string, Halves> repeatables;  // by kelvoran name
  for (const std::string& name : *names) {
    std::string_view script = name;
    const bool conf = script.ends_with(".sql.conf");
    // Without the 5 bytes of ".conf" a settings file goes through the same name checks as its
    // script, and so lands in the same entry.
    if (conf) script.remove_suffix(5);
    const std::size_t separator = script.find("__");
    // Repeatables have no version, so they must be taken out before the version check, which would
    // refuse them.
    if (name.starts_with("R__")) {
      const std::string kelvoranName = repeatableNameOf(script);
      if (kelvoranName.empty()) {
        return unexplained(directory, name,
                           "Flyway repeatable migrations are named R__<description>.sql");
      }
      Halves& halves = repeatables[kelvoranName];
      std::string& slot = conf ? halves.confFile : halves.upFile;
      // Different scripts can end up with one name: "R__a b.sql" and "R__a.b.sql" both become
      // R_a_b. Refusing the second keeps it from silently replacing the first.
      if (!slot.empty()) {
        return unexplained(directory, name,
                           "it is the repeatable " + kelvoranName + " as " + quoteText(slot) +
                               " is (kelvoran names keep letters, digits, \"_\" and \"-\")");
      }
      slot = name;
      continue;
    }
    const char kind = name.empty() ? '\0' : name.front();
    // For "V1_1__init.sql" the separator is at 4, so the 3 bytes after "V" are read: "1_1", which
    // becomes "1.1". With the separator at 0 the length wraps round and the text starts with "_",
    // which flywayVersion refuses.
    const std::string version =
        separator == std::string_view::npos ? "" : flywayVersion(script.substr(1, separator - 1));
    // The last test refuses an empty description: in "V1__.sql" the separator is at 2 and the size
    // is 8, so 4 >= 4. It must follow the ".sql" test, which ensures that the size is at least 4.
    if ((kind != 'V' && kind != 'U') || version.empty() || !script.ends_with(".sql") ||
        separator + 2 >= script.size() - 4) {
      return unexplained(directory, name,
                         "Flyway migrations are named V<version>__<description>.sql and their "
                         "undo files U<version>__<description>.sql (callbacks and other files "
                         "have no place in kelvoran)");
    }
    Halves& halves = byVersion[version];
    std::string& slot = conf ? halves.confFile : (kind == 'V' ? halves.upFile : halves.downFile);
    if (conf && kind != 'V') {
      return unexplained(directory, name, "kelvoran reads the settings of V and R files only");
    }
    if (!slot.empty()) {
      return unexplained(directory, name, "it has the version of " + quoteText(slot));
    }
    slot = name;
  }
  std::vector<SourceMigration> migrations;
  // Flyway applies its repeatables after the versioned migrations.
  std::vector<std::pair<std::string, const Halves*>> all;
  // The list points into the two maps, so they must stay unchanged until the loop below is done.
  for (const auto& [version, halves] : byVersion) all.emplace_back(version, &halves);
  const std::size_t versioned = all.size();
  for (const auto& [kelvoranName, halves] : repeatables) all.emplace_back(kelvoranName, &halves);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& version = all[i].first;
    const Halves& halves = *all[i].second;
    const bool repeatable = i >= versioned;
    if (halves.upFile.empty()) {
      // An entry exists only because a file was put in it, so without an up file at least one of
      // these two names is set.
      const std::string& orphan = halves.downFile.empty() ? halves.confFile : halves.downFile;
      return unexplained(
          directory, orphan,
          repeatable ? "there is no R__ file of its name" : "there is no V file of its version");
    }
    Result<SourceMigration> read = readHalves(directory, version, halves);
    if (!read) return std::move(read).error();
    SourceMigration& migration = *read;
    if (repeatable) {
      // Flyway's own name for it, as the mapping shows it: the script without ".sql".
      migration.sourceVersion = halves.upFile.substr(0, halves.upFile.size() - 4);
      migration.repeatable = version;
    } else if (allDigits(version)) {
      migration.number = version;
    }
    if (!halves.confFile.empty()) {
      migration.files.push_back(halves.confFile);
      Result<std::string> conf = readWholeFile(joinPath(directory, halves.confFile));
      if (!conf) return std::move(conf).error();
      std::size_t at = 0;
      while (at < conf->size()) {
        std::size_t end = conf->find('\n', at);
        if (end == std::string::npos) end = conf->size();
        std::string line = conf->substr(at, end - at);
        at = end + 1;
        // Dropping the white space inside the line too lets "executeInTransaction = false" match
        // the spelling compared below.
        std::erase_if(line, isAsciiSpace);
        if (line.empty() || line.starts_with('#')) continue;
        if (line == "executeInTransaction=false") {
          migration.noTransaction = true;
        } else if (line != "executeInTransaction=true") {
          return unexplained(directory, halves.confFile,
                             "the setting " + quoteText(line) +
                                 " is not one kelvoran can carry (it knows executeInTransaction)");
        }
      }
    }
    migrations.push_back(std::move(migration));
  }
  return migrations;
}

}  // namespace kelvoran
