#include "dialects/sql_backend.h"

#include "base/console.h"
#include "base/text.h"
#include "dialects/migration_statements.h"
#include "dialects/sql_script.h"
#include "migration/version.h"

namespace kelvoran {
namespace {

bool isNamePart(std::string_view part) {
  if (part.empty()) return false;
  for (char ch : part) {
    if (!isAsciiAlnum(ch) && ch != '_') return false;
  }
  return true;
}

// The one transaction of a single-transaction run. While it is open, migrations open none of
// their own; rolled back unless committed, and then what the history kept since BEGIN is read
// again. A failed rollback says nothing: the failure that caused it is what gets reported, and
// a broken connection has rolled back already.
class SingleRunTransaction final : public RunTransaction {
 public:
  SingleRunTransaction(Connection& connection, HistoryCache& history, bool& inRunTransaction)
      : connection_(connection), history_(history), inRunTransaction_(inRunTransaction) {}
  SingleRunTransaction(const SingleRunTransaction&) = delete;
  SingleRunTransaction& operator=(const SingleRunTransaction&) = delete;
  ~SingleRunTransaction() override {
    inRunTransaction_ = false;
    if (committed_) return;
    // A failed COMMIT may leave the transaction open (SQLite).
    if (open_ && connection_.inTransaction()) connection_.rollback();
    history_.forget();
  }

  DbResult begin() {
    DbResult result = connection_.begin();
    open_ = inRunTransaction_ = result.ok;
    return result;
  }

  std::optional<StatementFailure> Commit() override {
    DbResult result = connection_.commit();
    inRunTransaction_ = false;
    if (!result.ok) return commitFailure(result);
    committed_ = true;
    return std::nullopt;
  }

 private:
  Connection& connection_;
  HistoryCache& history_;
  bool& inRunTransaction_;
  bool open_ = false;
  bool committed_ = false;
};

}  // namespace

bool isValidTableName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return isNamePart(name);
  return isNamePart(name.substr(0, dot)) && isNamePart(name.substr(dot + 1));
}

// PostgreSQL cuts a longer name short without a word, so "..._checksums" and the history table
// could meet in one name; MySQL refuses it, after the history table was made. Both are
// avoided by refusing the name before anything is sent.
std::string nameLimitProblem(const Dialect& dialect, const HistoryNames& history) {
  if (dialect.identifierLimit == 0) return {};
  const std::string& table = history.table;
  const std::size_t dot = table.find('.');
  const std::string schema = dot == std::string::npos ? std::string() : table.substr(0, dot);
  const std::string checksums = history.checksumTable();
  const std::string tablePart = dot == std::string::npos ? checksums : checksums.substr(dot + 1);
  const std::string limit = std::to_string(dialect.identifierLimit);
  if (schema.size() > dialect.identifierLimit) {
    return "migration table name \"" + table + "\" is too long: its schema name exceeds " +
           std::string(dialect.name) + "'s limit of " + limit + " bytes for a name";
  }
  if (tablePart.size() <= dialect.identifierLimit) return {};
  const std::size_t room = dialect.identifierLimit - (checksums.size() - table.size());
  return "migration table name \"" + table + "\" is too long: its checksum table \"" + checksums +
         "\" would exceed " + std::string(dialect.name) + "'s limit of " + limit +
         " bytes for a name (use at most " + std::to_string(room) +
         " bytes for the table name, -migTableName)";
}

Result<std::unique_ptr<MigInterface>> SqlBackend::open(const DatabaseSettings& database,
                                                       Access access) {
  const Dialect& dialect = database.row();
  OpenedConnection opened = connectDatabase(database, access);
  if (!opened) return std::move(opened).error();
  Result<ServerRole> role = probeServer(dialect, **opened);
  if (!role) return std::move(role).error();
  SessionPlace home = readSessionPlace(dialect, **opened, database.history.table);
  if (access == Access::ReadWrite) {
    if (std::string refusal = writeRefusal(dialect, *role); !refusal.empty()) {
      return Error::statusLine(refusal);
    }
  }
  return std::unique_ptr<MigInterface>(
      onConnection(database, std::move(*opened), std::move(*role), std::move(home)));
}

std::unique_ptr<SqlBackend> SqlBackend::onConnection(const DatabaseSettings& database,
                                                     std::unique_ptr<Connection> connection,
                                                     ServerRole role, SessionPlace home) {
  return std::unique_ptr<SqlBackend>(
      new SqlBackend(database, std::move(connection), std::move(role), std::move(home)));
}

