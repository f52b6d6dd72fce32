/*
 * Writes a command's events as JSON lines while it runs and tallies them for a closing summary.
 * The constructor diverts the human-readable output and installs a log sink and an event listener
 * that both use this object, so it has to live as long as the command runs; the destructor removes
 * them. finish comes after the command and writes its lines directly, so they are not counted.
 */
#include "app/json_events.h"

#include <utility>

#include "base/console.h"
#include "runner/run_events.h"

namespace kelvoran {
namespace {

// The field whose value tells the events of a kind apart in the summary.
const char* distinguishingField(std::string_view kind) {
  if (kind == "migration") return "outcome";
  if (kind == "finding") return "severity";
  if (kind == "status") return "state";
  if (kind == "verdict") return "verdict";
  if (kind == "mark") return "action";
  if (kind == "plan") return "direction";
  return nullptr;
}

void writeLine(const RunEvent& event) {
  // Bytes that are not UTF-8 (a file name can hold any) become U+FFFD instead of an exception.
  printDocument(event.dump(-1, ' ', false, RunEvent::error_handler_t::replace) + "\n");
  // Flushed line by line, so a program reading a pipe sees an event while the command still runs.
  flushOut();
}

}  // namespace

JsonEventLines::JsonEventLines(std::string command, bool verbose) : command_(std::move(command)) {
  if (verbose) {
    setStandardOutputReserved(true);
  } else {
    setStatusLinesSilenced(true);
  }
  setLogSink([this](std::string_view line) { lastLogged_ = std::string(line); },
             /*stillPrinted=*/true);
  setEventListener([this](const RunEvent& event) {
    const std::string kind = event.value("event", "");
    std::map<std::string, std::size_t>& byValue = counts_[kind];
    // The empty key holds the total of the kind; named values are counted beside it.
    ++byValue[""];
    if (const char* field = distinguishingField(kind)) {
      const auto value = event.find(field);
      if (value != event.end() && value->is_string()) ++byValue[value->get<std::string>()];
    }
    writeLine(event);
  });
}

JsonEventLines::~JsonEventLines() {
  setEventListener({});
  setLogSink({});
  setStatusLinesSilenced(false);
  setStandardOutputReserved(false);
}

void JsonEventLines::finish(const Status& outcome) {
  const int exit = outcome ? kExitOk : outcome.error().status;
  if (!outcome) {
    const Error& error = outcome.error();
    // An error without a message was already logged, so the last logged line takes its place.
    writeLine({{"event", "error"},
               {"message", error.message.empty() ? lastLogged_ : error.message},
               {"exit", exit}});
  }
  RunEvent counts = RunEvent::object();
  for (const auto& [kind, byValue] : counts_) {
    // Only a total: the kind becomes a plain number. Otherwise it becomes an object with "total"
    // and one count for each value.
    if (byValue.size() == 1) {
      counts[kind] = byValue.at("");
      continue;
    }
    RunEvent detail = {{"total", byValue.at("")}};
    for (const auto& [value, n] : byValue) {
      if (!value.empty()) detail[value] = n;
    }
    counts[kind] = std::move(detail);
  }
  writeLine({{"event", "summary"}, {"command", command_}, {"exit", exit}, {"counts", counts}});
}

}  // namespace kelvoran
