#include "dialects/driver_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console.h"
#include "dialects/driver.h"

namespace kelvoran {
namespace {

Result<std::string> driverDirectory() {
  const char* configured = std::getenv("KELVORAN_DRIVER_DIR");
  if (configured != nullptr && *configured != '\0') return std::string(configured);
  std::string path(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    return Error::logged(std::string("unable to find the directory of the running program: ") +
                         (length < 0 ? std::strerror(errno) : "path too long"));
  }
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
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
  Result<std::string> found = driverDirectory();
  if (!found) return {std::move(found).error(), OpenFailure::NoDriver};
  std::string directory = std::move(*found);
  if (directory.back() != '/') directory += '/';
  const std::string file = directory + "kelvoran-driver-" + std::string(driverModule) + ".so";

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
