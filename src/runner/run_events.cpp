/*
 * Holds the one listener of the process and hands it each event as an ordered JSON object; without
 * a listener, emitting does nothing.
 */
#include "runner/run_events.h"

#include <string>
#include <utility>

namespace kelvoran {
namespace {

EventListener& listener() {
  static EventListener current;
  return current;
}

}  // namespace

void setEventListener(EventListener next) { listener() = std::move(next); }

bool eventsWanted() { return static_cast<bool>(listener()); }

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The cast drops what is below a microsecond: 1234567 ns becomes 1234, returned as 1.234.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return static_cast<double>(micros) / 1000.0;
}

void emitEvent(std::string_view kind, RunEvent fields) {
  if (!eventsWanted()) return;
  // Put in first so that "event" leads the printed keys.
  RunEvent event = {{"event", std::string(kind)}};
  for (auto& [key, value] : fields.items()) event[key] = std::move(value);
  listener()(event);
}

}  // namespace kelvoran
