#include "runner/migration_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "base/console.h"
#include "base/files.h"
#include "base/nearest_names.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "migration/document_checks.h"
#include "migration/version.h"
#include "migration/xml_codec.h"

namespace kelvoran {
namespace {

// What a name leads to, in words, when it is not a regular file.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// "" when the entry leads to a regular file, else what it is instead. Only links and file
// systems that do not say cost a stat.
std::string notRegularReason(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG) return {};
  struct stat info {};
  if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0) {
    return errno == ENOENT ? "a symbolic link that leads nowhere" : std::strerror(errno);
  }
  if (S_ISREG(info.st_mode)) return {};
  return kindOf(info.st_mode);
}

bool isExistingFile(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string systemError(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// The version part of a file name: what stands between the prefix and the format suffix.
std::string_view versionOfName(std::string_view path, std::size_t directory, std::size_t prefix,
                               std::size_t suffix) {
  std::string_view name = path.substr(directory);
  if (name.size() < prefix + suffix) return name;
  return name.substr(prefix, name.size() - prefix - suffix);
}

// What versionLess looks at, worked out once per name rather than in every comparison.
struct VersionKey {
  std::string_view version;
  std::string_view digits;  // of a number: without its leading zeros
  bool number = false;
  std::string* name = nullptr;
};

bool keyLess(const VersionKey& a, const VersionKey& b) {
  if (a.number != b.number) return a.number;
  if (!a.number) return a.version < b.version;
  if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
  if (a.digits != b.digits) return a.digits < b.digits;
  return a.version.size() < b.version.size();
}

void sortByVersion(std::vector<std::string>& files, const MigrationFileSettings& settings,
                   bool descending) {
  const std::size_t directory = settings.directory.size();
  const std::size_t prefix = settings.prefix.size();
  const std::size_t suffix = settings.suffix().size();
  std::vector<VersionKey> keys;
  keys.reserve(files.size());
  for (std::string& file : files) {
    VersionKey& key = keys.emplace_back();
    key.version = versionOfName(file, directory, prefix, suffix);
    key.number = isAllDigits(key.version);
    if (key.number)
      key.digits =
          key.version.substr(std::min(key.version.find_first_not_of('0'), key.version.size()));
    key.name = &file;
  }
  // As versionLess orders the versions (distinct texts never tie); names of one version in
  // different spellings keep byte order among themselves.
  const auto less = [](const VersionKey& a, const VersionKey& b) {
    if (a.version != b.version) return keyLess(a, b);
    return *a.name < *b.name;
  };
  if (descending) {
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) { return less(b, a); });
  } else {
    std::sort(keys.begin(), keys.end(), less);
  }
  std::vector<std::string> sorted;
  sorted.reserve(files.size());
  for (const VersionKey& key : keys) sorted.push_back(std::move(*key.name));
  files = std::move(sorted);
}

// Whether a key names a field of a half ("sql", "createTable", ...).
bool isHalfField(std::string_view key) {
  static const UpDown kHalf;
  bool found = false;
  UpDown::fields(kHalf, [&](std::string_view name, const auto&) { found = found || name == key; });
  return found;
}

// The unknown keys that may have been meant as the up half's content: keys inside it, and
// top-level keys nearest to "up" or to a field of a half ("upp", "sql" outside the half).
std::vector<std::string> keysMeantForUp(const std::vector<std::string>& unknownKeys) {
  std::vector<std::string> meant;
  for (const std::string& path : unknownKeys) {
    const std::string_view first = std::string_view(path).substr(0, path.find_first_of(".["));
    bool forUp = first.size() < path.size() && equalsIgnoringAsciiCase(first, "up");
    if (first.size() == path.size()) {
      const std::vector<std::string> nearest = nearestNames(path, migrationFieldNames(), 1);
      forUp = !nearest.empty() && (nearest.front() == "up" || isHalfField(nearest.front()));
    }
    if (forUp) meant.push_back(path);
  }
  return meant;
}

