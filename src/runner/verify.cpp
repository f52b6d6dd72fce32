// Each migration under test goes up, down and up again; the schema is read after every step and
// compared with the one before it. On a database whose schema changes roll back, each step is a
// savepoint, so a failing migration costs one rollback, not a rebuild of the scratch schema.
// A typed migration can change only the tables it names, so only those are read after its steps:
// the cost of a check does not grow with the size of the schema. No typed operation makes a
// trigger, so the triggers are read only where the tables had some before.
#include "runner/verify.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/console.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "dialects/schema_snapshot.h"
#include "dialects/sql_script.h"
#include "runner/file_variables.h"
#include "runner/history_replay.h"
#include "runner/migrate_up_down.h"
#include "runner/pending.h"
#include "runner/run_events.h"
#include "runner/schema_diff.h"
#include "runner/scratch_database.h"

namespace kelvoran {
namespace {

struct Tally {
  int ok = 0, unchanged = 0, different = 0, irreversible = 0, failed = 0, notVerifiable = 0;
  int checked() const { return ok + unchanged + different + irreversible + failed + notVerifiable; }
};

// The versions under test: named on the command line, every file (-all), or the pending ones.
Result<std::set<std::string>> versionsUnderTest(const RunRequest& request,
                                                const LiveHistory& history) {
  std::vector<std::string> words(request.words.begin() + 1, request.words.end());
  std::set<std::string> chosen;
  if (!words.empty()) {
    Result<std::vector<std::string>> found = checkMigrationFilesExists(request.files, words);
    if (!found) {
      // As up says it: then which file was looked for.
      printStatus(Tag::Error, "Any one of the version number of the file mentioned is wrong.");
      return std::move(found).error();
    }
    for (const std::string& path : *found) {
      CheckedFile checked = checkMigrationFile(request.files, request.database.row().syntax, path);
      if (checked.problem) {
        return Error::statusLine("cannot use migration file \"" + path +
                                 "\": " + checked.problem->reason);
      }
      chosen.insert(checked.file.id());
    }
    return chosen;
  }
  if (request.options.verifyAll) {
    for (const RunFile& file : history.files) chosen.insert(file.id());
    return chosen;
  }
  std::vector<const std::string*> versions;
  for (const RunFile& file : history.files) versions.push_back(&file.id());
  const std::vector<PendingState> states = pendingStates(versions, history.recorded);
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i].state == FileState::Pending) chosen.insert(history.files[i].id());
  }
  return chosen;
}

using Scope = std::optional<std::set<std::string>>;

// The tables a typed migration's two halves name: all they can change. Raw SQL may change
// anything, so it has no scope (nullopt), and neither has a name the snapshot cannot narrow to.
Scope scopeOf(const Migration& migration, SqlSyntax syntax) {
  std::set<std::string> tables;
  bool narrow = true;
  auto add = [&](const std::string& name) {
    narrow = narrow && isScopeName(name);
    tables.insert(name);
  };
  for (const UpDown* half : {&migration.Up, &migration.Down}) {
    if (!SqlScript(half->Sql).statements(syntax).empty()) return std::nullopt;
    for (const auto& op : half->AddColumn) add(op.TableName);
    for (const auto& op : half->AddIndex) add(op.TableName);
    for (const auto& op : half->CreateTable) add(op.TableName);
    for (const auto& op : half->DropColumn) add(op.TableName);
    for (const auto& op : half->DropIndex) add(op.TableName);
    for (const auto& op : half->DropTable) add(op.TableName);
    for (const auto& op : half->RenameTable) add(op.OldTableName), add(op.NewTableName);
  }
  if (!narrow) return std::nullopt;
  return tables;
}

// The part of `full` a narrow read of the scope gives: its tables and their triggers, and the
// sequences where the database reads them then.
SchemaSnapshot restricted(const SchemaSnapshot& full, const Scope& scope, bool withSequences) {
  if (!scope) return full;
  SchemaSnapshot part;
  if (withSequences) part.sequences = full.sequences;
  for (const std::string& table : *scope) {
    if (auto found = full.tables.find(table); found != full.tables.end())
      part.tables.insert(*found);
  }
  for (const auto& [key, definition] : full.triggers) {
    if (scope->contains(key.first)) part.triggers.emplace(key, definition);
  }
  return part;
}

