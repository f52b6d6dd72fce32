/*
 * Turns migration documents and text records into indented JSON and back. Both directions learn a
 * record's members from its `fields` visitor and choose text, list or record handling by type at
 * compile time, so one set of templates serves both record types. Writing is a single recursive
 * walk that appends to one string. Tree decoding parses the whole text first, noting repeated keys
 * on the way, and fills the record only once syntax, top-level kind and keys have passed.
 * Migrations normally take the streaming decoder instead.
 */
#include "migration/json_codec.h"

#include <functional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "migration/json_stream_reader.h"
#include "migration/record_codec.h"

namespace kelvoran {
namespace {

using codec::kIsList;
using codec::kIsText;

constexpr char kHexDigits[] = "0123456789abcdef";

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [codePoint, length] = nextUtf8(text, pos);
    // Advanced before the switch, because each escaped case leaves by `continue` and would
    // otherwise read the same character forever.
    pos += length;
    switch (codePoint) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      // U+2028 and U+2029 are legal inside JSON strings, but older JavaScript treats them as line
      // ends.
      case 0x2028:
        out += "\\u2028";
        continue;
      case 0x2029:
        out += "\\u2029";
        continue;
      // Decoding the result gives U+FFFD, not the original byte.
      case kInvalidByte:
        out += "\\ufffd";
        continue;
      default:
        break;
    }
    // "<", ">" and "&" are escaped so a document can be embedded in HTML unchanged.
    if (codePoint < 0x20 || codePoint == '<' || codePoint == '>' || codePoint == '&') {
      out += "\\u00";
      out += kHexDigits[codePoint >> 4];
      out += kHexDigits[codePoint & 0xF];
    } else {
      // `pos` is already past the character, so its bytes start `length` back.
      out.append(text.substr(pos - length, length));
    }
  }
  out += '"';
}

// Writes the laid-out form directly: the same bytes as compact encoding followed by
// indentation with prefix " " and indent "  ".
class JsonWriter {
 public:
  // Moves the text out, so each document needs a fresh writer.
  template <class T>
  std::string root(const T& record) {
    value(record, 0);
    return std::move(out_);
  }

 private:
  // Depth 0 gives one space and depth 2 gives five. The opening brace of the document follows no
  // newLine, so it has no prefix, while its closing brace has one space.
  void newLine(int depth) {
    out_ += "\n ";
    out_.append(2 * static_cast<std::size_t>(depth), ' ');
  }

  // `depth` is that of the line the value starts on: members go one deeper and the closing bracket
  // returns to it.
  template <class T>
  void value(const T& v, int depth) {
    if constexpr (kIsText<T>) {
      appendJsonString(out_, v);
    } else if constexpr (kIsList<T>) {
      if (v.empty()) {
        out_ += "[]";
        return;
      }
      out_ += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out_ += ',';
        newLine(depth + 1);
        value(v[i], depth + 1);
      }
      newLine(depth);
      out_ += ']';
    } else {
      out_ += '{';
      // Tracks fields actually written, since leading ones may be omitted: it places the commas
      // and keeps a record with nothing to write as `{}` on one line.
      bool anyField = false;
      T::fields(v, [&](std::string_view key, const auto& field) {
        if (codec::omitted(field)) return;
        if (anyField) out_ += ',';
        anyField = true;
        newLine(depth + 1);
        appendJsonString(out_, key);
        out_ += ": ";
        value(field, depth + 1);
      });
      if (anyField) newLine(depth);
      out_ += '}';
    }
  }

  std::string out_;
};

using Json = nlohmann::ordered_json;

// Fills a record from an already validated JSON value. A value of the wrong kind is skipped
// and remembered (the first one is reported); everything else is still decoded. null leaves
// the field as it is.
class JsonReader {
 public:
  template <class T>
  void value(const Json& json, T& target, const std::string& path) {
    if (json.is_null()) return;
    if constexpr (kIsText<T>) {
      if (!json.is_string()) return wrongKind(path, "a string", json);
      target = json.get_ref<const std::string&>();
    } else if constexpr (kIsList<T>) {
      if (!json.is_array()) return wrongKind(path, "an array", json);
      // Collected aside and then moved in, so an array replaces the list's earlier content instead
      // of adding to it.
      T items;
      items.reserve(json.size());
      for (std::size_t i = 0; i < json.size(); ++i) {
        // Counts positions in the document, not in the result: for a text list, `["a", 5, "b"]`
        // yields two items and an error naming `[1]`. A null item is an error too, as these checks
        // run before the recursive call that would let null pass.
        const std::string itemPath = path + "[" + std::to_string(i) + "]";
        if constexpr (codec::kIsTextList<T>) {
          if (!json[i].is_string()) {
            wrongKind(itemPath, "a string", json[i]);
            continue;
          }
        } else if (!json[i].is_object()) {
          wrongKind(itemPath, "an object", json[i]);
          continue;
        }
        value(json[i], items.emplace_back(), itemPath);
      }
      target = std::move(items);
    } else {
      if (!json.is_object()) return wrongKind(path, "an object", json);
      // Named, not a structured binding: clang 14 (the fuzz build) cannot capture bindings.
      for (const auto& item : json.items()) {
        const std::string& key = item.key();
        const Json& member = item.value();
        const std::string memberPath = path.empty() ? key : path + "." + key;
        // The exact pass covers all fields before letter case is ignored, so an exact name wins
        // even over an earlier field differing only in case.
        if (!decodeMember(member, target, memberPath,
                          [&](std::string_view name) { return name == key; }) &&
            !decodeMember(member, target, memberPath, [&](std::string_view name) {
              return equalsIgnoringAsciiCase(name, key);
            })) {
          if (unknownKeys != nullptr) unknownKeys->push_back(memberPath);
        }
      }
    }
  }