// An up half left empty only because its keys were misspelt would record the version and run
// nothing: a success that is none.
std::string upOfUnknownKeysOnly(SqlSyntax syntax, const LoadedMigration& loaded) {
  if (loaded.unknownKeys.empty() || !isEmptyHalf(loaded.migration.Up, syntax)) {
    return {};
  }
  const std::vector<std::string> meant = keysMeantForUp(loaded.unknownKeys);
  if (meant.empty()) return {};
  std::string named;
  for (const std::string& path : meant) {
    named.append(named.empty() ? "" : ", ").append(quoteText(path));
    const std::string_view key = lastKey(path);
    const std::vector<std::string> nearest = nearestNames(key, migrationFieldNames(), 1);
    if (nearest.empty()) continue;
    named += equalsIgnoringAsciiCase(nearest.front(), key)
                 ? " (a key of \"up\", not of the document)"
                 : " (nearest: " + quoteText(nearest.front()) + ")";
  }
  return "the up half is empty and the keys meant for it name no field: " + named +
         "; up would record the version and run nothing";
}

// Of a squash: every replaced file names a version and a checksum, oldest first, and the newest
// has the squash's own version; "" when the list is sound or empty. A list that is not would
// let a database hide versions it never applied.
std::string replacesProblem(const Migration& migration) {
  const std::vector<ReplacedFile>& replaced = migration.Replaces;
  if (replaced.empty()) return {};
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    const ReplacedFile& file = replaced[i];
    if (!isValidVersion(file.Version)) {
      return "replaces " + quoteText(file.Version) + ", which is not a version";
    }
    if (file.Checksum.size() != 64 ||
        file.Checksum.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return "replaces " + file.Version + " with checksum " + quoteText(file.Checksum) +
             ", which is not 64 hex digits";
    }
    if (i > 0 && versionLess(file.Version, replaced[i - 1].Version)) {
      return "replaces " + file.Version + " after " + replaced[i - 1].Version +
             ": the list goes oldest first";
    }
  }
  if (replaced.back().Version != migration.ID) {
    return "replaces up to " + replaced.back().Version + ", not its own version " + migration.ID;
  }
  return {};
}

}  // namespace

std::string repeatableProblem(const MigrationFileSettings& settings, SqlSyntax syntax,
                              const std::string& path, Migration& migration) {
  const std::string& repeatable = migration.Repeatable;
  if (!repeatable.empty() && repeatable != "true" && repeatable != "false")
    return "repeatable " + quoteText(repeatable) + " is neither \"true\" nor \"false\"";
  if (repeatable != "true") {
    if (!migration.After.empty())
      return "\"after\" orders repeatable migrations; this one has no \"repeatable\": \"true\"";
    return {};
  }
  if (!migration.ID.empty())
    return "a repeatable migration has no id (its file name names it: R_<name>), yet it has id " +
           quoteText(migration.ID);
  std::string name = repeatableName(settings, path);
  if (name.empty())
    return "a repeatable migration's file is named " + settings.prefix + "R_<name>" +
           settings.suffix() + ", the name of letters, digits, \"_\" and \"-\"";
  for (const std::string& after : migration.After) {
    if (!isRepeatableName(after))
      return "\"after\" names " + quoteText(after) + ", which is no repeatable's name (R_<name>)";
  }
  if (!isEmptyHalf(migration.Down, syntax))
    return "a repeatable migration has no down half: down never reverts one (its up half "
           "defines the object again each time)";
  migration.ID = std::move(name);
  return {};
}

std::vector<const RunFile*> pointersTo(const std::vector<RunFile>& files) {
  std::vector<const RunFile*> pointers;
  pointers.reserve(files.size());
  for (const RunFile& file : files) pointers.push_back(&file);
  return pointers;
}

std::string repeatableName(const MigrationFileSettings& settings, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string suffix = settings.suffix();
  if (!name.starts_with(settings.prefix) || !name.ends_with(suffix) ||
      name.size() < settings.prefix.size() + suffix.size())
    return {};
  name = name.substr(settings.prefix.size(), name.size() - settings.prefix.size() - suffix.size());
  return isRepeatableName(name) ? std::string(name) : std::string();
}