namespace {

DatabaseSettings placed(DatabaseSettings database, const SessionPlace& home) {
  database.history.place = home.historyPlace;
  return database;
}

}  // namespace

SqlBackend::SqlBackend(const DatabaseSettings& database, std::unique_ptr<Connection> connection,
                       ServerRole role, SessionPlace home)
    : dialect_(database.row()),
      database_(placed(database, home)),
      connection_(std::move(connection)),
      role_(std::move(role)),
      home_(std::move(home)),
      history_(*connection_, database_.history.table, database_.history.checksumTable(),
               database_.history.place),
      openSecond_([this] { return connectDatabase(database_, Access::ReadWrite); }),
      sender_(dialect_, *connection_, database_.history.checksumTable(), role_.galera),
      unfinished_(*connection_, dialect_, database_.history.table, database_.history.place) {}

SqlBackend::~SqlBackend() = default;

Status SqlBackend::CreateMigrationTable() {
  // The key keeps a version from being recorded twice; strict Galera clusters
  // (wsrep_mode=REQUIRED_PRIMARY_KEY) refuse tables without one.
  DbResult result = connection_->exec("CREATE TABLE " + database_.history.tableSql() +
                                      " (version VARCHAR(15) NOT NULL PRIMARY KEY)");
  if (!result.ok) return Error::logged(result.error);
  // A side table left by an earlier history of the same name is kept: its rows are replaced
  // as versions are recorded again.
  result = connection_->exec(createChecksumTableStatement(database_.history, true));
  if (!result.ok) return Error::logged(result.error);
  history_.keepCreated();
  logLine("Table Created Successfully.");
  return {};
}

Result<std::string> SqlBackend::GetLastMigrationNo() {
  Result<const VersionSet*> versions = history_.versions();
  if (!versions) return std::move(versions).error();
  return (*versions)->empty() ? std::string() : *(*versions)->rbegin();
}

Status SqlBackend::RecordChecksum(const std::string& version, const std::string& checksum) {
  Result<const StoredChecksums*> known = history_.checksums();
  if (!known) return std::move(known).error();
  if (!history_.checksumTableExists()) {
    DbResult created = connection_->exec(createChecksumTableStatement(database_.history, true));
    if (!created.ok) return Error::logged(created.error);
  }
  const PlannedStatement statement =
      recordChecksumStatement(dialect_, database_.history, version, checksum);
  DbResult result = connection_->query(statement.text, statement.params);
  if (!result.ok) {
    logLine("not able to record the checksum in " + database_.history.checksumTable());
    return Error::logged(result.error);
  }
  history_.keepChecksum(version, checksum);
  return {};
}

Result<std::unique_ptr<RunLock>> SqlBackend::LockRun(int timeoutSeconds) {
  return takeRunLock(dialect_, *connection_, role_, migrationTableName(), timeoutSeconds, lease_,
                     openSecond_, database_.lockMode, database_.history.place);
}

std::string SqlBackend::OutsideTransactionReason(const Migration& lm, const UpDown& mig) const {
  return outsideTransactionReason(dialect_, lm, mig.Sql);
}

Result<std::unique_ptr<RunTransaction>> SqlBackend::BeginRunTransaction() {
  if (Status known = checksumsKnown(); !known) return known.error();
  // Read before BEGIN: mark settles an unfinished migration inside the transaction.
  if (dialect_.hasServer) {
    if (Result<std::optional<UnfinishedMigration>> mark = unfinished_.read(); !mark)
      return std::move(mark).error();
  }
  auto transaction =
      std::make_unique<SingleRunTransaction>(*connection_, history_, inRunTransaction_);
  DbResult begun = transaction->begin();
  if (!begun.ok) return Error::logged(begun.error);
  return std::unique_ptr<RunTransaction>(std::move(transaction));
}

Status SqlBackend::checksumsKnown() {
  if (history_.checksumsRead() || inRunTransaction_) return {};
  Result<const StoredChecksums*> known = history_.checksums();
  if (!known) return std::move(known).error();
  return {};
}

