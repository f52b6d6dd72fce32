/*
 * Opens the run's connection through the dialect's driver module and, while a server cannot be
 * reached, keeps trying until the waiting time is used up. connectDatabase turns the settings into
 * what the driver gets, makes a first attempt and enters its waiting loop only for an Unreachable
 * failure. Any other failure, on the first attempt or a later one, goes to connectionError, which
 * joins the place, the driver's reason and a hint chosen by the kind of failure.
 */
#include "dialects/connect.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/console.h"
#include "base/text.h"
#include "dialects/driver_loader.h"

namespace kelvoran {
namespace {

// Also the line between a quick refusal and a slow attempt: one that took this long counts as a
// server that answers nothing.
constexpr auto kRetryPause = std::chrono::seconds(1);
// libpq takes a connect timeout under 2 s as 2 s, so an attempt with less time left than that
// would end after the waiting time.
constexpr int kShortestAttempt = 2;

// The reason is tested before the mode, so a server without TLS gets its own hint even under
// verify-full, where advice about the CA would not help.
std::string tlsHint(const ConnectionSettings& settings, const std::string& reason) {
  const std::string& mode = settings.sslMode;
  if (reason.find("does not support") != std::string::npos ||
      reason.find("does not offer") != std::string::npos) {
    return "the server offers no TLS: set it up there, or choose a weaker -sslMode";
  }
  if (mode == "disable" || mode == "allow") {
    return "the server may accept only TLS: use -sslMode=require, or verify-full with "
           "-sslRootCert";
  }
  if (mode == "verify-ca" || mode == "verify-full") {
    std::string hint = settings.sslRootCert.empty()
                           ? "give the CA that signed the server's certificate with -sslRootCert"
                           : "check that -sslRootCert names the CA that signed the server's "
                             "certificate";
    if (mode == "verify-full") hint += ", and that -h is a name the certificate holds";
    return hint;
  }
  return "TLS with the server failed: check its certificate set-up, or choose another -sslMode";
}

}  // namespace

ConnectionSettings connectionFor(const DatabaseSettings& database, Access access) {
  ConnectionSettings settings = database.connection;
  settings.readOnly = access == Access::ReadOnly;
  // A single host that takes no writes is refused after connecting, in kelvoran's words.
  settings.writable = access == Access::ReadWrite && settings.host.find(',') != std::string::npos;
  return settings;
}

std::string serverAddress(const Dialect& dialect, const ConnectionSettings& settings) {
  if (!dialect.hasServer) return quoteText(settings.database);
  std::string host = settings.host.empty() ? "localhost" : settings.host;
  // An IPv6 address has colons of its own, so without brackets the port could not be told apart.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + (settings.port.empty() ? std::string(dialect.defaultPort) : settings.port);
}

// Needs a failed attempt, as it reads the error straight away. A driver that could not be loaded
// or an empty file name gives the bare reason, since there is no place worth naming.
std::string connectionError(const Dialect& dialect, const ConnectionSettings& settings,
                            const OpenAttempt& attempt) {
  const std::string& reason = attempt.opened.error().message;
  if (attempt.failure == OpenFailure::NoDriver) return reason;
  if (!dialect.hasServer && settings.database.empty()) return reason;
  std::string message = dialect.hasServer ? "cannot connect to " + std::string(dialect.name) +
                                                " at " + serverAddress(dialect, settings)
                                          : "cannot open the " + std::string(dialect.name) +
                                                " database " + serverAddress(dialect, settings);
  message += ": " + reason;
  std::string hint;
  switch (attempt.failure) {
    case OpenFailure::NeedsPassword:
      // When a password was given, this advice would mislead, so the driver's reason stands
      // without a hint.
      if (settings.password.empty()) {
        hint =
            "no password was given: use -p, KELVORAN_DBPASSWORD, -url or DbPassword in the "
            "configuration file";
      }
      break;
    case OpenFailure::Tls:
      hint = tlsHint(settings, reason);
      break;
    case OpenFailure::Unreachable:
      hint =
          "is the server running and accepting TCP connections there? -wait=SECONDS waits "
          "for one that is starting";
      break;
    case OpenFailure::Refused:
      if (!dialect.hasServer && settings.readOnly) {
        hint = "a command that only reads opens an existing file and never creates one: check -d";
      }
      break;
    case OpenFailure::NoDriver:
      break;
  }
  if (!hint.empty()) message += " (" + hint + ")";
  return message;
}

OpenedConnection connectDatabase(const DatabaseSettings& database, Access access) {
  using Clock = std::chrono::steady_clock;
  const Dialect& dialect = database.row();
  ConnectionSettings settings = connectionFor(database, access);
  const int waitSeconds = dialect.hasServer ? database.limits.wait : 0;
  // Set before the first attempt, so the time that attempt takes counts towards the wait.
  const auto deadline = Clock::now() + std::chrono::seconds(waitSeconds);

  const auto firstStarted = Clock::now();
  OpenAttempt attempt = openWithDriver(dialect.driverModule, settings);
  bool lastAttemptSlow = Clock::now() - firstStarted >= kRetryPause;
  if (!attempt.opened && attempt.failure == OpenFailure::Unreachable && waitSeconds > 0) {
    printStatus(Tag::Info, "Waiting up to " + std::to_string(waitSeconds) + " s for " +
                               std::string(dialect.name) + " at " +
                               serverAddress(dialect, settings) + " to accept connections...");
    flushOut();
    // Kept apart because the field in settings is overwritten before each retry; clamping against
    // that value could only ever shrink it.
    const int connectTimeout = settings.connectTimeoutSeconds;
    // A server that comes up and then asks for a password changes the failure, which ends the loop
    // and is reported below.
    while (!attempt.opened && attempt.failure == OpenFailure::Unreachable) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        return Error::loggedStatus(
            std::string(dialect.name) + " at " + serverAddress(dialect, settings) +
            " did not accept connections within " + std::to_string(waitSeconds) +
            " s: " + attempt.opened.error().message);
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, left));
      // The last attempt ends with the waiting time, not a whole connect timeout later.
      const auto remaining =
          std::chrono::floor<std::chrono::seconds>(deadline - Clock::now()).count();
      // A server that answers nothing would hold a short last attempt past the deadline; one
      // that refuses at once (not listening yet) is tried up to the end.
      if (remaining < kShortestAttempt && lastAttemptSlow) {
        // Sleeps out the rest, never a negative time, and lets the next pass report the timeout.
        std::this_thread::sleep_for(std::max<Clock::duration>(deadline - Clock::now(), {}));
        continue;
      }
      // With a connect timeout of 10, 25 s left gives 10, 7 gives 7 and 1 gives 2, so only a last
      // attempt after a quick one is allowed more than the time left.
      settings.connectTimeoutSeconds =
          static_cast<int>(std::clamp<long long>(remaining, kShortestAttempt, connectTimeout));
      const auto started = Clock::now();
      attempt = openWithDriver(dialect.driverModule, settings);
      // Measured anew each time: a server that first answers nothing and later refuses at once is
      // again tried up to the end.
      lastAttemptSlow = Clock::now() - started >= kRetryPause;
    }
  }
  if (!attempt.opened) return Error::loggedStatus(connectionError(dialect, settings, attempt));
  return std::move(attempt.opened);
}

}  // namespace kelvoran
