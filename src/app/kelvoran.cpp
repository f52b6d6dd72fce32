/*
 * Collects the arguments, runs the command and maps its result, or an exception, to an exit code.
 */
#include <exception>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "base/console.h"
#include "base/result.h"

// The one place a failure becomes output and an exit status.
int main(int argc, char** argv) {
  using namespace kelvoran;
  // With argc 0 there is no program name to skip, and argv + 1 would lie beyond the end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = kExitFailure;
  try {
    Status run = runKelvoran(args, argc > 0 ? argv[0] : "kelvoran");
    status = run ? kExitOk : run.error().status;
    if (!run) showError(run.error());
  } catch (const std::exception& error) {
    showError(Error::loggedStatus(error.what()));
    status = kExitFailure;
  }
  flushOut();
  return status;
}
