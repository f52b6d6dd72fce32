// The boundary between kelvoran and a driver module (kelvoran-driver-<database>.so): the one
// function a module exports, and what kelvoran hands it. Only a module links a database client
// library, so commands that need no database never pay for loading one. Modules are built with
// the executable by the same compiler and flags, so C++ types cross the boundary as they are.
#pragma once

#include <string_view>

#include "dialects/connection.h"

namespace kelvoran {

// What a module may call in kelvoran: it links no part of kelvoran's core, so the executable's
// console (its buffered output and NO_COLOR setting) stays the only one.
struct DriverHost {
  void (*log)(std::string_view message);  // the logger, for server notices
};

// Opens the connection of one run into `attempt` (which holds an error until then); the error's
// message is the server's or the library's reason alone. An out parameter: a function with C
// linkage returns no C++ class.
using OpenConnectionFunction = void(const ConnectionSettings& settings, const DriverHost& host,
                                    OpenAttempt& attempt);

inline constexpr const char* kOpenConnectionSymbol = "kelvoranOpenConnection";

}  // namespace kelvoran

// Defined by each module.
extern "C" kelvoran::OpenConnectionFunction kelvoranOpenConnection;

// Marks the module's one exported symbol; everything else in a module is hidden.
#define KELVORAN_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
