/*
 * Turns a migration or a record of named texts into JSON or XML and writes it to disk atomically.
 * A migration is first walked field by field for text the chosen format cannot hold exactly, then
 * encoded in memory, and the file is touched last, so a refusal leaves the disk as it was.
 * Migrations and the configuration file take separate paths, which differ in what a taken file
 * name means.
 */
#include "migration/write_to_file.h"

#include <type_traits>

#include "base/files.h"
#include "base/text.h"
#include "migration/json_codec.h"
#include "migration/record_codec.h"
#include "migration/xml_codec.h"

namespace kelvoran {
namespace {

std::string hexByte(unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[(value >> 4) & 0xF], kHex[value & 0xF]};
}

// Why `text` cannot be stored as it is, or "".
std::string unstorableText(std::string_view text, const std::string& path, bool xml) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = nextUtf8(text, pos);
    // Holds pos by reference and is called before pos moves on, so it names the zero-based offset
    // of the character's first byte: 2 for a bad byte after "ab".
    const auto at = [&] { return " at byte " + std::to_string(pos) + " of \"" + path + "\""; };
    if (step.codePoint == kInvalidByte) {
      return "the byte 0x" + hexByte(static_cast<unsigned char>(text[pos])) + at() +
             " is not UTF-8";
    }
    if (xml && !inXmlCharacterRange(step.codePoint)) {
      // Four hex digits are enough, because XML leaves out no character above U+FFFF. U+000B is
      // built from 00 and 0B.
      return "the character U+" + hexByte(step.codePoint >> 8) + hexByte(step.codePoint) + at() +
             " cannot be stored in XML; store it as JSON (-migOutput=json)";
    }
    pos += step.length;
  }
  return {};
}

// The encoders would store these as U+FFFD: a migration file keeps exactly what was given or is
// not written.
template <class Record>
void findUnstorable(const Record& record, std::string_view path, bool xml, std::string& problem) {
  Record::fields(record, [&](std::string_view key, const auto& field) {
    // The walk goes on after a problem is found; without this return, the "" from a later good
    // field would overwrite the message.
    if (!problem.empty()) return;
    using Field = std::remove_cvref_t<decltype(field)>;
    // Key "b" under path "a" gives "a.b", and its second list item "a.b[1]".
    const std::string fieldPath =
        path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
    // Text lists count as lists too, so they must be tested before kIsList; its branch recurses
    // into items as records, and a string has no fields to walk.
    if constexpr (codec::kIsText<Field>) {
      problem = unstorableText(field, fieldPath, xml);
    } else if constexpr (codec::kIsTextList<Field>) {
      for (std::size_t i = 0; i < field.size() && problem.empty(); ++i)
        problem = unstorableText(field[i], fieldPath + "[" + std::to_string(i) + "]", xml);
    } else if constexpr (codec::kIsList<Field>) {
      for (std::size_t i = 0; i < field.size() && problem.empty(); ++i)
        findUnstorable(field[i], fieldPath + "[" + std::to_string(i) + "]", xml, problem);
    } else {
      findUnstorable(field, fieldPath, xml, problem);
    }
  });
}

template <class Record>
Status writeRecord(const std::string& fileName, const Record& record, const std::string& format,
                   ExistingFile existing) {
  Status written;
  // The word is matched exactly, so "JSON" ends in the error branch, which returns before a file
  // is touched.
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

Result<std::string> encodedMigration(const std::string& fileName, const Migration& record,
                                     const std::string& format) {
  std::string problem;
  // A format word other than "xml" gets the UTF-8 test alone, so a bad byte is reported ahead of
  // an unsupported format.
  findUnstorable(record, "", format == "xml", problem);
  if (!problem.empty()) return Error::statusLine("cannot write \"" + fileName + "\": " + problem);
  if (format == "json") return encodeJson(record);
  if (format == "xml") return encodeXml(record);
  return Error::statusLine("cannot write \"" + fileName + "\": unsupported format \"" + format +
                           "\" (use json or xml)");
}

Result<bool> writeNewMigrationFile(const std::string& fileName, const Migration& record,
                                   const std::string& format) {
  Result<std::string> encoded = encodedMigration(fileName, record, format);
  if (!encoded) return std::move(encoded).error();
  Result<bool> written = writeNewFileAtomically(fileName, *encoded);
  // The write's error is made into a status line here; the encoding error above already is one and
  // passes unchanged.
  if (!written) return Error::statusLine(written.error().message);
  return written;
}

// A second `add` within the same second must not lose the first one's migration, so a migration
// file never replaces one of the same name; the configuration file is rewritten in place.
Status writeToFile(const std::string& fileName, const Migration& record,
                   const std::string& format) {
  Result<bool> written = writeNewMigrationFile(fileName, record, format);
  if (!written) return std::move(written).error();
  if (!*written) return Error::statusLine("cannot write \"" + fileName + "\": File exists");
  return {};
}

Status writeToFile(const std::string& fileName, const TextRecord& record,
                   const std::string& format) {
  return writeRecord(fileName, record, format, ExistingFile::Replace);
}

}  // namespace kelvoran