// `full` with the part a scope covers replaced by `part`, read for that scope.
void mergeInto(SchemaSnapshot& full, SchemaSnapshot part, const Scope& scope, bool withSequences) {
  if (!scope) {
    full = std::move(part);
    return;
  }
  for (const std::string& table : *scope) full.tables.erase(table);
  std::erase_if(full.triggers,
                [&](const auto& entry) { return scope->contains(entry.first.first); });
  full.tables.merge(part.tables);
  full.triggers.merge(part.triggers);
  if (withSequences) full.sequences = std::move(part.sequences);
}

// Checks the migrations of a run in order. After each one the scratch database holds exactly
// the history's state after its up half, whatever its down half did: where the database rolls
// back, the state after the first up is a savepoint the check returns to; where it cannot
// (MariaDB, a half run outside a transaction) and the schema is no longer that state, the
// history is replayed again from an empty database up to it. A verdict so depends only on the
// migrations before it.
class Verifier {
 public:
  Verifier(const RunRequest& request, ScratchDatabase& scratch,
           const std::vector<const RunFile*>& steps)
      : historyTable_(request.database.history.table),
        dialect_(request.database.row()),
        database_(scratch),
        scratch_(scratch.connection()),
        session_(dialect_, request.database.indexAffixes, scratch.connection(),
                 scratch.otherDatabases()),
        steps_(steps),
        options_{.ignoreColumnOrder = request.options.ignoreColumnOrder} {}

  ScratchSession& session() { return session_; }
  const Tally& tally() const { return tally_; }
  // The migrations whose up half was not run (it acts outside the database, or failed), and
  // how many verdicts came after the first: those rest on a history without it.
  std::vector<std::string>& notRun() { return notRun_; }
  int verdictsAfterNotRun() const { return verdictsAfterNotRun_; }

  // Applies the up half of step `index`, not under test, so the next one finds its schema.
  Status replay(std::size_t index) {
    const RunFile& file = *steps_[index];
    current_.reset();
    if (Status begun = session_.begin(); !begun) return begun;
    if (auto failure = session_.apply(file.migration, file.migration.Up)) {
      if (failure->outside) {
        notReplayed(file, *failure, notRun_);
        skipped_.insert(index);
        return session_.commit();
      }
      return Error::statusLine("replaying the history in the scratch database: " + file.path +
                               " failed: " + describe(*failure));
    }
    return session_.commit();
  }

