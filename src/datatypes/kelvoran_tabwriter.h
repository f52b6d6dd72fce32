// The bordered console table and the data type listing printed with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

// Border, centred upper-case header, border, left-aligned rows, border; widths in characters.
std::string renderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);

// list datatypes [database]: rows of every catalogue whose display name equals the argument
// ignoring case, or of all of them for an empty argument.
void TableOfDataTypes(std::string_view database);

}  // namespace kelvoran
