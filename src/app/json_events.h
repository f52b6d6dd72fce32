// -format=json: a command's events as JSON Lines on standard output, one object a line, ending
// with a summary (and an error event when the command failed). The human lines go nowhere, or
// to standard error with -verbose; logger lines stay on standard error.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvoran {

class JsonEventLines {
 public:
  // Starts writing events, for the command named by `command` (its full word).
  JsonEventLines(std::string command, bool verbose);
  ~JsonEventLines();
  JsonEventLines(const JsonEventLines&) = delete;
  JsonEventLines& operator=(const JsonEventLines&) = delete;

  // Ends the command: an "error" event when `outcome` is a failure, then the "summary".
  void finish(const Status& outcome);

 private:
  std::string command_;
  // Events seen, by kind, and by kind and the value that tells them apart (a migration's
  // outcome, a finding's severity, ...).
  std::map<std::string, std::map<std::string, std::size_t>> counts_;
  std::string lastLogged_;  // the last logger line, the message of a failure shown there
};

}  // namespace kelvoran
