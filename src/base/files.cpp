#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>

namespace kelvoran {
namespace {

Error systemFailure(std::string_view call, const std::string& path, int error,
                    std::string* reason) {
  if (reason != nullptr) *reason = std::strerror(error);
  return Error::logged(std::string(call) + " " + path + ": " + std::strerror(error));
}

Error writeFailure(const std::string& path, int error) {
  return Error::logged("cannot write \"" + path + "\": " + std::strerror(error));
}

// A replaced file keeps its permissions; a new one gets what a plain create would give it.
mode_t modeForTarget(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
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

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path, std::string* reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure("open", path, errno, reason);
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return systemFailure("read", path, error, reason);
    }
  }
  ::close(fd);
  return text;
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool nameExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, ExistingFile existing) {
  std::string tempName = path + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  const int fd = ::mkstemp(tempName.data());
  if (fd < 0) return writeFailure(path, errno);

  const auto fail = [&](int error) {
    ::unlink(tempName.c_str());
    return writeFailure(path, error);
  };
  if (::fchmod(fd, modeForTarget(path)) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno);
  if (existing == ExistingFile::Replace) {
    if (::rename(tempName.c_str(), path.c_str()) != 0) return fail(errno);
  } else {
    if (::link(tempName.c_str(), path.c_str()) != 0) return fail(errno);
    ::unlink(tempName.c_str());
  }

  // Makes the rename itself durable; the new file is already in place if this fails.
  if (const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path.append(name);
}

}  // namespace kelvoran
