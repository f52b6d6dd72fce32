// Where a driver module is looked for: KELVORAN_DRIVER_DIR; then, in a program that uses the
// shared library, beside the library (the build tree) and in kelvoran/ beside it (an install:
// lib/libkelvoran.so and lib/kelvoran/); then beside the executable (the build tree), then
// ../lib/kelvoran from it (an install: bin/ and lib/kelvoran/ side by side).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvoran {

// The directories in search order, each ending in "/". `configured` is KELVORAN_DRIVER_DIR
// (skipped when empty); `executable` is the real path of the running program, symlinks
// resolved (skipped when empty); `library` the real path of the shared library kelvoran's code
// runs from, when it is not the executable itself (else empty).
std::vector<std::string> driverDirectories(std::string_view configured, std::string_view executable,
                                           std::string_view library = {});

// The first directory that holds `file`, joined with it; else an error that names every
// place looked in and the variable that adds one.
Result<std::string> findDriverFile(const std::string& file,
                                   const std::vector<std::string>& directories,
                                   bool configuredIsSet);

}  // namespace kelvoran