  // Notes the steps before `index` that the first replay left out.
  void leftOutBefore(std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
      if (std::find(notRun_.begin(), notRun_.end(), steps_[i]->path) != notRun_.end())
        skipped_.insert(i);
    }
  }

  // Up, down, up again, for step `index`; then back to the state after its first up.
  Status check(std::size_t index) {
    const RunFile& file = *steps_[index];
    const Migration& migration = file.migration;
    const Scope scope = scopeOf(migration, dialect_.syntax);
    scope_ = &scope;
    Result<const SchemaSnapshot*> before = currentSnapshot();
    if (!before) return std::move(before).error();
    const SchemaSnapshot s0 = restricted(**before, scope, sequencesRead());
    if (Status begun = session_.begin(); !begun) return begun;
    if (!notRun_.empty()) ++verdictsAfterNotRun_;

    session_.mark("kelvoran_before");
    auto failure = session_.apply(migration, migration.Up);
    if (int signal = interruptSignal()) return interruptedRun(signal);
    if (failure) {
      if (failure->outside) {
        report(file, "not verifiable: " + describe(*failure));
        ++tally_.notVerifiable;
      } else {
        report(file, "up failed: " + describe(*failure));
        ++tally_.failed;
      }
      if (notRun_.empty()) verdictsAfterNotRun_ = 0;
      notRun_.push_back(file.path);
      skipped_.insert(index);
      if (failure->outside) return finish();
      return restore("kelvoran_before", s0, nullptr, index);
    }
    Result<SchemaSnapshot> s1 = read();
    if (!s1) return std::move(s1).error();
    if (downLeavesChange(migration, dialect_.syntax)) {
      report(file, "irreversible: its down half is empty (up applied, not reverted)");
      ++tally_.irreversible;
      mergeInto(*current_, std::move(*s1), scope, sequencesRead());
      return finish();
    }

    session_.mark("kelvoran_applied");
    failure = session_.apply(migration, migration.Down);
    if (int signal = interruptSignal()) return interruptedRun(signal);
    if (failure) {
      if (failure->outside) {  // nothing of down was sent: the state is the one after up
        report(file, "not verifiable: " + describe(*failure));
        ++tally_.notVerifiable;
        mergeInto(*current_, std::move(*s1), scope, sequencesRead());
        return finish();
      }
      report(file, "down failed: " + describe(*failure));
      ++tally_.failed;
      return restore("kelvoran_applied", *s1, nullptr, index);
    }
    Result<SchemaSnapshot> reverted = read();
    if (!reverted) return std::move(reverted).error();
    std::vector<SchemaDifference> differences =
        compareSnapshots(s0, *reverted, downWords(), options_);

    failure = session_.apply(migration, migration.Up);
    if (int signal = interruptSignal()) return interruptedRun(signal);
    if (failure) {
      for (const SchemaDifference& difference : differences) report(file, difference.text);
      report(file, "up failed when applied again after down: " + describe(*failure));
      ++tally_.failed;
      return restore("kelvoran_applied", *s1, nullptr, index);
    }
    Result<SchemaSnapshot> reapplied = read();
    if (!reapplied) return std::move(reapplied).error();
    for (SchemaDifference& difference : compareSnapshots(*s1, *reapplied, reapplyWords(), options_))
      differences.push_back(std::move(difference));

    if (!differences.empty()) {
      for (const SchemaDifference& difference : differences) report(file, difference.text);
      ++tally_.different;
    } else if (*s1 == s0) {
      report(file, "no schema change");
      ++tally_.unchanged;
    } else {
      report(file, "ok");
      ++tally_.ok;
    }
    // A typed migration holds no data and changes nothing but the tables it names, and those
    // read exactly as after its first up: the state is that one already. Rolling back to it
    // would cost SQLite a new parse of the whole schema, once per migration.
    if (scope && differences.empty() && *reapplied == *s1) {
      mergeInto(*current_, std::move(*reapplied), scope, sequencesRead());
      return finish();
    }
    return restore("kelvoran_applied", *s1, &*reapplied, index);
  }

  // A repeatable after every migration: its up half applied, then applied again, since up
  // applies it again over itself whenever it changes. What it made stays for the next one.
  Status checkRepeatable(const RunFile& file) {
    current_.reset();
    if (Status begun = session_.begin(); !begun) return begun;
    if (!notRun_.empty()) ++verdictsAfterNotRun_;
    std::optional<ScratchFailure> failure = session_.apply(file.migration, file.migration.Up);
    const char* when = "up failed: ";
    if (!failure) {
      failure = session_.apply(file.migration, file.migration.Up);
      when = "not re-runnable: applying its up half a second time failed: ";
    }
    if (int signal = interruptSignal()) return interruptedRun(signal);
    if (!failure) {
      report(file, "ok");
      ++tally_.ok;
    } else if (failure->outside) {
      report(file, "not verifiable: " + describe(*failure));
      ++tally_.notVerifiable;
    } else {
      report(file, when + describe(*failure));
      ++tally_.failed;
    }
    return finish();
  }

 private:
  // Whether a narrow read gives the sequences (where a column type can make one).
  bool sequencesRead() const { return narrowReadsSequences(dialect_.driverModule); }

  // The part of the scratch schema the migration under check can change.
  Result<SchemaSnapshot> read() {
    const std::set<std::string>* tables = scope_ != nullptr && *scope_ ? &**scope_ : nullptr;
    return readSchemaSnapshot(scratch_, dialect_.driverModule, historyTable_, tables,
                              tables == nullptr || hasTriggersOn(*tables));
  }

  // Whether the schema before the migration under check has a trigger on one of these tables.
  bool hasTriggersOn(const std::set<std::string>& tables) const {
    if (!current_) return true;
    return std::any_of(current_->triggers.begin(), current_->triggers.end(),
                       [&](const auto& entry) { return tables.contains(entry.first.first); });
  }

  Result<const SchemaSnapshot*> currentSnapshot() {
    if (!current_) {
      Result<SchemaSnapshot> snapshot =
          readSchemaSnapshot(scratch_, dialect_.driverModule, historyTable_);
      if (!snapshot) return std::move(snapshot).error();
      current_ = std::move(*snapshot);
    }
    return &*current_;
  }

  Status finish() { return session_.commit(); }

  // Back to `known`, the state at the mark: by rolling back to it where the database can;
  // else, when the schema read now (`now`, if already read) is not that state, by replaying
  // the history through step `through` (its up half included unless it failed).
  Status restore(const std::string& mark, const SchemaSnapshot& known, const SchemaSnapshot* now,
                 std::size_t through) {
    if (session_.rollbackTo(mark)) {
      mergeInto(*current_, known, *scope_, sequencesRead());
      return finish();
    }
    std::optional<SchemaSnapshot> read_;
    if (now == nullptr) {
      Result<SchemaSnapshot> fresh = read();
      if (!fresh) return std::move(fresh).error();
      read_ = std::move(*fresh);
      now = &*read_;
    }
    if (*now == known) {
      mergeInto(*current_, known, *scope_, sequencesRead());
      return finish();
    }
    return rebuild(through);
  }

  // An empty scratch database, then the up half of every step through `through` that ran.
  Status rebuild(std::size_t through) {
    if (Status committed = session_.commit(); !committed) return committed;
    if (Status reset = database_.reset(); !reset) return reset;
    ++rebuilds_;
    current_.reset();
    if (Status begun = session_.begin(); !begun) return begun;
    for (std::size_t i = 0; i <= through; ++i) {
      if (int signal = interruptSignal()) return interruptedRun(signal);
      if (skipped_.contains(i)) continue;
      const RunFile& file = *steps_[i];
      if (auto failure = session_.apply(file.migration, file.migration.Up)) {
        return Error::statusLine("rebuilding the history in the scratch database: " + file.path +
                                 " failed: " + describe(*failure));
      }
    }
    return session_.commit();
  }

  static void report(const RunFile& file, const std::string& text) {
    printLine(shown(file.path + ": " + text));
    flushOut();
    if (eventsWanted()) {
      emitEvent("verdict", {{"file", file.path},
                            {"version", file.id()},
                            {"verdict", verdictWord(text)},
                            {"detail", text}});
    }
  }

  // The kind of a verdict line: its fixed opening, else a difference between two schemas.
  static const char* verdictWord(std::string_view text) {
    if (text == "ok") return "ok";
    if (text == "no schema change") return "no schema change";
    if (text.starts_with("irreversible")) return "irreversible";
    if (text.starts_with("not verifiable")) return "not verifiable";
    if (text.starts_with("up failed") || text.starts_with("down failed")) return "failed";
    return "difference";
  }

  const std::string historyTable_;
  const Dialect& dialect_;
  ScratchDatabase& database_;
  Connection& scratch_;
  ScratchSession session_;
  const std::vector<const RunFile*>& steps_;
  CompareOptions options_;
  std::optional<SchemaSnapshot> current_;  // the whole scratch schema, read on first need
  const Scope* scope_ = nullptr;           // of the migration under check
  Tally tally_;
  std::set<std::size_t> skipped_;  // steps whose up half is not in the scratch database
  std::vector<std::string> notRun_;
  int verdictsAfterNotRun_ = 0;
  int rebuilds_ = 0;
};

}  // namespace

