// -color (config Color): turns the console's colour escapes on or off for the run.
#pragma once

#include "app/config.h"
#include "base/result.h"

namespace kelvoran {

// Sets the console's colour choice from config.Color; an unknown word is a usage error.
Status applyColorSetting(const Config& config);

}  // namespace kelvoran
