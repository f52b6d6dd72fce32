#include "migration/write_to_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "migration/json_codec.h"
#include "migration/xml_codec.h"

namespace kelvoran {
namespace {

std::string failure(const std::string& fileName, const std::string& reason) {
  return "cannot write \"" + fileName + "\": " + reason;
}

// A replaced file keeps its permissions; a new one gets what a plain create would give it.
mode_t modeForTarget(const std::string& fileName) {
  struct stat existing {};
  if (::stat(fileName.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string directoryOf(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

// Whether an existing file of the target name may be replaced: the configuration file is
// rewritten in place, a migration file never is (a second `add` in the same second would lose
// the first one's migration).
enum class Existing { Replace, Keep };

// Readers never see a half-written file: the bytes go to a temporary file beside the target,
// which is flushed to disk and then renamed over it, or hard-linked to it when an existing
// file must be kept (link() fails with EEXIST instead of replacing it).
std::string writeAtomically(const std::string& fileName, std::string_view bytes,
                            Existing existing) {
  std::string tempName = fileName + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  const int fd = ::mkstemp(tempName.data());
  if (fd < 0) return failure(fileName, std::strerror(errno));

  const auto fail = [&](int error) {
    ::unlink(tempName.c_str());
    return failure(fileName, std::strerror(error));
  };
  if (::fchmod(fd, modeForTarget(fileName)) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno);
  if (existing == Existing::Replace) {
    if (::rename(tempName.c_str(), fileName.c_str()) != 0) return fail(errno);
  } else {
    if (::link(tempName.c_str(), fileName.c_str()) != 0) return fail(errno);
    ::unlink(tempName.c_str());
  }

  // Makes the rename itself durable; the new file is already in place if this fails.
  if (const int dir = ::open(directoryOf(fileName).c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

template <class Record>
std::string writeRecord(const std::string& fileName, const Record& record,
                        const std::string& format, Existing existing) {
  if (format == "json") return writeAtomically(fileName, encodeJson(record), existing);
  if (format == "xml") return writeAtomically(fileName, encodeXml(record), existing);
  return failure(fileName, "unsupported format \"" + format + "\" (use json or xml)");
}

}  // namespace

std::string writeToFile(const std::string& fileName, const Migration& record,
                        const std::string& format) {
  return writeRecord(fileName, record, format, Existing::Keep);
}

std::string writeToFile(const std::string& fileName, const Config& record,
                        const std::string& format) {
  return writeRecord(fileName, record, format, Existing::Replace);
}

}  // namespace kelvoran