ProcessResult SqlBackend::ProcessNow(const Migration& lm, const UpDown& mig, Direction direction) {
  if (!isValidVersion(lm.ID) && lm.Repeatable != "true")
    return Error::logged("invalid migration version \"" + lm.ID + "\"");
  if (Status known = checksumsKnown(); !known) return known.error();
  printLine("Executing ID :  " + lm.ID);
  // Split at most once: for the transaction rules, the one-at-a-time sending and the driver.
  const SqlScript sql(mig.Sql);
  // Every statement is built before the first is sent, so an unsupported type sends nothing.
  Result<MigrationStatements> planned = migrationStatements(
      dialect_, database_.history, database_.indexAffixes, lm, mig, direction, sql,
      {.inRunTransaction = inRunTransaction_,
       .checksumTableExists = history_.checksumTableExists(),
       .checksumKeyHoldsNames = history_.checksumsHoldNames()});
  if (!planned) return std::move(planned).error();
  lastStatements_ = statementCount(*planned, sql, dialect_.syntax);
  if (Status held = lease_.stillHeld(); !held) return held.error();
  // Outside a transaction a run that dies midway leaves the migration partly done, which
  // the history cannot tell: a mark committed first says so to the next run. A file has no
  // other run to tell, and nothing but its own lock. A repeatable needs none: its checksum is
  // recorded last, so the next run sends a half-sent one again whole.
  const bool marked =
      planned->transaction == TransactionUse::None && dialect_.hasServer && lm.Repeatable != "true";
  if (marked) {
    if (Status set = unfinished_.set(lm.ID, direction); !set) return set.error();
  }
  if (std::optional<StatementFailure> failure = sender_.send(*planned, sql)) {
    lease_.explain(*failure);
    // Where this run knows what stays and says so, the mark has said its part; where the
    // connection or the cluster was lost, or the lost lease cancelled a statement, it stays
    // for the next run.
    const bool known = failure->effect == FailureEffect::PartlyApplied ||
                       failure->effect == FailureEffect::LeftTransactionOpen;
    if (marked && known) static_cast<void>(unfinished_.clear(lm.ID));
    return failure;
  }
  history_.keep(lm.ID, direction, planned->checksum);
  for (const std::string& version : replacedVersions(lm)) {
    if (version != lm.ID) history_.keep(version, direction, {});
  }
  // Cleared after the history row: a run that dies between the two leaves a mark the history
  // shows finished, which Unfinished passes over.
  if (marked) static_cast<void>(unfinished_.clear(lm.ID));
  // The next migration's names resolve where its own SQL says, not where this one left them.
  if (movesSession(sql, dialect_.syntax)) {
    if (Status back = restoreSessionPlace(dialect_, *connection_, home_); !back) {
      return Error::logged(lm.ID + " is applied and recorded, but the session could not be " +
                           "moved back to where the run began: " + back.error().message);
    }
  }
  return std::optional<StatementFailure>();
}

Result<std::optional<UnfinishedMigration>> SqlBackend::Unfinished() {
  if (!dialect_.hasServer) return std::optional<UnfinishedMigration>();
  Result<std::optional<UnfinishedMigration>> mark = unfinished_.read();
  if (!mark || !*mark) return mark;
  Result<const VersionSet*> versions = history_.versions();
  if (!versions) return std::move(versions).error();
  const bool recorded = (*versions)->contains((*mark)->version);
  if (recorded == ((*mark)->direction == Direction::Up))
    return std::optional<UnfinishedMigration>();
  return mark;
}

Status SqlBackend::Settle(const std::string& version) {
  if (!dialect_.hasServer) return {};
  return unfinished_.clear(version);
}

ProcessResult SqlBackend::RecordOnly(const std::string& version, Direction direction,
                                     const std::string& checksum) {
  // A recorded row that is no version (another tool's, a hand edit) may still be taken out:
  // the statement binds it, and nothing else can remove it.
  const bool recordedText = direction == Direction::Down && history_.holds(version);
  if (!isValidVersion(version) && !recordedText)
    return Error::logged("invalid migration version \"" + version + "\"");
  if (Status held = lease_.stillHeld(); !held) return held.error();
  if (Status known = checksumsKnown(); !known) return known.error();
  for (const PlannedStatement& statement :
       historyStatements(dialect_, database_.history, version, direction, checksum,
                         history_.checksumTableExists())) {
    if (std::optional<StatementFailure> failure = sender_.sendHistory(statement)) {
      failure->effect =
          inRunTransaction_ ? FailureEffect::RolledBack : FailureEffect::PartlyApplied;
      failure->onCluster = role_.galera;
      return {std::move(failure)};
    }
  }
  if (Status settled = Settle(version); !settled) return settled.error();
  history_.keep(version, direction, checksum);
  return std::optional<StatementFailure>();
}

}  // namespace kelvoran
