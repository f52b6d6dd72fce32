// kelvoran as a C++ library: open a run from settings, then up, down, redo, status, plan,
// check, verify and mark, each returning what it did instead of printing it.
//
//   kelvoran::api::Run run;
//   run.set("DbType", "sqlite3");
//   run.set("DbName", "app.db");
//   run.addDocument("20240101000000.json.klvrn", kFirstMigration);
//   kelvoran::api::Outcome created = run.create();
//   kelvoran::api::Outcome applied = run.up();
//   if (!applied.ok()) std::cerr << applied.error << "\n";
//
// The settings are the configuration file's fields, with the same checks and, when the run is
// opened with readEnvironment, the same precedence over the KELVORAN_ variables and the
// working directory's configuration file as options have. Nothing throws: every failure is an
// Outcome with its exit status and message. kelvoran.h is the same for C.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvoran::api {

// One migration that ran, or was planned or judged.
struct MigrationOutcome {
  std::string file;
  std::string version;
  std::string direction;  // "up" or "down"
  // "applied", "reverted", or "failed"; for a failure `effect` says what it left behind.
  std::string outcome;
  // For a failure: "rolled back", "partly applied", "unknown", ... as the run reports it.
  std::string effect;
  std::string error;  // the database's message for a failure, else ""
  int statements = 0;
  double milliseconds = 0;
  // A repeatable migration, whose `version` is its name ("R_active_users").
  bool repeatable = false;
};

// One finding of check.
struct Finding {
  std::string severity;  // "ERROR" or "WARNING"
  std::string file, version, rule, message, saferForm;
};

struct Outcome {
  int exitStatus = 0;  // as the command line exits: 0 ok, 1 failed, 2 usage, 3 not up to date
  std::string error;   // what went wrong, "" when it succeeded
  // Every event of the run as one JSON object, in order (the lines of -format=json).
  std::vector<std::string> events;
  std::vector<MigrationOutcome> migrations;
  std::vector<Finding> findings;

  bool ok() const { return exitStatus == 0; }
};

class Run {
 public:
  // Built-in defaults; with readEnvironment, also the KELVORAN_ variables and the working
  // directory's configuration file, below what set() gives.
  explicit Run(bool readEnvironment = false);
  ~Run();
  Run(Run&&) noexcept;
  Run& operator=(Run&&) noexcept;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // One setting by its configuration-file field name (letter case ignored); false, with
  // lastError(), for a field that does not exist. Values are checked when a command runs.
  bool set(const std::string& field, const std::string& value);

  // A migration document held by the program (the bytes of a file named `name`). Once one is
  // added, the run's migrations are the added documents alone.
  bool addDocument(const std::string& name, const std::string& bytes);

  // Called with each event (one JSON object) as it happens, for progress.
  void onEvent(std::function<void(const std::string& eventJson)> callback);

  const std::string& lastError() const;

  Outcome create();
  Outcome up(const std::vector<std::string>& versions = {});
  Outcome down(int steps = 1);
  Outcome redo(const std::vector<std::string>& versions = {});
  Outcome status();
  // words: "up" [VERSION...], "down" [N] or "redo" [VERSION...]
  Outcome plan(const std::vector<std::string>& words);
  Outcome check();
  Outcome verify(const std::vector<std::string>& versions = {});
  // words: "applied"|"pending" VERSION..., "applied" "-upTo" VERSION, "checksum" VERSION...
  Outcome mark(const std::vector<std::string>& words);

 private:
  struct State;
  Outcome command(std::vector<std::string> words);
  std::unique_ptr<State> state_;
};

// The library's version, e.g. "0.4".
std::string version();

}  // namespace kelvoran::api
