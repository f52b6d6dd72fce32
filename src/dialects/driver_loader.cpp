#include "dialects/driver_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/console.h"
#include "dialects/driver.h"
#include "dialects/driver_search.h"

namespace kelvoran {
namespace {

// The real path of the running program (the kernel resolves every symlink), or "".
std::string executablePath() {
  std::string path(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// The real path of the shared library this code was loaded from, or "" when it is linked into
// the executable itself (or cannot be told).
std::string sharedLibraryPath(const std::string& executable) {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&sharedLibraryPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  char* resolved = ::realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return {};
  std::string path(resolved);
  std::free(resolved);
  return path == executable ? std::string() : path;
}

// The loader's text without the file name it starts with, which the message gives already.
std::string loaderError(const std::string& file) {
  const char* text = ::dlerror();
  std::string_view error = text != nullptr ? text : "unknown error";
  if (error.starts_with(file + ": ")) error.remove_prefix(file.size() + 2);
  return std::string(error);
}

}  // namespace

OpenAttempt openWithDriver(std::string_view driverModule, const ConnectionSettings& settings) {
  const char* configured = std::getenv("KELVORAN_DRIVER_DIR");
  const bool configuredIsSet = configured != nullptr && *configured != '\0';
  const std::string executable = executablePath();
  Result<std::string> found =
      findDriverFile("kelvoran-driver-" + std::string(driverModule) + ".so",
                     driverDirectories(configuredIsSet ? configured : "", executable,
                                       sharedLibraryPath(executable)),
                     configuredIsSet);
  if (!found) return {std::move(found).error(), OpenFailure::NoDriver};
  const std::string file = std::move(*found);

  // Never closed: the connection's code lives in the module until the process ends.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return {
        Error::logged("unable to load the database driver \"" + file + "\": " + loaderError(file)),
        OpenFailure::NoDriver};
  }
  auto* open = reinterpret_cast<OpenConnectionFunction*>(::dlsym(module, kOpenConnectionSymbol));
  if (open == nullptr) {
    return {Error::logged("the database driver \"" + file + "\" has no " + kOpenConnectionSymbol +
                          ": " + loaderError(file)),
            OpenFailure::NoDriver};
  }
  static constexpr DriverHost host{&logLine};
  OpenAttempt attempt;
  open(settings, host, attempt);
  return attempt;
}

}  // namespace kelvoran
