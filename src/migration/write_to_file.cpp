#include "migration/write_to_file.h"

#include "base/files.h"
#include "migration/json_codec.h"
#include "migration/xml_codec.h"

namespace kelvoran {
namespace {

template <class Record>
Status writeRecord(const std::string& fileName, const Record& record, const std::string& format,
                   ExistingFile existing) {
  Status written;
  if (format == "json") {
    written = writeFileAtomically(fileName, encodeJson(record), existing);
  } else if (format == "xml") {
    written = writeFileAtomically(fileName, encodeXml(record), existing);
  } else {
    return Error::statusLine("cannot write \"" + fileName + "\": unsupported format \"" + format +
                             "\" (use json or xml)");
  }
  if (!written) return Error::statusLine(written.error().message);
  return {};
}

}  // namespace

// A second `add` within the same second must not lose the first one's migration, so a migration
// file never replaces one of the same name; the configuration file is rewritten in place.
Status writeToFile(const std::string& fileName, const Migration& record,
                   const std::string& format) {
  return writeRecord(fileName, record, format, ExistingFile::Keep);
}

Status writeToFile(const std::string& fileName, const Config& record, const std::string& format) {
  return writeRecord(fileName, record, format, ExistingFile::Replace);
}

}  // namespace kelvoran
