// What a command of the runner is given: the merged settings and the words typed after the
// options, nothing else of the option pipeline.
#pragma once

#include <string>
#include <vector>

#include "app/config.h"

namespace kelvoran {

struct RunRequest {
  Config config;
  std::vector<std::string> words;  // positional words; [0] is the command word
  std::string command;             // the command word as typed: "redo", "r", ...
};

}  // namespace kelvoran
