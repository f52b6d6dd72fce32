#include "datatypes/kelvoran_tabwriter.h"

namespace kelvoran {
std::string renderTable(const std::vector<std::string>&, const std::vector<std::vector<std::string>>&) { return {}; }
void TableOfDataTypes(std::string_view) {}
}  // namespace kelvoran