Result<std::vector<std::string>> migrationFiles(const MigrationFileSettings& settings,
                                                Direction direction) {
  std::vector<std::string> files;
  DIR* dir = ::opendir(settings.directory.c_str());
  if (dir == nullptr) {
    return Error::statusLine("cannot read the migration directory " +
                             quoteText(settings.directory) + ": " + std::strerror(errno));
  }

  const std::string suffix = settings.suffix();
  const std::string& prefix = settings.prefix;
  const bool hiddenAllowed = prefix.starts_with('.');
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    if (name.starts_with('.') && !hiddenAllowed) continue;
    std::string path = settings.directory + std::string(name);
    if (std::string reason = notRegularReason(dir, *entry); !reason.empty()) {
      ::closedir(dir);
      return Error::statusLine(quoteText(path) +
                               " is named like a migration file but is not a regular file (" +
                               reason + "): move or rename it");
    }
    files.push_back(std::move(path));
    errno = 0;
  }
  const int readFailure = errno;
  ::closedir(dir);
  if (readFailure != 0) {
    return Error::statusLine("cannot read the migration directory " +
                             quoteText(settings.directory) + ": " + std::strerror(readFailure));
  }
  sortByVersion(files, settings, direction == Direction::Down);
  return files;
}

Result<std::vector<std::string>> checkMigrationFilesExists(
    const MigrationFileSettings& settings, const std::vector<std::string>& verFiles) {
  const std::string suffix = settings.suffix();
  const std::string& prefix = settings.prefix;
  std::vector<std::string> files;
  // One file named twice (V and V.json.klvrn, or a path) is one migration.
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& word : verFiles) {
    std::string name;
    name.reserve(word.size() + suffix.size() + prefix.size());
    for (char ch : word) {
      if (ch != ',' && ch != ' ') name.push_back(ch);
    }
    std::string version = name;
    if (!name.ends_with(suffix)) name += suffix;
    if (!prefix.empty() && !name.starts_with(prefix)) name.insert(0, prefix);

    std::string inDirectory = settings.directory + name;
    struct stat info {};
    std::string found;
    if (isExistingFile(inDirectory, info)) {
      found = std::move(inDirectory);
    } else if (isExistingFile(word, info)) {
      found = word;
    } else {
      return Error::statusLine("no migration file for version " + quoteText(version) +
                               ": looked for " + quoteText(inDirectory));
    }
    if (seen.emplace(info.st_dev, info.st_ino).second) files.push_back(std::move(found));
  }
  sortByVersion(files, settings, false);
  return files;
}

namespace {

// Whether O_NOATIME may be asked for: the kernel allows it only to the file's owner (or a
// process that may change any file's owner), and the first refusal turns it off for the run.
std::atomic<bool> gNoAccessTime{true};

// Opens a migration file for reading. Non-blocking, so opening a FIFO does not wait for a
// writer (it is refused after); without updating its access time where that is allowed, which
// spares the file system a write for every file read.
int openMigrationFile(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (gNoAccessTime.load(std::memory_order_relaxed)) {
    const int fd = ::open(path.c_str(), kFlags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    gNoAccessTime.store(false, std::memory_order_relaxed);
  }
  return ::open(path.c_str(), kFlags);
}

// Each thread reads its files into a buffer it keeps from file to file; one that grew past
// this is given back after its file.
constexpr std::size_t kKeptBuffer = 1 << 20;
thread_local std::string tFileText;

}  // namespace

LoadedMigration loadMigrationFile(const MigrationFileSettings& settings, const std::string& path) {
  const std::uint64_t maxBytes = settings.maxFileSize;
  LoadedMigration loaded;
  int fd = openMigrationFile(path);
  if (fd < 0) {
    loaded.readError = systemError("open", path, errno);
    return loaded;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    loaded.readError = systemError("stat", path, errno);
    ::close(fd);
    return loaded;
  }
  if (!S_ISREG(info.st_mode)) {
    loaded.readError = std::string("not a regular file (") + kindOf(info.st_mode) + ")";
    loaded.notRegular = true;
    ::close(fd);
    return loaded;
  }
  const auto tooLarge = [&] {
    loaded.readError = "larger than " + std::to_string(maxBytes) +
                       " bytes, the most a migration file may hold (-maxFileSize)";
    loaded.tooLarge = true;
    ::close(fd);
    return loaded;
  };
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return tooLarge();
  // One read asks for a byte more than the file holds: a short read that brought all of it is
  // the end, so a file that did not grow meanwhile is read in one call.
  std::string& text = tFileText;
  std::size_t size = 0;
  text.resize(static_cast<std::size_t>(info.st_size) + 1);
  for (;;) {
    if (size == text.size()) text.resize(std::min<std::uint64_t>(2 * size, maxBytes + 1));
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n > 0) {
      size += static_cast<std::size_t>(n);
      if (size > maxBytes) {  // it grew while read
        std::string().swap(text);
        return tooLarge();
      }
      if (size < text.size() && size >= static_cast<std::size_t>(info.st_size)) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      loaded.readError = systemError("read", path, errno);
      ::close(fd);
      return loaded;
    }
  }
  ::close(fd);

