// What the tests expect the binary to print, built with the console's own functions so an
// expectation follows the program's form of a status line instead of restating it.
#pragma once

#include <string>
#include <string_view>

#include "base/console.h"

namespace kelvoran::test {

// A status line as a run prints it, in colour (the runs of the tests keep it): without its line
// end, as RUNNING is printed, and with it.
inline std::string colouredStatus(Tag tag, std::string_view message) {
  setColorChoice(ColorChoice::Always);
  return statusLine(tag, message);
}
inline std::string statusText(Tag tag, std::string_view message) {
  return colouredStatus(tag, message) + "\n";
}
inline std::string error(std::string_view message) { return statusText(Tag::Error, message); }
inline std::string info(std::string_view message) { return statusText(Tag::Info, message); }

// A migration file of `version` as a run in the migration directory names it.
inline std::string path(const std::string& version) { return "./" + version + ".json.klvrn"; }

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace kelvoran::test