Status verifyMigrations(const RunRequest& request) {
  // A usage error, before anything is read or sent.
  for (auto word = request.words.begin() + 1; word < request.words.end(); ++word) {
    if (word->starts_with("-")) {
      return Error::statusLine("options go before the command word: kelvoran " + *word + " verify",
                               kExitUsage);
    }
  }
  if (Status named = databaseNamed(request.database); !named) return named;
  printStatus(Tag::Info, "Reading migration files...");
  Result<LiveHistory> history = readLiveHistory(request.files, request.database);
  if (!history) return std::move(history).error();
  Result<std::vector<const RunFile*>> applied = appliedFiles(*history);
  if (!applied) return std::move(applied).error();
  Result<std::set<std::string>> underTest = versionsUnderTest(request, *history);
  if (!underTest) return std::move(underTest).error();
  if (underTest->empty() && history->repeatables.empty()) {
    printStatus(Tag::Info,
                "Nothing to verify: every migration file is applied (-all verifies "
                "them all).");
    return {};
  }

  // The files in run order up to the last under test: applied ones are replayed, files under test
  // checked, the others (pending, not chosen) left out.
  std::vector<const RunFile*> steps;
  for (const RunFile& file : history->files) {
    if (underTest->contains(file.id()) || history->recorded.contains(file.id()))
      steps.push_back(&file);
  }
  // The repeatables come after every applied migration, as up applies them.
  if (history->repeatables.empty()) {
    while (!steps.empty() && !underTest->contains(steps.back()->id())) steps.pop_back();
  }
  // As up would send them (its scope, the schemas it makes, what it runs), before anything is
  // sent: the up half of each step, the down half too of those under test.
  for (RunFile& file : history->files) {
    if (std::find(steps.begin(), steps.end(), &file) == steps.end()) continue;
    const ReplayedHalves halves =
        underTest->contains(file.id()) ? ReplayedHalves::Both : ReplayedHalves::Up;
    if (Status set = putVariablesIn(file, halves, request.options.variables); !set) return set;
  }
  for (RunFile& file : history->repeatables) {
    if (Status set = putVariablesIn(file, ReplayedHalves::Up, request.options.variables); !set)
      return set;
  }

  InterruptGuard interruptible;
  Result<std::unique_ptr<ScratchDatabase>> scratch =
      ScratchDatabase::open(request.database, request.options.scratchDb, *history->live);
  if (!scratch) return std::move(scratch).error();
  printStatus(Tag::Info, "Verifying " + counted(underTest->size(), "migration") +
                             (history->repeatables.empty()
                                  ? std::string()
                                  : " and " + counted(history->repeatables.size(), "repeatable")) +
                             " in the scratch database " + (*scratch)->name() + "...");
  flushOut();

  if (Status prepared =
          (*scratch)->prepare(schemasMadeBy(history->files, request.database.row().syntax));
      !prepared) {
    return prepared;
  }

  // The verifier's session uses the scratch connection: it ends before the database is closed.
  Tally tally;
  std::vector<std::string> notRun;
  int verdictsAfterNotRun = 0;
  {
    Verifier verifier(request, **scratch, steps);
    std::size_t leading = 0;
    while (leading < steps.size() && !underTest->contains(steps[leading]->id())) ++leading;
    if (Status replayed = replayUp(verifier.session(),
                                   {steps.begin(), steps.begin() + static_cast<long>(leading)},
                                   verifier.notRun());
        !replayed) {
      return replayed;
    }
    verifier.leftOutBefore(leading);
    for (std::size_t i = leading; i < steps.size(); ++i) {
      if (int signal = interruptSignal()) return interruptedRun(signal);
      Status done = underTest->contains(steps[i]->id()) ? verifier.check(i) : verifier.replay(i);
      if (!done) return done;
    }
    for (const RunFile& repeatable : history->repeatables) {
      if (Status done = verifier.checkRepeatable(repeatable); !done) return done;
    }
    tally = verifier.tally();
    notRun = verifier.notRun();
    verdictsAfterNotRun = verifier.verdictsAfterNotRun();
  }
  if (int signal = interruptSignal()) return interruptedRun(signal);
  if (Status closed = (*scratch)->close(); !closed) return closed;

  if (!notRun.empty() && verdictsAfterNotRun > 0) {
    printStatus(
        Tag::Info,
        shown("the " + counted(static_cast<std::size_t>(verdictsAfterNotRun), "verdict") +
              " after " + notRun.front() + " may be wrong: its up half could not be run in the " +
              "scratch database, which went on without it" +
              (notRun.size() > 1
                   ? " (and without " + counted(notRun.size() - 1, "more migration") + ")"
                   : std::string()) +
              "."));
  }
  std::string summary =
      "verify: " + counted(static_cast<std::size_t>(tally.checked()), "migration") +
      " checked: " + std::to_string(tally.ok) + " ok, " +
      (tally.unchanged > 0 ? std::to_string(tally.unchanged) + " with no schema change, "
                           : std::string()) +
      std::to_string(tally.different) + " with differences, " + std::to_string(tally.irreversible) +
      " irreversible, " + std::to_string(tally.failed) + " failed";
  if (tally.notVerifiable > 0)
    summary += ", " + std::to_string(tally.notVerifiable) + " not verifiable";
  printStatus(Tag::Info, summary + ".");
  if (tally.different > 0 || tally.failed > 0 || tally.notVerifiable > 0)
    return Error::reported(kExitFailure);
  return {};
}

}  // namespace kelvoran
