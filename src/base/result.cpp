/*
 * Routes an error to the console function its form names, after printing its extra output line if
 * it has one.
 */
#include "base/result.h"

namespace kelvoran {

void showError(const Error& error) {
  if (!error.outputLine.empty()) printLine(error.outputLine);
  switch (error.form) {
    case ErrorForm::Logged:
      logLine(error.message);
      break;
    case ErrorForm::Status:
      printStatus(Tag::Error, error.message);
      break;
    case ErrorForm::LoggedStatus:
      logLine(statusLine(Tag::Error, error.message));
      break;
    case ErrorForm::Plain:
      printErrorLine(error.message);
      break;
    // An outputLine, if set, has still been printed above.
    case ErrorForm::Reported:
      break;
  }
}

}  // namespace kelvoran
