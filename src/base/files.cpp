#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

namespace kelvoran {
namespace {

// The error number is passed in, since errno may have changed by the time the message is built.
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
  // stat follows links, so a path that is a link yields its target's permissions. Anything but a
  // regular file is treated as new.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    return existing.st_mode & 07777;
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a new
  // file 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// write may take fewer bytes than offered, so the rest is offered again. On false, errno still
// holds the reason for the caller.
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

// The temporary files being written, removed if the run is interrupted meanwhile, so an
// interrupted write leaves nothing behind: one name, or the names of a batch (its first
// gTemporaryCount entries).
std::atomic<const char*> gTemporaryFile{nullptr};
std::atomic<const char* const*> gTemporaryFiles{nullptr};
std::atomic<std::size_t> gTemporaryCount{0};
// gPreviousActions is indexed in step with this array.
constexpr std::array kInterrupts{SIGINT, SIGTERM, SIGHUP};
struct sigaction gPreviousActions[kInterrupts.size()];

extern "C" void removeTemporaryFileAndRaise(int signal) {
  if (const char* name = gTemporaryFile.exchange(nullptr)) ::unlink(name);
  if (const char* const* names = gTemporaryFiles.exchange(nullptr)) {
    for (std::size_t i = 0, count = gTemporaryCount.load(); i < count; ++i) ::unlink(names[i]);
  }
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (kInterrupts[i] == signal) ::sigaction(signal, &gPreviousActions[i], nullptr);
  }
  ::raise(signal);
}

// Holds the cleanup for one temporary file (or a batch's) from its creation until it is renamed
// or removed.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(const std::string& name) {
    gTemporaryFile.store(name.c_str());
    install();
  }
  // `names` has room for every file of the batch; gTemporaryCount says how many exist.
  explicit TemporaryFileGuard(const std::vector<const char*>& names) {
    gTemporaryCount.store(0);
    gTemporaryFiles.store(names.data());
    install();
  }
  ~TemporaryFileGuard() {
    for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
      ::sigaction(kInterrupts[i], &gPreviousActions[i], nullptr);
    }
    gTemporaryFile.store(nullptr);
    gTemporaryFiles.store(nullptr);
    gTemporaryCount.store(0);
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

 private:
  static void install() {
    struct sigaction action {};
    action.sa_handler = removeTemporaryFileAndRaise;
    sigemptyset(&action.sa_mask);
    for (int signal : kInterrupts) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
      ::sigaction(kInterrupts[i], &action, &gPreviousActions[i]);
    }
  }
};

// "db/a.json" gives "db", "/a.json" gives "/" and "a.json" gives ".".
std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the directory, which makes the names made in it durable.
void flushDirectory(const std::string& directory) {
  if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path, std::string* reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure("open", path, errno, reason);
  std::string text;
  struct stat info {};
  // The size only reserves space; reading goes on to the end, so a file that grows or reports size
  // 0 is still read whole.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first because close may overwrite errno.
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

namespace {

// Writes through a temporary file; false when `existing` is Keep and the name is taken.
Result<bool> writeThroughTemporaryFile(const std::string& path, std::string_view bytes,
                                       ExistingFile existing) {
  std::string tempName = path + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  // Blocked until the guard is in place: an interrupt between the two would leave the file.
  sigset_t interrupts, previousMask;
  sigemptyset(&interrupts);
  for (int signal : kInterrupts) sigaddset(&interrupts, signal);
  ::sigprocmask(SIG_BLOCK, &interrupts, &previousMask);
  const int fd = ::mkstemp(tempName.data());
  const int createError = errno;
  std::optional<TemporaryFileGuard> guard;
  if (fd >= 0) guard.emplace(tempName);
  ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  if (fd < 0) return writeFailure(path, createError);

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
    if (::link(tempName.c_str(), path.c_str()) != 0) {
      const int error = errno;
      ::unlink(tempName.c_str());
      if (error == EEXIST) return false;
      return writeFailure(path, error);
    }
    ::unlink(tempName.c_str());
  }
  guard.reset();

  // Makes the rename itself durable; the new file is already in place if this fails.
  flushDirectory(directoryOf(path));
  return true;
}

}  // namespace

Status writeNewFilesTogether(const std::vector<NewFile>& files) {
  std::vector<std::string> temporary;
  temporary.reserve(files.size());
  std::vector<const char*> names(files.size(), nullptr);
  std::size_t linked = 0;  // files[0, linked) have their names
  const auto fail = [&](const std::string& path, int error) {
    for (std::size_t i = 0; i < linked; ++i) ::unlink(files[i].path.c_str());
    for (const std::string& name : temporary) ::unlink(name.c_str());
    return writeFailure(path, error);
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::optional<TemporaryFileGuard> guard;
  sigset_t interrupts, previousMask;
  sigemptyset(&interrupts);
  for (int signal : kInterrupts) sigaddset(&interrupts, signal);
  for (const NewFile& file : files) {
    std::string name = file.path + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
    // As for one file: the name is known to the cleanup before an interrupt can come.
    ::sigprocmask(SIG_BLOCK, &interrupts, &previousMask);
    if (!guard) guard.emplace(names);
    const int fd = ::mkstemp(name.data());
    const int createError = errno;
    if (fd >= 0) {
      temporary.push_back(std::move(name));
      names[temporary.size() - 1] = temporary.back().c_str();
      gTemporaryCount.store(temporary.size());
    }
    ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    if (fd < 0) return fail(file.path, createError);
    // The data starts on its way to disk now; the flush below waits for all of it at once.
    if (::fchmod(fd, 0666 & ~mask) != 0 || !writeAll(fd, file.bytes) ||
        (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL &&
         errno != ENOSYS && errno != ESPIPE)) {
      const int error = errno;
      ::close(fd);
      return fail(file.path, error);
    }
    if (::close(fd) != 0) return fail(file.path, errno);
  }
  // The first fsync commits what the file system has pending, mostly the others' data too; the
  // rest then find little left to write.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int fd = ::open(temporary[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(files[i].path, errno);
    const bool flushed = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!flushed) return fail(files[i].path, error);
  }
  for (; linked < files.size(); ++linked) {
    if (::link(temporary[linked].c_str(), files[linked].path.c_str()) != 0)
      return fail(files[linked].path, errno);
  }
  for (const std::string& name : temporary) ::unlink(name.c_str());
  guard.reset();
  std::vector<std::string> directories;
  for (const NewFile& file : files) {
    std::string directory = directoryOf(file.path);
    if (std::find(directories.begin(), directories.end(), directory) == directories.end())
      directories.push_back(std::move(directory));
  }
  for (const std::string& directory : directories) flushDirectory(directory);
  return {};
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, ExistingFile existing) {
  Result<bool> written = writeThroughTemporaryFile(path, bytes, existing);
  if (!written) return std::move(written).error();
  // False arises only with Keep; here the taken name becomes a "File exists" error.
  if (!*written) return writeFailure(path, EEXIST);
  return {};
}

Result<bool> writeNewFileAtomically(const std::string& path, std::string_view bytes) {
  return writeThroughTemporaryFile(path, bytes, ExistingFile::Keep);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path.append(name);
}

}  // namespace kelvoran
