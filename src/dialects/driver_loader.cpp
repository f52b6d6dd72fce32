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

// "" with `error` set when the executable's own path cannot be read.
std::string driverDirectory(std::string& error) {
  const char* configured = std::getenv("KELVORAN_DRIVER_DIR");
  if (configured != nullptr && *configured != '\0') return configured;
  std::string path(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    error = std::string("unable to find the directory of the running program: ") +
            (length < 0 ? std::strerror(errno) : "path too long");
    return {};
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

OpenedConnection openWithDriver(std::string_view database, const Config& settings) {
  std::string error;
  std::string directory = driverDirectory(error);
  if (directory.empty()) return {nullptr, error};
  if (directory.back() != '/') directory += '/';
  const std::string file = directory + "kelvoran-driver-" + std::string(database) + ".so";

  // Never closed: the connection's code lives in the module until the process ends.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return {nullptr, "unable to load the database driver \"" + file + "\": " + loaderError(file)};
  }
  auto* open = reinterpret_cast<OpenConnectionFunction*>(::dlsym(module, kOpenConnectionSymbol));
  if (open == nullptr) {
    return {nullptr, "the database driver \"" + file + "\" has no " + kOpenConnectionSymbol + ": " +
                         loaderError(file)};
  }
  static constexpr DriverHost host{&logLine};
  OpenedConnection opened;
  open(settings, host, opened);
  return opened;
}

}  // namespace kelvoran