  const std::string_view read(text.data(), size);
  loaded.decode = settings.format == DocumentFormat::Json
                      ? decodeJson(read, loaded.migration, &loaded.unknownKeys)
                      : decodeXml(read, loaded.migration, &loaded.unknownKeys);
  if (text.capacity() > kKeptBuffer) std::string().swap(text);
  return loaded;
}

CheckedFile readCheckedFile(const MigrationFileSettings& settings, SqlSyntax syntax,
                            const std::string& path) {
  CheckedFile checked{{path, {}}, std::nullopt, {}, {}};
  LoadedMigration loaded = loadMigrationFile(settings, path);
  using Kind = FileProblem::Kind;
  if (!loaded.readError.empty()) {
    const Kind kind = loaded.notRegular ? Kind::NotRegular
                      : loaded.tooLarge ? Kind::TooLarge
                                        : Kind::Unreadable;
    checked.problem = {kind, std::move(loaded.readError)};
  } else if (!loaded.decode.ok()) {
    checked.problem = {Kind::Undecodable, loaded.decode.error().message};
  } else if (std::string repeatable = repeatableProblem(settings, syntax, path, loaded.migration);
             !repeatable.empty()) {
    checked.problem = {Kind::InvalidRepeatable, std::move(repeatable)};
  } else if (loaded.migration.Repeatable != "true" && !isValidVersion(loaded.migration.ID)) {
    // Quoted with escapes: the id comes from the file and must not reach the terminal raw.
    checked.problem = {Kind::InvalidId, "id " + quoteText(loaded.migration.ID) +
                                            " is not a version (1 to 15 digits, not zero)"};
  } else if (const std::string& noTransaction = loaded.migration.NoTransaction;
             !noTransaction.empty() && noTransaction != "true" && noTransaction != "false") {
    checked.problem = {Kind::InvalidNoTransaction, "noTransaction " + quoteText(noTransaction) +
                                                       " is neither \"true\" nor \"false\""};
  } else if (std::string replaces = replacesProblem(loaded.migration); !replaces.empty()) {
    checked.problem = {Kind::Undecodable, std::move(replaces)};
  } else if (std::string unknownOnly = upOfUnknownKeysOnly(syntax, loaded); !unknownOnly.empty()) {
    checked.problem = {Kind::UnknownKeysOnly, std::move(unknownOnly)};
  } else {
    checked.unknownKeys = std::move(loaded.unknownKeys);
    checked.file.migration = std::move(loaded.migration);
  }
  return checked;
}

void reportUnknownKeys(const CheckedFile& checked) {
  if (!checked.unknownKeys.empty()) {
    reportUnknownKeys(checked.file.path, checked.unknownKeys, migrationFieldNames());
  }
}

CheckedFile checkMigrationFile(const MigrationFileSettings& settings, SqlSyntax syntax,
                               const std::string& path) {
  CheckedFile checked = readCheckedFile(settings, syntax, path);
  reportUnknownKeys(checked);
  return checked;
}

}  // namespace kelvoran
