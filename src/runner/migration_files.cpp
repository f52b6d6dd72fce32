#include "runner/migration_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <functional>

#include "base/console.h"
#include "base/files.h"
#include "base/text.h"
#include "migration/version.h"
#include "migration/xml_codec.h"

namespace kelvoran {
namespace {

bool isDirectoryEntry(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
  // The file system did not say (or it is a link): ask about what the name leads to.
  struct stat info {};
  return ::fstatat(::dirfd(dir), entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

bool isExistingFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

std::string migrationFileSuffix(const Config& config) {
  return "." + config.MigrationOutputFormat + "." + config.MigrationFileExtension;
}

std::vector<std::string> migrationFiles(const Config& config, Direction direction) {
  std::vector<std::string> files;
  DIR* dir = ::opendir(config.MigrationDirectory.c_str());
  if (dir == nullptr) return files;

  const std::string suffix = migrationFileSuffix(config);
  const std::string& prefix = config.MigrationFilePrefix;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    if (isDirectoryEntry(dir, *entry)) continue;
    files.push_back(config.MigrationDirectory + std::string(name));
  }
  ::closedir(dir);

  if (direction == Direction::Down) {
    std::sort(files.begin(), files.end(), std::greater<>());
  } else {
    std::sort(files.begin(), files.end());
  }
  return files;
}

Result<std::vector<std::string>> checkMigrationFilesExists(
    const Config& config, const std::vector<std::string>& verFiles) {
  const std::string suffix = migrationFileSuffix(config);
  const std::string& prefix = config.MigrationFilePrefix;
  std::vector<std::string> files;
  for (const std::string& word : verFiles) {
    std::string name;
    name.reserve(word.size() + suffix.size() + prefix.size());
    for (char ch : word) {
      if (ch != ',' && ch != ' ') name.push_back(ch);
    }
    if (!name.ends_with(suffix)) name += suffix;
    if (!prefix.empty() && !name.starts_with(prefix)) name.insert(0, prefix);

    std::string inDirectory = config.MigrationDirectory + name;
    if (isExistingFile(inDirectory)) {
      files.push_back(std::move(inDirectory));
    } else if (isExistingFile(word)) {
      files.push_back(word);
    } else {
      return Error::statusLine("coudn't able to read file: " + inDirectory);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

LoadedMigration loadMigrationFile(const Config& config, const std::string& path) {
  LoadedMigration loaded;
  Result<std::string> read = readWholeFile(path);
  if (!read) {
    loaded.readError = read.error().message;
    return loaded;
  }
  const std::string& text = *read;
  loaded.decode = config.MigrationOutputFormat == "json"
                      ? decodeJson(text, loaded.migration, &loaded.unknownKeys)
                      : decodeXml(text, loaded.migration, &loaded.unknownKeys);
  return loaded;
}

CheckedFile checkMigrationFile(const Config& config, const std::string& path) {
  CheckedFile checked{{path, {}}, std::nullopt};
  LoadedMigration loaded = loadMigrationFile(config, path);
  using Kind = FileProblem::Kind;
  if (!loaded.readError.empty()) {
    checked.problem = {Kind::Unreadable, std::move(loaded.readError)};
  } else if (!loaded.decode.ok()) {
    checked.problem = {Kind::Undecodable, loaded.decode.error().message};
  } else if (!isValidVersion(loaded.migration.ID)) {
    // Quoted with escapes: the id comes from the file and must not reach the terminal raw.
    checked.problem = {Kind::InvalidId, "id " + quoteText(loaded.migration.ID) +
                                            " is not a version (1 to 15 digits, not zero)"};
  } else if (const std::string& noTransaction = loaded.migration.NoTransaction;
             !noTransaction.empty() && noTransaction != "true" && noTransaction != "false") {
    checked.problem = {Kind::InvalidNoTransaction, "noTransaction " + quoteText(noTransaction) +
                                                       " is neither \"true\" nor \"false\""};
  } else {
    checked.file.migration = std::move(loaded.migration);
  }
  return checked;
}

}  // namespace kelvoran
