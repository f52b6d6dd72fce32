// Which half of a migration a pass runs. The words "up" and "down" stay in the output only.
#pragma once

namespace kelvoran {

enum class Direction { Up, Down };

}  // namespace kelvoran
