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
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "dialects/schema_snapshot.h"
#include "dialects/sql_script.h"
#include "runner/history_replay.h"
#include "runner/migrate_up_down.h"
#include "runner/pending.h"
#include "runner/schema_diff.h"
#include "runner/scratch_database.h"

namespace kelvoran {
namespace {

struct Tally {
  int ok = 0, different = 0, irreversible = 0, failed = 0, notVerifiable = 0;
  int checked() const { return ok + different + irreversible + failed + notVerifiable; }
};

std::string plural(int count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The versions under test: named on the command line, every file (-all), or the pending ones.
Result<std::set<std::string>> versionsUnderTest(const RunRequest& request,
                                                const LiveHistory& history) {
  const Config& config = request.config;
  std::vector<std::string> words(request.words.begin() + 1, request.words.end());
  std::set<std::string> chosen;
  if (!words.empty()) {
    for (const std::string& word : words) {
      if (word.starts_with("-")) {
        return Error::statusLine("options go before the command word: kelvoran " + word +
                                 " verify");
      }
    }
    Result<std::vector<std::string>> found = checkMigrationFilesExists(config, words);
    if (!found) {
      // As up says it: then which file was looked for.
      printStatus(Tag::Error, "Any one of the version number of the file mentioned is wrong.");
      return std::move(found).error();
    }
    for (const std::string& path : *found) {
      CheckedFile checked = checkMigrationFile(
          config, path, parseMaxFileSize(config.MaxFileSize).value_or(kDefaultMaxFileSize));
      if (checked.problem) {
        return Error::statusLine("cannot use migration file \"" + path +
                                 "\": " + checked.problem->reason);
      }
      chosen.insert(checked.file.id());
    }
    return chosen;
  }
  if (config.VerifyAll == "true") {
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

class Verifier {
 public:
  Verifier(const Config& config, const Dialect& dialect, ScratchDatabase& scratch)
      : config_(config),
        dialect_(dialect),
        scratch_(scratch.connection()),
        session_(dialect, config, scratch.connection(), scratch.otherDatabases()),
        options_{.ignoreColumnOrder = config.IgnoreColumnOrder == "true"} {}

  ScratchSession& session() { return session_; }
  const Tally& tally() const { return tally_; }
  // The first migration whose up half was not run (it acts outside the database), and how
  // many verdicts came after it: those rest on a history without it.
  std::vector<std::string>& notRun() { return notRun_; }
  int verdictsAfterNotRun() const { return verdictsAfterNotRun_; }

  // Applies an applied migration that is not under test, so the next one finds its schema.
  Status replay(const RunFile& file) {
    current_.reset();
    if (Status begun = session_.begin(); !begun) return begun;
    if (auto failure = session_.apply(file.migration, file.migration.Up)) {
      if (failure->outside) {
        notReplayed(file, *failure, notRun_);
        return session_.commit();
      }
      return Error::statusLine("replaying the history in the scratch database: " + file.path +
                               " failed: " + describe(*failure));
    }
    return session_.commit();
  }

  // Up, down, up again. False when the scratch state is no longer known, so nothing after this
  // migration can be verified.
  Result<bool> check(const RunFile& file) {
    const Migration& migration = file.migration;
    const Scope scope = scopeOf(migration, dialect_.syntax);
    Result<const SchemaSnapshot*> before = currentSnapshot();
    if (!before) return std::move(before).error();
    const SchemaSnapshot s0 = restricted(**before, scope, sequencesRead());
    if (Status begun = session_.begin(); !begun) return std::move(begun).error();
    scope_ = &scope;

    if (!notRun_.empty()) ++verdictsAfterNotRun_;
    session_.mark("kelvoran_before");
    if (auto failure = session_.apply(migration, migration.Up)) {
      if (failure->outside) {
        report(file, "not verifiable: " + describe(*failure));
        ++tally_.notVerifiable;
        if (notRun_.empty()) verdictsAfterNotRun_ = 0;
        notRun_.push_back(file.path);
        return finish();
      }
      report(file, "up failed: " + describe(*failure));
      ++tally_.failed;
      return recover("kelvoran_before", s0);
    }
    if (isEmptyHalf(migration.Down, dialect_.syntax)) {
      report(file, "irreversible: its down half is empty (up applied, not reverted)");
      ++tally_.irreversible;
      Result<SchemaSnapshot> applied = read();
      if (!applied) return std::move(applied).error();
      mergeInto(*current_, std::move(*applied), scope, sequencesRead());
      return finish();
    }
    Result<SchemaSnapshot> s1 = read();
    if (!s1) return std::move(s1).error();

    session_.mark("kelvoran_applied");
    if (auto failure = session_.apply(migration, migration.Down)) {
      if (failure->outside) {  // nothing of down was sent: the state is the one after up
        report(file, "not verifiable: " + describe(*failure));
        ++tally_.notVerifiable;
        mergeInto(*current_, std::move(*s1), scope, sequencesRead());
        return finish();
      }
      report(file, "down failed: " + describe(*failure));
      ++tally_.failed;
      return recover("kelvoran_applied", *s1);
    }
    Result<SchemaSnapshot> reverted = read();
    if (!reverted) return std::move(reverted).error();
    std::vector<SchemaDifference> differences =
        compareSnapshots(s0, *reverted, downWords(), options_);

    if (auto failure = session_.apply(migration, migration.Up)) {
      for (const SchemaDifference& difference : differences) report(file, difference.text);
      report(file, "up failed when applied again after down: " + describe(*failure));
      ++tally_.failed;
      return recover("kelvoran_applied", *s1);
    }
    Result<SchemaSnapshot> reapplied = read();
    if (!reapplied) return std::move(reapplied).error();
    for (SchemaDifference& difference : compareSnapshots(*s1, *reapplied, reapplyWords(), options_))
      differences.push_back(std::move(difference));

    if (differences.empty()) {
      report(file, "ok");
      ++tally_.ok;
    } else {
      for (const SchemaDifference& difference : differences) report(file, difference.text);
      ++tally_.different;
    }
    mergeInto(*current_, std::move(*reapplied), scope, sequencesRead());
    return finish();
  }

 private:
  // Whether a narrow read gives the sequences (where a column type can make one).
  bool sequencesRead() const { return narrowReadsSequences(dialect_.driverModule); }

  // The part of the scratch schema the migration under check can change.
  Result<SchemaSnapshot> read() {
    const std::set<std::string>* tables = scope_ != nullptr && *scope_ ? &**scope_ : nullptr;
    return readSchemaSnapshot(scratch_, dialect_.driverModule, config_.MigrationTableName, tables,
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
          readSchemaSnapshot(scratch_, dialect_.driverModule, config_.MigrationTableName);
      if (!snapshot) return std::move(snapshot).error();
      current_ = std::move(*snapshot);
    }
    return &*current_;
  }

  Result<bool> finish() {
    if (Status committed = session_.commit(); !committed) return std::move(committed).error();
    return true;
  }

  // After a failed step: back to the state `known` of the mark, by rolling back to it where the
  // database can, else only when the failed step changed nothing.
  Result<bool> recover(const std::string& mark, const SchemaSnapshot& known) {
    if (session_.rollbackTo(mark)) {
      mergeInto(*current_, known, *scope_, sequencesRead());
      return finish();
    }
    Result<SchemaSnapshot> now = read();
    if (now && *now == known) {
      mergeInto(*current_, std::move(*now), *scope_, sequencesRead());
      return finish();
    }
    return false;
  }

  static void report(const RunFile& file, const std::string& text) {
    printLine(shown(file.path + ": " + text));
    flushOut();
  }

  const Config& config_;
  const Dialect& dialect_;
  Connection& scratch_;
  ScratchSession session_;
  CompareOptions options_;
  std::optional<SchemaSnapshot> current_;  // the whole scratch schema, read on first need
  const Scope* scope_ = nullptr;           // of the migration under check
  Tally tally_;
  std::vector<std::string> notRun_;
  int verdictsAfterNotRun_ = 0;
};

}  // namespace

Status verifyMigrations(const RunRequest& request) {
  const Config& config = request.config;
  if (Status named = databaseNamed(config); !named) return named;
  printStatus(Tag::Info, "Reading migration files...");
  Result<LiveHistory> history = readLiveHistory(config);
  if (!history) return std::move(history).error();
  Result<std::vector<const RunFile*>> applied = appliedFiles(*history);
  if (!applied) return std::move(applied).error();
  Result<std::set<std::string>> underTest = versionsUnderTest(request, *history);
  if (!underTest) return std::move(underTest).error();
  if (underTest->empty()) {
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
  while (!steps.empty() && !underTest->contains(steps.back()->id())) steps.pop_back();

  InterruptGuard interruptible;
  const Dialect& dialect = dialectFor(config);
  Result<std::unique_ptr<ScratchDatabase>> scratch =
      ScratchDatabase::open(dialect, config, *history->live);
  if (!scratch) return std::move(scratch).error();
  printStatus(Tag::Info, "Verifying " + plural(static_cast<int>(underTest->size()), "migration") +
                             " in the scratch database " + (*scratch)->name() + "...");
  flushOut();

  // The verifier's session uses the scratch connection: it ends before the database is closed.
  Tally tally;
  std::string stoppedAt;
  std::vector<std::string> notRun;
  int verdictsAfterNotRun = 0;
  {
    Verifier verifier(config, dialect, **scratch);
    std::size_t leading = 0;
    while (leading < steps.size() && !underTest->contains(steps[leading]->id())) ++leading;
    if (Status replayed = replayUp(verifier.session(),
                                   {steps.begin(), steps.begin() + static_cast<long>(leading)},
                                   verifier.notRun());
        !replayed) {
      return replayed;
    }
    for (std::size_t i = leading; i < steps.size(); ++i) {
      if (int signal = interruptSignal()) return interruptedRun(signal);
      const RunFile& file = *steps[i];
      if (!underTest->contains(file.id())) {
        if (Status replayed = verifier.replay(file); !replayed) return replayed;
        continue;
      }
      Result<bool> known = verifier.check(file);
      if (!known) return std::move(known).error();
      if (!*known) {
        stoppedAt = file.path;
        break;
      }
    }
    tally = verifier.tally();
    notRun = verifier.notRun();
    verdictsAfterNotRun = verifier.verdictsAfterNotRun();
  }
  if (int signal = interruptSignal()) return interruptedRun(signal);
  if (Status closed = (*scratch)->close(); !closed) return closed;

  if (!stoppedAt.empty()) {
    printStatus(Tag::Error, shown("the failure of " + stoppedAt +
                                  " left the scratch schema in a state no migration describes: "
                                  "the migrations after it were not verified."));
  }
  if (!notRun.empty() && verdictsAfterNotRun > 0) {
    printStatus(Tag::Info,
                shown("the " + plural(verdictsAfterNotRun, "verdict") + " after " + notRun.front() +
                      " may be wrong: its up half acts outside the database, " +
                      "so the scratch database went on without it" +
                      (notRun.size() > 1
                           ? " (and without " +
                                 plural(static_cast<int>(notRun.size()) - 1, "more migration") + ")"
                           : std::string()) +
                      "."));
  }
  std::string summary = "verify: " + plural(tally.checked(), "migration") +
                        " checked: " + std::to_string(tally.ok) + " ok, " +
                        std::to_string(tally.different) + " with differences, " +
                        std::to_string(tally.irreversible) + " irreversible, " +
                        std::to_string(tally.failed) + " failed";
  if (tally.notVerifiable > 0)
    summary += ", " + std::to_string(tally.notVerifiable) + " not verifiable";
  printStatus(Tag::Info, summary + ".");
  if (tally.different > 0 || tally.failed > 0 || tally.notVerifiable > 0 || !stoppedAt.empty())
    return Error::reported(kExitFailure);
  return {};
}

}  // namespace kelvoran
