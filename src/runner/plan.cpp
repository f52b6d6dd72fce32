#include "runner/plan.h"

#include <algorithm>
#include <map>
#include <memory>

#include "base/console.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "dialects/migration_statements.h"
#include "dialects/sql_script.h"
#include "migration/version.h"
#include "runner/migrate_up_down.h"
#include "runner/open_run.h"
#include "runner/read_files.h"
#include "runner/run_events.h"

namespace kelvoran {
namespace {

// A path inside an SQL comment: a line end in it would end the comment and make the rest of
// the name a statement of the script.
std::string commentSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // The test is on the unsigned byte: where char is signed, the bytes of a UTF-8 name are
    // negative and would pass for control characters.
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

// A statement ended by ";" for a script; one whose last line is a comment gets it on a line of
// its own.
std::string terminated(std::string_view statement) {
  std::string text(statement);
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  // A blank statement comes back as it is, since there is nothing for a ";" to end.
  if (end == std::string::npos) return text;
  text.resize(end + 1);
  if (text.back() == ';') return text;
  const std::size_t lineStart = text.rfind('\n');
  // A "--" anywhere in the last line counts, even inside a string literal, which merely puts the
  // ";" on a line of its own. "SELECT 1 -- one" becomes "SELECT 1 -- one", a line end and ";"; on
  // the same line the ";" would belong to the comment.
  const bool lastLineComment =
      text.find("--", lineStart == std::string::npos ? 0 : lineStart) != std::string::npos;
  return text + (lastLineComment ? "\n;" : ";");
}

// A delimiter the mysql client can end `statement` with: one the text does not hold.
std::string clientDelimiter(std::string_view statement) {
  for (std::string delimiter : {"$$", "//", ";;", "$$$", "///"}) {
    if (statement.find(delimiter) == std::string_view::npos) return delimiter;
  }
  std::string delimiter = "$$";
  while (statement.find(delimiter) != std::string_view::npos) delimiter += '$';
  return delimiter;
}

bool holdsSemicolon(std::string_view statement, SqlSyntax syntax) {
  const std::vector<SqlToken> tokens = tokenizeSql(statement, syntax);
  return std::any_of(tokens.begin(), tokens.end(),
                     [](const SqlToken& token) { return token.kind == SqlToken::Kind::Semicolon; });
}

// Raw SQL for the mysql client, which ends a statement at every ";" outside quotes and
// comments, also inside the BEGIN ... END body of a trigger, procedure or event: such a
// statement goes between DELIMITER lines, as the client expects it, and the ";" that ended it
// is left out. Other SQL stays as written.
std::string forMysqlClient(std::string_view sql) {
  const std::vector<SqlStatement> statements = splitStatements(sql, SqlSyntax::MySQL);
  std::vector<bool> compound;
  for (const SqlStatement& statement : statements) {
    compound.push_back(holdsSemicolon(sql.substr(statement.begin, statement.end - statement.begin),
                                      SqlSyntax::MySQL));
  }
  if (std::find(compound.begin(), compound.end(), true) == compound.end()) return terminated(sql);
  std::string out;
  std::size_t done = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const SqlStatement& statement = statements[i];
    std::string between(sql.substr(done, statement.begin - done));
    if (i > 0 && compound[i - 1]) {
      // Only blanks, comments and the ";" that ended the compound statement: that one goes.
      for (const SqlToken& token : tokenizeSql(between, SqlSyntax::MySQL)) {
        if (token.kind != SqlToken::Kind::Semicolon) continue;
        between.erase(static_cast<std::size_t>(token.text.data() - between.data()), 1);
        break;
      }
    }
    const std::string_view text = sql.substr(statement.begin, statement.end - statement.begin);
    if (compound[i]) {
      // The DELIMITER line goes after the ";" that ended the statement before and before the
      // comments that lead this one: a client that keeps comments (--comments) reads DELIMITER
      // only where no statement has begun.
      std::size_t lead = 0;
      if (i > 0 && !compound[i - 1]) {
        for (const SqlToken& token : tokenizeSql(between, SqlSyntax::MySQL)) {
          if (token.kind != SqlToken::Kind::Semicolon) continue;
          lead = static_cast<std::size_t>(token.text.data() - between.data()) + 1;
          break;
        }
      }
      out.append(between, 0, lead);
      const std::string comments = between.substr(lead);
      const std::string delimiter = clientDelimiter(comments + std::string(text));
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += "DELIMITER " + delimiter + "\n";
      out.append(comments.substr(std::min(comments.size(), comments.find_first_not_of("\r\n"))));
      out += std::string(text) + delimiter + "\nDELIMITER ;";
    } else {
      out.append(between);
      out.append(text);
    }
    done = statement.end;
  }
  std::string_view rest = sql.substr(done);
  if (compound.back()) {
    for (const SqlToken& token : tokenizeSql(rest, SqlSyntax::MySQL)) {
      if (token.kind != SqlToken::Kind::Semicolon) continue;
      const std::size_t at = static_cast<std::size_t>(token.text.data() - rest.data());
      out.append(rest.substr(0, at));
      rest = rest.substr(at + 1);
      break;
    }
  }
  out.append(rest);
  return compound.back() ? out.substr(0, out.find_last_not_of(" \t\r\n") + 1) : terminated(out);
}

std::string indented(std::string_view statement) {
  std::string out = "    ";
  for (char c : statement) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// Holds nothing: a plan writes nothing to the database, so LockRun can hand this out at once.
class PlannedRunLock final : public RunLock {};

// The backend of a plan: the history read from the database (or none offline), then kept in
// step as each migration is printed instead of sent.
class PlanBackend final : public MigInterface {
 public:
  PlanBackend(const DatabaseSettings& settings, std::unique_ptr<MigInterface> database, bool sql)
      : dialect_(settings.row()), settings_(settings), database_(std::move(database)), sql_(sql) {}

  // The calls that would write apart from ProcessNow return an error, so a run that reached one
  // would stop rather than carry on as if it had been done.
  Status CreateMigrationTable() override { return Error::logged("plan changes nothing"); }

  Result<std::string> GetLastMigrationNo() override {
    Result<const VersionSet*> versions = RecordedVersions();
    if (!versions) return std::move(versions).error();
    return (*versions)->empty() ? std::string() : *(*versions)->rbegin();
  }

  // The set is copied because ProcessNow changes it. The pointer returned is to the member, so a
  // caller that keeps it sees later migrations come and go. A failed read leaves recorded_ unset,
  // and the next call reads again.
  Result<const VersionSet*> RecordedVersions() override {
    if (!recorded_) {
      if (database_) {
        Result<const VersionSet*> read = database_->RecordedVersions();
        if (!read) return std::move(read).error();
        recorded_ = **read;
      } else {
        recorded_.emplace();
      }
    }
    return &*recorded_;
  }

  // Works as RecordedVersions does: one successful read, then the backend's own copy.
  Result<const StoredChecksums*> Checksums() override {
    if (!checksums_) {
      if (database_) {
        Result<const StoredChecksums*> read = database_->Checksums();
        if (!read) return std::move(read).error();
        checksums_ = **read;
      } else {
        checksums_.emplace();
      }
    }
    return &*checksums_;
  }

  Status RecordChecksum(const std::string&, const std::string&) override {
    return Error::logged("plan changes nothing");
  }

  // The file whose half ProcessNow is handed next, for the listing's heading.
  void nextFile(const std::string& path) { path_ = path; }

  // Builds and renders the files' statements ahead, on a few threads, for the context each is
  // expected to run in: the first up of a pass may still find the checksum table absent, every
  // later one finds it made. ProcessNow takes a file's work from here when its context is the
  // one expected, and does it itself otherwise.
  void prepare(const std::vector<const RunFile*>& files, Direction direction, bool oneTransaction) {
    prepared_.clear();
    if (files.size() < kPreparedAtLeast || !RecordedVersions() || !Checksums()) return;
    const bool tableExists = checksums_->tableExists;
    const bool holdsNames = checksums_->holdsNames();
    std::vector<std::optional<Prepared>> work(files.size());
    forEachFileInParallel(files.size(), [&](std::size_t i) {
      const RunFile& file = *files[i];
      const UpDown& half = direction == Direction::Up ? file.migration.Up : file.migration.Down;
      if (file.migration.Vars == "true" || !isValidVersion(file.id())) return;
      const MigrationContext context{
          .inRunTransaction = oneTransaction,
          .checksumTableExists = direction == Direction::Up ? i > 0 || tableExists : tableExists,
          .checksumKeyHoldsNames = holdsNames};
      const SqlScript sql(half.Sql);
      Result<MigrationStatements> planned =
          migrationStatements(dialect_, settings_.history, settings_.indexAffixes, file.migration,
                              half, direction, sql, context);
      if (!planned) return;
      work[i] = Prepared{&half, direction, context, file.path,
                         render(*planned, file.migration, direction, sql, file.path)};
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (work[i]) prepared_.emplace(&files[i]->migration, std::move(*work[i]));
    }
  }

  ProcessResult ProcessNow(const Migration& lm, const UpDown& mig, Direction direction) override {
    const bool repeatable = lm.Repeatable == "true";
    if (!isValidVersion(lm.ID) && !repeatable)
      return Error::logged("invalid migration version \"" + lm.ID + "\"");
    Result<const VersionSet*> recorded = RecordedVersions();
    if (!recorded) return std::move(recorded).error();
    Result<const StoredChecksums*> checksums = Checksums();
    if (!checksums) return std::move(checksums).error();
    const MigrationContext context{.inRunTransaction = inRunTransaction_,
                                   .checksumTableExists = checksums_->tableExists,
                                   .checksumKeyHoldsNames = checksums_->holdsNames()};
    Rendered rendered;
    if (auto ahead = prepared_.find(&lm);
        ahead != prepared_.end() && ahead->second.fits(mig, direction, context, path_)) {
      rendered = std::move(ahead->second.rendered);
      prepared_.erase(ahead);
    } else {
      const SqlScript sql(mig.Sql);
      Result<MigrationStatements> planned = migrationStatements(
          dialect_, settings_.history, settings_.indexAffixes, lm, mig, direction, sql, context);
      if (!planned) return std::move(planned).error();
      rendered = render(*planned, lm, direction, sql, path_);
    }
    ++migrations_;
    if (rendered.outside) ++outside_;
    statements_ += rendered.statements;
    out(rendered.text);
    emitEvent("plan", std::move(rendered.event));

    if (direction == Direction::Up) {
      if (!repeatable) recorded_->insert(lm.ID);
      checksums_->tableExists = true;
      checksums_->byVersion[lm.ID] = std::move(rendered.checksum);
    } else {
      recorded_->erase(lm.ID);
      checksums_->byVersion.erase(lm.ID);
    }
    // A squash's statements record or remove every version it replaced as well.
    for (const std::string& version : replacedVersions(lm)) {
      if (version == lm.ID) continue;
      if (direction == Direction::Up) {
        recorded_->insert(version);
      } else {
        recorded_->erase(version);
        checksums_->byVersion.erase(version);
      }
    }
    return std::optional<StatementFailure>();
  }

  ProcessResult RecordOnly(const std::string&, Direction, const std::string&) override {
    return Error::logged("plan changes nothing");
  }
  const std::map<std::string, std::size_t>& RecordedMoreThanOnce() const override {
    return database_ ? database_->RecordedMoreThanOnce() : noDuplicates_;
  }
  const ServerRole& Role() const override { return database_ ? database_->Role() : noRole_; }

  Result<std::unique_ptr<RunLock>> LockRun(int) override {
    return std::unique_ptr<RunLock>(std::make_unique<PlannedRunLock>());
  }
  bool TransactionalDDL() const override { return dialect_.transactionalDdl; }
  std::string OutsideTransactionReason(const Migration& lm, const UpDown& mig) const override {
    return outsideTransactionReason(dialect_, lm, mig.Sql);
  }

  Result<std::unique_ptr<RunTransaction>> BeginRunTransaction() override {
    // Loaded before anything is printed, so a history that cannot be read ends the plan without a
    // BEGIN in the output.
    if (Result<const StoredChecksums*> known = Checksums(); !known) return std::move(known).error();
    inRunTransaction_ = true;
    out(sql_ ? "BEGIN;\n" : "All of them in one transaction:\n");
    return std::unique_ptr<RunTransaction>(std::make_unique<PlannedTransaction>(*this));
  }

  // "3 migrations, 11 statements, 1 outside a transaction"
  std::string summary() const {
    return counted(migrations_, "migration") + ", " + counted(statements_, "statement") + ", " +
           std::to_string(outside_) + " outside a transaction";
  }

  void out(std::string_view text) const {
    if (sql_) {
      printDocument(text);
    } else {
      // Qualified because the member function print hides the one of the namespace.
      kelvoran::print(text);
    }
  }

 private:
  class PlannedTransaction final : public RunTransaction {
   public:
    explicit PlannedTransaction(PlanBackend& plan) : plan_(plan) {}
    // Clears the flag also when the transaction is dropped without Commit; otherwise later
    // migrations would still be planned as part of it. The reference means the backend must
    // outlive this object.
    ~PlannedTransaction() override { plan_.inRunTransaction_ = false; }
    std::optional<StatementFailure> Commit() override {
      plan_.out(plan_.sql_ ? "COMMIT;\n" : "");
      plan_.inRunTransaction_ = false;
      return std::nullopt;
    }

   private:
    PlanBackend& plan_;
  };

  std::string transactionText(const MigrationStatements& planned) const {
    switch (planned.transaction) {
      case TransactionUse::Own:
        return "in a transaction";
      case TransactionUse::Run:
        return "in the run's one transaction";
      case TransactionUse::None:
        break;
    }
    // A reason given for this migration comes first; without one the text falls back on the
    // dialect as a whole.
    if (!planned.outsideReason.empty()) return "outside a transaction: " + planned.outsideReason;
    return "outside a transaction: " + std::string(dialect_.name) +
           " commits each schema change at once";
  }

  // What the listing says of one migration, and what the plan counts of it.
  struct Rendered {
    std::string text;
    RunEvent event;
    std::string checksum;
    std::size_t statements = 0;
    bool outside = false;
  };

  // A file's work done ahead, and what it was done for.
  struct Prepared {
    const UpDown* half;
    Direction direction;
    MigrationContext context;
    std::string path;
    Rendered rendered;

    bool fits(const UpDown& sent, Direction now, const MigrationContext& found,
              const std::string& file) const {
      return half == &sent && direction == now && context == found && path == file;
    }
  };

  // Below this many files the threads cost more than they save.
  static constexpr std::size_t kPreparedAtLeast = 64;

  // Touches nothing of the plan's state: it runs on several threads at once.
  Rendered render(const MigrationStatements& planned, const Migration& lm, Direction direction,
                  const SqlScript& sql, const std::string& path) const {
    Rendered rendered;
    rendered.outside = planned.transaction == TransactionUse::None;
    rendered.checksum = planned.checksum;
    const std::string heading = path + ": " + (direction == Direction::Up ? "up" : "down") + " " +
                                lm.ID + ", " + transactionText(planned);
    std::string text = sql_ ? "\n-- " + commentSafe(heading) + "\n" : shown(heading) + "\n";
    const bool own = planned.transaction == TransactionUse::Own;
    if (sql_ && own) text += "BEGIN;\n";
    RunEvent event = {{"file", path},
                      {"version", lm.ID},
                      {"direction", direction == Direction::Up ? "up" : "down"},
                      {"transaction", transactionText(planned)},
                      {"statements", RunEvent::array()}};
    rendered.statements = statementCount(planned, sql, dialect_.syntax);
    for (const PlannedStatement& statement : planned.statements) {
      const std::string written = withValues(dialect_, statement);
      if (!sql_) {
        // On a terminal, as up echoes it: escaped, so a statement cannot rewrite the screen.
        text += indented(shown(written));
      } else if (statement.isRawSql() && dialect_.syntax == SqlSyntax::MySQL) {
        text += forMysqlClient(written);
      } else {
        text += terminated(written);
      }
      text += '\n';
      if (eventsWanted()) event["statements"].push_back(written);
    }
    if (sql_ && own) text += "COMMIT;\n";
    rendered.text = std::move(text);
    rendered.event = std::move(event);
    return rendered;
  }

  const Dialect& dialect_;
  const DatabaseSettings& settings_;
  std::unique_ptr<MigInterface> database_;  // null offline
  const bool sql_;
  std::optional<VersionSet> recorded_;
  std::optional<StoredChecksums> checksums_;
  bool inRunTransaction_ = false;
  std::string path_;
  std::map<const Migration*, Prepared> prepared_;  // by the file's document
  std::size_t migrations_ = 0;
  std::size_t statements_ = 0;
  std::size_t outside_ = 0;
  // What RecordedMoreThanOnce and Role return offline. They are members because both return
  // references, which have to stay valid after the call.
  const std::map<std::string, std::size_t> noDuplicates_;
  const ServerRole noRole_;
};

// A plan names each file in its listing instead of the RUNNING and SUCCESS lines of a run.
class PlanLines final : public MigrationLines {
 public:
  explicit PlanLines(PlanBackend& plan) : plan_(plan) {}
  void running(const RunFile& file) override { plan_.nextFile(file.path); }
  void succeeded(const RunFile&, Direction, std::size_t) override {}
  void willRun(const std::vector<const RunFile*>& files, Direction direction,
               bool oneTransaction) override {
    plan_.prepare(files, direction, oneTransaction);
  }

 private:
  PlanBackend& plan_;
};

}  // namespace

Status planMigrations(const RunRequest& request, const PlanRequest& options) {
  const bool redo = request.command == Command::Redo;
  const bool down = request.command == Command::Down;
  if (!redo && !down && request.command != Command::Up) {
    return Error::plain("plan what? Give up [VERSION...], down [N] or redo [VERSION...], e.g. " +
                        std::string("kelvoran plan up"));
  }
  const std::string& command = request.words.front();  // as typed
  const DatabaseSettings& settings = request.database;
  std::unique_ptr<MigInterface> database;
  if (!options.offline) {
    Result<OpenedRun> opened = openRun(settings, DatabaseUse::Read);
    if (!opened) return std::move(opened).error();
    database = std::move(opened->db);
  }
  auto plan = std::make_unique<PlanBackend>(settings, std::move(database), options.sql);
  PlanBackend& planned = *plan;
  if (options.sql) {
    // The run's own lines go to standard error: standard output is the script alone.
    setStandardOutputReserved(true);
    printDocument("-- kelvoran plan " + command + " on " + std::string(settings.row().name) + "\n");
    if (!settings.row().clientScriptSession.empty()) {
      printDocument(std::string(settings.row().clientScriptSession) + "\n");
    }
  }
  RunContext run;
  run.db = std::move(plan);
  PlanLines lines(planned);
  run.lines = &lines;
  Status done;
  if (redo) {
    done = migrateUpDown(request, run, Direction::Down);
    if (done) done = migrateUpDown(request, run, Direction::Up);
  } else {
    done = migrateUpDown(request, run, down ? Direction::Down : Direction::Up);
  }
  if (!done) return done;
  planned.out(options.sql ? "\n-- " + planned.summary() + "\n" : planned.summary() + "\n");
  return {};
}

}  // namespace kelvoran
