// Settings that go into SQL text as names are checked before any command runs.
#pragma once

#include "app/config.h"
#include "base/result.h"

namespace kelvoran {

// IndexPrefix and IndexSuffix become part of index names in statements: only letters, digits,
// "_" and "$" are accepted. The usage error (status 2) names the option and the field.
Status checkIndexAffixes(const Config& config);

}  // namespace kelvoran
