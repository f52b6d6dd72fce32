#include "migration/xml_codec.h"

#include <algorithm>

#include <pugixml.hpp>

#include "base/text.h"
#include "migration/record_codec.h"

namespace kelvoran {

bool inXmlCharacterRange(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

namespace {

using codec::kIsList;
using codec::kIsText;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

void appendXmlText(std::string& out, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [codePoint, length] = nextUtf8(text, pos);
    pos += length;
    switch (codePoint) {
      case '"':
        out += "&#34;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '\t':
        out += "&#x9;";
        continue;
      case '\n':
        out += "&#xA;";
        continue;
      case '\r':
        out += "&#xD;";
        continue;
      default:
        break;
    }
    if (codePoint == kInvalidByte || !inXmlCharacterRange(codePoint)) {
      out += kReplacementCharacter;
    } else {
      out.append(text.substr(pos - length, length));
    }
  }
}

// Every opening tag starts a line of prefix " " plus two spaces per depth; a closing tag stays
// on the line of its content unless the element has child elements.
class XmlWriter {
 public:
  template <class T>
  std::string root(std::string_view name, const T& record) {
    element(name, record, 0);
    return std::move(out_);
  }

 private:
  void openTag(std::string_view name, int depth) {
    if (!out_.empty()) out_ += '\n';
    out_ += ' ';
    out_.append(2 * static_cast<std::size_t>(depth), ' ');
    out_ += '<';
    out_ += name;
    out_ += '>';
  }

  void closeTag(std::string_view name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  template <class T>
  void element(std::string_view name, const T& v, int depth) {
    if constexpr (kIsText<T>) {
      openTag(name, depth);
      appendXmlText(out_, v);
      closeTag(name);
    } else if constexpr (kIsList<T>) {
      for (const auto& item : v) element(name, item, depth);
    } else {
      openTag(name, depth);
      bool anyChild = false;
      T::fields(v, [&](std::string_view key, const auto& field) {
        if (codec::omitted(field)) return;
        anyChild = true;
        element(key, field, depth + 1);
      });
      if (anyChild) {
        out_ += "\n ";
        out_.append(2 * static_cast<std::size_t>(depth), ' ');
      }
      closeTag(name);
    }
  }

  std::string out_;
};

std::string directText(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

// The element a broken-off document was still inside of when parsing stopped: the last child,
// if it is an element. Its text or list item may be cut short, so it is not taken.
pugi::xml_node unfinishedChild(pugi::xml_node node, bool unfinished) {
  if (!unfinished) return {};
  pugi::xml_node last = node.last_child();
  return last.type() == pugi::node_element ? last : pugi::xml_node();
}

// The field an element names: its name exactly, else ignoring letter case, as JSON keys are
// matched; -1 when it names none.
template <class T>
int fieldNamed(T& record, std::string_view name) {
  int exact = -1, folded = -1, index = 0;
  T::fields(record, [&](std::string_view key, auto&) {
    if (exact < 0 && key == name) exact = index;
    if (folded < 0 && equalsIgnoringAsciiCase(key, name)) folded = index;
    ++index;
  });
  return exact >= 0 ? exact : folded;
}

// `path` names the element ("up.createTable[0]") in the paths of unknown elements. Only a list
// repeats its element; a second text or record element (in any letter case) would silently
// win, so the first such is described in `duplicate` ("<id> in <Migration> is given twice").
template <class T>
void decodeElement(pugi::xml_node node, T& record, bool unfinished, const std::string& path,
                   std::vector<std::string>* unknown, std::string& duplicate) {
  const pugi::xml_node cut = unfinishedChild(node, unfinished);
  // The spelling each text or record field was first given in.
  std::vector<std::pair<int, std::string_view>> seen;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    const std::string childPath = path.empty() ? std::string(name) : path + "." + child.name();
    const bool childUnfinished = child == cut;
    const int wanted = fieldNamed(record, name);
    if (wanted < 0) {
      if (unknown != nullptr) unknown->push_back(childPath);
      continue;
    }
    int index = 0;
    T::fields(record, [&](std::string_view key, auto& field) {
      if (index++ != wanted) return;
      using Field = std::remove_cvref_t<decltype(field)>;
      if constexpr (kIsText<Field> || codec::kIsRecord<Field>) {
        const auto earlier = std::find_if(seen.begin(), seen.end(),
                                          [&](const auto& entry) { return entry.first == wanted; });
        if (earlier != seen.end() && duplicate.empty()) {
          duplicate =
              "<" + std::string(key) + "> in <" + std::string(node.name()) + "> is given twice";
          if (earlier->second != name) {
            duplicate += ", as <" + std::string(earlier->second) + "> and <" + std::string(name) +
                         "> (element names are matched ignoring letter case)";
          }
        }
        seen.emplace_back(wanted, name);
      }
      if constexpr (kIsText<Field>) {
        if (!childUnfinished) field = directText(child);
      } else if constexpr (codec::kIsTextList<Field>) {
        if (!childUnfinished) field.push_back(directText(child));
      } else if constexpr (kIsList<Field>) {
        if (childUnfinished) return;
        const std::string itemPath = childPath + "[" + std::to_string(field.size()) + "]";
        decodeElement(child, field.emplace_back(), false, itemPath, unknown, duplicate);
      } else {
        decodeElement(child, field, childUnfinished, childPath, unknown, duplicate);
      }
    });
  }
}

template <class T>
Status decodeRecord(std::string_view text, T& record, std::vector<std::string>* unknownKeys) {
  pugi::xml_document document;
  // Whitespace-only text is kept so an SQL text of blanks survives a round trip.
  const pugi::xml_parse_result parsed = document.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  const bool complete = static_cast<bool>(parsed);
  // On a parse error the tree holds what came before the error; the complete parts are taken.
  // A document with an element given twice is taken not at all.
  T decoded = record;
  std::string duplicate;
  std::vector<std::string> unknown;
  if (pugi::xml_node root = document.document_element())
    decodeElement(root, decoded, !complete, "", &unknown, duplicate);
  if (!duplicate.empty()) return Error::logged("the element " + duplicate);
  record = std::move(decoded);
  if (unknownKeys != nullptr)
    unknownKeys->insert(unknownKeys->end(), unknown.begin(), unknown.end());
  if (complete) return {};
  return Error::logged("XML parse error at " +
                       codec::describePosition(text, static_cast<std::size_t>(parsed.offset)) +
                       " (offset " + std::to_string(parsed.offset) + "): " + parsed.description());
}

}  // namespace

std::string encodeXml(const Migration& migration) {
  return XmlWriter().root(Migration::kRootName, migration);
}
std::string encodeXml(const TextRecord& record) {
  return XmlWriter().root(record.rootName, record);
}

Status decodeXml(std::string_view text, Migration& migration,
                 std::vector<std::string>* unknownKeys) {
  return decodeRecord(text, migration, unknownKeys);
}
Status decodeXml(std::string_view text, TextRecord& record, std::vector<std::string>* unknownKeys) {
  return decodeRecord(text, record, unknownKeys);
}

}  // namespace kelvoran
