// The settings whose values are words or numbers from a fixed set, checked once the sources are
// merged, so a mistyped value stops the run before it connects anywhere.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"

namespace kelvoran {

// -sslMode's words, in order of growing protection; "prefer" when none is given.
std::span<const std::string_view> sslModes();
inline constexpr std::string_view kDefaultSslMode = "prefer";

// An empty value passes (the default applies). The errors have exit status 2; `name` says where
// the value came from.
Status checkSslMode(std::string_view value, std::string_view name = "-sslMode");

// A whole number of seconds from `least` to 86400; an empty value passes. `option` names the
// setting in the message ("-connectTimeout").
Status checkSeconds(std::string_view option, std::string_view value, int least);

}  // namespace kelvoran
