#include "base/result.h"

namespace kelvoran {

void showError(const Error& error) {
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
    case ErrorForm::Reported:
      break;
  }
}

}  // namespace kelvoran
