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

void emitEvent(std::string_view kind, RunEvent fields) {
  if (!eventsWanted()) return;
  RunEvent event = {{"event", std::string(kind)}};
  for (auto& [key, value] : fields.items()) event[key] = std::move(value);
  listener()(event);
}

}  // namespace kelvoran
