#include "migration/json_stream_reader.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "migration/record_codec.h"

namespace kelvoran {
namespace {

using codec::kIsList;
using codec::kIsText;
using codec::kIsTextList;
using Json = nlohmann::ordered_json;

// The kinds of JSON value, named as the library's type_name() names them.
enum class Kind { Null, Boolean, Number, String, Object, Array };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "boolean";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Object:
      return "object";
    case Kind::Array:
      return "array";
  }
  return "null";
}

bool isContainer(Kind kind) { return kind == Kind::Object || kind == Kind::Array; }

class Reader;

// An open object or array: where its members go.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual void key(const std::string& /*key*/, Reader& /*reader*/) {}
  // The next member. Returns the frame of its own members when it is an object or an array.
  virtual std::unique_ptr<Frame> value(Kind kind, std::string* text, Reader& reader) = 0;
};

// Members no field takes: passed over, their objects still checked for keys given twice.
class SkipFrame final : public Frame {
 public:
  std::unique_ptr<Frame> value(Kind kind, std::string*, Reader&) override {
    return isContainer(kind) ? std::make_unique<SkipFrame>() : nullptr;
  }
};

std::unique_ptr<Frame> skipped(Kind kind) {
  return isContainer(kind) ? std::make_unique<SkipFrame>() : nullptr;
}

// Keeps what the DOM decoder keeps: the first value of a wrong kind, the unknown keys in
// document order, and the first key given twice in one object.
class Reader {
 public:
  void wrongKind(const std::string& path, const char* expected, Kind found) {
    if (error.empty())
      error = "\"" + path + "\": expected " + expected + ", found " + kindName(found);
  }

  std::string syntaxError;               // the library's message, without its tag
  std::string topLevelKind;              // set when the document is not an object
  std::string duplicate;                 // the key (or its two spellings) found twice, quoted
  std::string error;                     // the first value of a wrong kind
  std::vector<std::string> unknownKeys;  // paths of keys that name no field
  std::vector<std::unique_ptr<Frame>> frames;

  // The keys of each object being read, lower-cased, with their spelling; reused level by
  // level.
  std::vector<std::unordered_map<std::string, std::string>> keys;
  std::size_t depth = 0;
};

template <class T>
std::unique_ptr<Frame> decodeInto(T& target, std::string path, Kind kind, std::string* text,
                                  Reader& reader);

template <class Record>
class RecordFrame final : public Frame {
 public:
  RecordFrame(Record& record, std::string path) : record_(record), path_(std::move(path)) {}

  void key(const std::string& key, Reader& reader) override {
    field_ = findField([&](std::string_view name) { return name == key; });
    if (field_ < 0) {
      field_ = findField([&](std::string_view name) { return equalsIgnoringAsciiCase(name, key); });
    }
    memberPath_ = path_.empty() ? key : path_ + "." + key;
    if (field_ < 0) reader.unknownKeys.push_back(memberPath_);
  }

  std::unique_ptr<Frame> value(Kind kind, std::string* text, Reader& reader) override {
    if (field_ < 0) return skipped(kind);
    std::unique_ptr<Frame> members;
    int index = 0;
    Record::fields(record_, [&](std::string_view, auto& field) {
      if (index++ == field_)
        members = decodeInto(field, std::move(memberPath_), kind, text, reader);
    });
    return members;
  }

 private:
  template <class Match>
  int findField(Match matches) {
    int found = -1, index = 0;
    Record::fields(record_, [&](std::string_view name, auto&) {
      if (found < 0 && matches(name)) found = index;
      ++index;
    });
    return found;
  }

  Record& record_;
  std::string path_;
  int field_ = -1;  // of the key read last; -1 when it names none
  std::string memberPath_;
};

template <class List>
class ListFrame final : public Frame {
 public:
  ListFrame(List& items, std::string path) : items_(items), path_(std::move(path)) {}

  std::unique_ptr<Frame> value(Kind kind, std::string* text, Reader& reader) override {
    std::string itemPath = path_ + "[" + std::to_string(index_++) + "]";
    if constexpr (kIsTextList<List>) {
      if (kind != Kind::String) {
        reader.wrongKind(itemPath, "a string", kind);
        return skipped(kind);
      }
      items_.push_back(std::move(*text));
      return nullptr;
    } else {
      if (kind != Kind::Object) {
        reader.wrongKind(itemPath, "an object", kind);
        return skipped(kind);
      }
      // Valid until the next item: this item's frame is closed before it.
      return std::make_unique<RecordFrame<typename List::value_type>>(items_.emplace_back(),
                                                                      std::move(itemPath));
    }
  }

