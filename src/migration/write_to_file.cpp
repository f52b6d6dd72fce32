#include "migration/write_to_file.h"

namespace kelvoran {
std::string writeToFile(const std::string& f, const Migration&, const std::string&) { return f + ": not implemented"; }
std::string writeToFile(const std::string& f, const Config&, const std::string&) { return f + ": not implemented"; }
}  // namespace kelvoran
