// The bordered console table and the data type listing printed with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datatypes/catalogue.h"

namespace kelvoran {

// Border, centred upper-case header, border, left-aligned rows, border; widths in characters.
std::string renderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);

// list datatypes [database]: the rows of the catalogues chosen (from the database table).
void TableOfDataTypes(const std::vector<RegisteredCatalogue>& catalogues);

}  // namespace kelvoran
