#include "app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "migration/json_codec.h"
#include "migration/xml_codec.h"

namespace kelvoran {
namespace {

// False, with the system's reason in `error`, when the file cannot be opened or read.
bool readWholeFile(const std::string& name, std::string& content, std::string& error) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::array<char, 16384> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string checkConfigFileExists(Config& record, std::string& currentConfFileFormat) {
  for (std::string_view format : {"json", "xml"}) {
    std::string name = "kelvoran.conf." + std::string(format);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) continue;

    currentConfFileFormat = format;
    std::string text, error;
    if (!readWholeFile(name, text, error))
      return "cannot read configuration file " + name + ": " + error;
    DecodeStatus status = format == "json" ? decodeJson(text, record) : decodeXml(text, record);
    if (!status.ok()) return "cannot decode configuration file " + name + ": " + status.error;
    return {};
  }
  return {};
}

}  // namespace kelvoran
