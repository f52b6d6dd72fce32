/*
 * Turns the Color word of the configuration into the console's colour choice. Words match exactly,
 * so Always is refused; an empty word leaves the current choice as it is.
 */
#include "app/color_setting.h"

#include "app/options.h"
#include "base/text.h"

namespace kelvoran {

Status applyColorSetting(const Config& config) {
  const std::string& word = config.Color;
  if (word.empty()) return {};
  if (word == "always") {
    setColorChoice(ColorChoice::Always);
  } else if (word == "never") {
    setColorChoice(ColorChoice::Never);
  } else if (word == "auto") {
    setColorChoice(ColorChoice::Auto);
  } else {
    return Error::plain("invalid -color value " + quoteText(word) + ": use always, never or auto");
  }
  return {};
}

}  // namespace kelvoran