  std::string error;
  // Appended to in document order, as ordered_json keeps members as read.
  std::vector<std::string>* unknownKeys = nullptr;  // where unknown keys go, if anywhere

 private:
  // True means the key names a field, even if its value was null or of the wrong kind, so such a
  // key is not also listed as unknown.
  template <class T, class Match>
  bool decodeMember(const Json& json, T& record, const std::string& path, Match matches) {
    bool found = false;
    T::fields(record, [&](std::string_view name, auto& field) {
      if (found || !matches(name)) return;
      found = true;
      value(json, field, path);
    });
    return found;
  }

  void wrongKind(const std::string& path, const char* expected, const Json& found) {
    if (error.empty()) {
      error = "\"" + path + "\": expected " + expected + ", found " + found.type_name();
    }
  }
};

// Keys are matched ignoring letter case, so a key given twice in those terms would make the
// later one win unseen: the reader and kelvoran would see different documents.
class DuplicateKeyFinder {
 public:
  // Must return true, since false makes the library drop the value. Each open object has its own
  // map, so sibling or nested objects may repeat a key.
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::object_start) {
      open_.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_.empty()) open_.pop_back();
    } else if (event == Event::key && !open_.empty() && duplicate.empty()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      // `emplace` keeps the existing entry, so `earlier` holds the first spelling: "up" then "UP"
      // reports both.
      auto [earlier, added] = open_.back().emplace(asciiLower(key), key);
      if (!added) {
        duplicate = earlier->second == key ? quoteText(key)
                                           : quoteText(earlier->second) + " and " + quoteText(key);
      }
    }
    return true;
  }

  std::string duplicate;  // the key (or its two spellings) found twice, quoted

 private:
  // The keys of each object being read, lower-cased, with their spelling.
  std::vector<std::unordered_map<std::string, std::string>> open_;
};

template <class T>
Status decodeRecord(std::string_view text, T& record, std::vector<std::string>* unknownKeys) {
  Json json;
  DuplicateKeyFinder duplicates;
  try {
    // The library stores its callback by value; without `std::ref` a duplicate would be recorded
    // in a copy and lost.
    json = Json::parse(text.begin(), text.end(), std::ref(duplicates));
  } catch (const Json::exception& failure) {
    // what() starts with the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = failure.what();
    if (auto tagEnd = message.find("] "); tagEnd != std::string_view::npos)
      message.remove_prefix(tagEnd + 2);
    return Error::logged(std::string(message));
  }
  // Checked here because the reader would accept a top-level null silently.
  if (!json.is_object()) {
    return Error::logged(std::string("expected a JSON object at the top level, found ") +
                         json.type_name());
  }
  if (!duplicates.duplicate.empty()) {
    return Error::logged("the key " + duplicates.duplicate +
                         " is given twice in one object (keys are matched ignoring letter case)");
  }
  // From here the record may change, even if an error is returned; the returns above leave it
  // alone.
  JsonReader reader;
  reader.unknownKeys = unknownKeys;
  reader.value(json, record, "");
  if (!reader.error.empty()) return Error::logged(std::move(reader.error));
  return {};
}

}  // namespace

std::string encodeJson(const Migration& migration) { return JsonWriter().root(migration); }
std::string encodeJson(const TextRecord& record) { return JsonWriter().root(record); }

Status decodeJson(std::string_view text, Migration& migration,
                  std::vector<std::string>* unknownKeys) {
  return decodeJsonStreaming(text, migration, unknownKeys);
}
Status decodeJsonTree(std::string_view text, Migration& migration,
                      std::vector<std::string>* unknownKeys) {
  return decodeRecord(text, migration, unknownKeys);
}
// Uses the tree, as the streaming entry point takes only a Migration.
Status decodeJson(std::string_view text, TextRecord& record,
                  std::vector<std::string>* unknownKeys) {
  return decodeRecord(text, record, unknownKeys);
}

}  // namespace kelvoran
