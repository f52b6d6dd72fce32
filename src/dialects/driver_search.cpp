/*
 * Builds an ordered list of candidate directories from up to three paths, then probes that list
 * for a module file and returns the first hit. The lookup joins names by plain concatenation, so
 * it relies on the trailing slash the list builder gives each entry.
 */
#include "dialects/driver_search.h"

#include <sys/stat.h>

#include <filesystem>

namespace kelvoran {
namespace {

// Purely lexical, without touching the disk: "/opt/app/bin/../lib/kelvoran" becomes
// "/opt/app/lib/kelvoran/".
std::string asDirectory(std::filesystem::path path) {
  std::string text = path.lexically_normal().string();
  if (text.empty() || text.back() != '/') text.push_back('/');
  return text;
}

}  // namespace

std::vector<std::string> driverDirectories(std::string_view configured, std::string_view executable,
                                           std::string_view library) {
  std::vector<std::string> directories;
  if (!configured.empty()) directories.push_back(asDirectory(std::filesystem::path(configured)));
  if (!library.empty()) {
    std::filesystem::path own = std::filesystem::path(library).parent_path();
    directories.push_back(asDirectory(own));
    directories.push_back(asDirectory(own / "kelvoran"));
  }
  if (!executable.empty()) {
    std::filesystem::path own = std::filesystem::path(executable).parent_path();
    directories.push_back(asDirectory(own));
    directories.push_back(asDirectory(own / ".." / "lib" / "kelvoran"));
  }
  return directories;
}

Result<std::string> findDriverFile(const std::string& file,
                                   const std::vector<std::string>& directories,
                                   bool configuredIsSet) {
  for (const std::string& directory : directories) {
    std::string path = directory + file;
    struct stat info {};
    // stat follows symlinks, so a link to a module counts; a failed stat or a directory of that
    // name moves the search on.
    if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return path;
  }
  std::string message = "unable to find the database driver \"" + file + "\"; looked in ";
  for (std::size_t i = 0; i < directories.size(); ++i) {
    // Three directories read "a, b and c".
    if (i > 0) message += i + 1 == directories.size() ? " and " : ", ";
    message += directories[i];
    // The label relies on driverDirectories putting the configured directory first, so the flag
    // must agree with the list.
    if (i == 0 && configuredIsSet) message += " (KELVORAN_DRIVER_DIR)";
  }
  if (directories.empty()) message += "no directory";
  message += configuredIsSet ? "; set KELVORAN_DRIVER_DIR to the directory that holds it"
                             : "; KELVORAN_DRIVER_DIR is not set: set it to the directory "
                               "that holds it";
  return Error::logged(std::move(message));
}

}  // namespace kelvoran
