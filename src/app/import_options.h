// The words after `import`: the format, the folder, and -adopt and -historyTable anywhere
// among them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "runner/import.h"

namespace kelvoran {

// `words` are the positional words, "import" first. Errors are usage errors with import's
// listing.
Result<ImportRequest> parseImportOptions(const std::vector<std::string>& words);

}  // namespace kelvoran
