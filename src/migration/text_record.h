// A record of named texts whose names are known only when it is built: the configuration file
// goes through the codecs as one, so they need not know the settings of the floor above.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoran {

struct TextRecord {
  std::string rootName;                                      // the XML root element written
  std::vector<std::pair<std::string, std::string>> entries;  // name and text, in file order

  template <class Self, class Visitor>
  static void fields(Self& record, Visitor&& v) {
    for (auto& entry : record.entries) v(std::string_view(entry.first), entry.second);
  }
};

}  // namespace kelvoran