 private:
  List& items_;
  std::string path_;
  std::size_t index_ = 0;
};

// One value for `target`; null leaves it as it is, a value of the wrong kind is remembered.
template <class T>
std::unique_ptr<Frame> decodeInto(T& target, std::string path, Kind kind, std::string* text,
                                  Reader& reader) {
  if (kind == Kind::Null) return nullptr;
  if constexpr (kIsText<T>) {
    if (kind != Kind::String) {
      reader.wrongKind(path, "a string", kind);
      return skipped(kind);
    }
    target = std::move(*text);
    return nullptr;
  } else if constexpr (kIsList<T>) {
    if (kind != Kind::Array) {
      reader.wrongKind(path, "an array", kind);
      return skipped(kind);
    }
    target.clear();  // an array replaces what the list held
    return std::make_unique<ListFrame<T>>(target, std::move(path));
  } else {
    if (kind != Kind::Object) {
      reader.wrongKind(path, "an object", kind);
      return skipped(kind);
    }
    return std::make_unique<RecordFrame<T>>(target, std::move(path));
  }
}

// The library's SAX events, routed to the open frames.
template <class Record>
class Handler {
 public:
  Handler(Record& record, Reader& reader) : record_(record), reader_(reader) {}

  bool null() { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) { return scalar(Kind::Boolean, nullptr); }
  bool number_integer(Json::number_integer_t) { return scalar(Kind::Number, nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(Kind::Number, nullptr); }
  bool number_float(Json::number_float_t, const std::string&) {
    return scalar(Kind::Number, nullptr);
  }
  bool string(std::string& text) { return scalar(Kind::String, &text); }
  bool binary(Json::binary_t&) { return scalar(Kind::String, nullptr); }  // not in JSON text

  bool start_object(std::size_t) {
    open(Kind::Object);
    if (reader_.keys.size() <= reader_.depth) reader_.keys.emplace_back();
    reader_.keys[reader_.depth++].clear();
    return true;
  }
  bool key(std::string& key) {
    if (reader_.duplicate.empty()) {
      auto [earlier, added] = reader_.keys[reader_.depth - 1].emplace(asciiLower(key), key);
      if (!added) {
        reader_.duplicate = earlier->second == key
                                ? quoteText(key)
                                : quoteText(earlier->second) + " and " + quoteText(key);
      }
    }
    reader_.frames.back()->key(key, reader_);
    return true;
  }
  bool end_object() {
    --reader_.depth;
    reader_.frames.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open(Kind::Array);
    return true;
  }
  bool end_array() {
    reader_.frames.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& failure) {
    // what() starts with the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = failure.what();
    if (auto tagEnd = message.find("] "); tagEnd != std::string_view::npos)
      message.remove_prefix(tagEnd + 2);
    reader_.syntaxError = message;
    return false;
  }

 private:
  bool scalar(Kind kind, std::string* text) {
    if (reader_.frames.empty()) {
      reader_.topLevelKind = kindName(kind);
    } else {
      reader_.frames.back()->value(kind, text, reader_);
    }
    return true;
  }

  void open(Kind kind) {
    std::unique_ptr<Frame> members;
    if (!reader_.frames.empty()) {
      members = reader_.frames.back()->value(kind, nullptr, reader_);
    } else if (kind == Kind::Object) {
      members = std::make_unique<RecordFrame<Record>>(record_, "");
    } else {
      reader_.topLevelKind = kindName(kind);
    }
    reader_.frames.push_back(members ? std::move(members) : std::make_unique<SkipFrame>());
  }

  Record& record_;
  Reader& reader_;
};

}  // namespace

Status decodeJsonStreaming(std::string_view text, Migration& migration,
                           std::vector<std::string>* unknownKeys) {
  // Filled aside: text that is not JSON as a whole leaves the record untouched.
  Migration decoded = migration;
  Reader reader;
  Handler<Migration> handler(decoded, reader);
  Json::sax_parse(text.begin(), text.end(), &handler);
  if (!reader.syntaxError.empty()) return Error::logged(std::move(reader.syntaxError));
  if (!reader.topLevelKind.empty()) {
    return Error::logged("expected a JSON object at the top level, found " + reader.topLevelKind);
  }
  if (!reader.duplicate.empty()) {
    return Error::logged("the key " + reader.duplicate +
                         " is given twice in one object (keys are matched ignoring letter case)");
  }
  migration = std::move(decoded);
  if (unknownKeys != nullptr) {
    for (std::string& key : reader.unknownKeys) unknownKeys->push_back(std::move(key));
  }
  if (!reader.error.empty()) return Error::logged(std::move(reader.error));
  return {};
}

}  // namespace kelvoran
