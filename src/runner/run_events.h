// The structured events of a run, beside its human lines: `-format=json` prints each as one
// line of JSON on standard output, and a program using the library receives them through its
// callback. Commands emit them where they print the line that says the same.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvoran {

// {"event": KIND, ...}: the keys in the order they were added.
using RunEvent = nlohmann::ordered_json;
using EventListener = std::function<void(const RunEvent&)>;

// Where events go from now on; an empty listener (the default) drops them. Set by the entry
// point before a command runs; events are emitted from the thread that runs the command.
void setEventListener(EventListener listener);
bool eventsWanted();

// Sends {"event": kind} followed by `fields` to the listener, if there is one.
void emitEvent(std::string_view kind, RunEvent fields = RunEvent::object());

// Milliseconds since `start`, to three decimals, for the "ms" of an event.
double millisecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace kelvoran
