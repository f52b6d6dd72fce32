// The PostgreSQL driver module: the connection through libpq, with keyword parameters (no
// connection string to escape).
#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dialects/driver.h"
#include "dialects/sql_script.h"

namespace kelvoran {
namespace {

std::string trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// libpq's message may span lines (one per address tried, with indented hints); one line here.
std::string oneLine(const char* message) {
  std::string text;
  std::string_view rest = message != nullptr ? message : "";
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!text.empty()) text += "; ";
    text += line;
  }
  // One address tried: the caller names host and port already.
  constexpr std::string_view kPrefix = "connection to server ";
  constexpr std::string_view kFailed = " failed: ";
  if (text.starts_with(kPrefix) && text.find(kPrefix, 1) == std::string::npos) {
    if (std::size_t failed = text.find(kFailed); failed != std::string::npos) {
      text.erase(0, failed + kFailed.size());
    }
  }
  return text;
}

// libpq's words for a TLS refusal or failure (in English; elsewhere only the hint is lost).
bool mentionsTls(std::string_view error) {
  for (std::string_view word : {"SSL", "certificate", "no encryption"}) {
    if (error.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// What an error's SQLSTATE means for the layers above; the codes themselves stay here.
FailureCause causeOf(std::string_view state, std::string_view message) {
  if (state == "57014") return FailureCause::StatementTimeout;  // query_canceled
  if (state == "55P03") return FailureCause::LockTimeout;       // lock_not_available
  // serialization_failure, deadlock_detected
  if (state == "40001" || state == "40P01") return FailureCause::LockBusy;
  if (state == "42P01") return FailureCause::MissingTable;  // undefined_table
  // duplicate_table (an index too), duplicate_schema, duplicate_object
  if (state == "42P07" || state == "42P06" || state == "42710") return FailureCause::AlreadyExists;
  if (state == "25006") return FailureCause::ReadOnly;  // read_only_sql_transaction
  // out_of_memory is any shortage of memory; the hint names the lock table when it is that.
  if (state == "53200" && message.find("max_locks_per_transaction") != std::string_view::npos)
    return FailureCause::LockTableFull;
  return FailureCause::Other;
}

// How much longer than -statementTimeout an answer is awaited before the statement is
// cancelled, and again before the connection is given up.
constexpr int kAnswerMargin = 5;

// "SET statement_timeout = '5s'": a limit of whole seconds as a setting's value.
std::string limitStatement(const char* scope, const char* name, int seconds) {
  return std::string("SET ") + scope + name + " = '" + std::to_string(seconds) + "s'";
}

class PostgresConnection final : public Connection {
 public:
  // `pooled`: a pooler answers for the server (see Connection::pooled).
  PostgresConnection(PGconn* conn, const DriverHost& host, int statementTimeout,
                     int tableLockTimeout, bool pooled)
      : conn_(conn),
        host_(host),
        statementTimeout_(statementTimeout),
        tableLockTimeout_(tableLockTimeout),
        pooled_(pooled),
        pipelines_(PQserverVersion(conn) >= 140000),
        canceller_(PQgetCancel(conn), PQfreeCancel) {
    // Server notices (e.g. "table does not exist, skipping") go to the logger, not raw stderr.
    PQsetNoticeProcessor(
        conn_,
        [](void* self, const char* message) {
          static_cast<PostgresConnection*>(self)->host_.log(trimmed(message));
        },
        this);
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  // The limits hold for every statement of the session: set once on a direct connection.
  // Behind a pooler a session setting would stay on a server connection that other clients
  // get next, and reach none of this session's later transactions, so there each transaction
  // sets them for itself (begin()); pgbouncer refuses them as the startup "options".
  DbResult applySessionLimits() {
    if (pooled_) return {};
    for (const std::string& statement : limitStatements("")) {
      if (DbResult set = exec(statement); !set.ok) return set;
    }
    return {};
  }

  bool pooled() const override { return pooled_; }

  // The request goes on a connection of its own, from a thread of its own that is not waited
  // for: a stopped server would hold it.
  void cancelStatement(Connection&) override {
    if (!canceller_) return;
    std::thread([canceller = canceller_] {
      char error[256];
      PQcancel(canceller.get(), error, sizeof error);
    }).detach();
  }

  // Behind a pooler each transaction sets the limits for itself: again only inside one.
  DbResult reapplySessionSettings() override {
    if (!pooled_) return applySessionLimits();
    if (!inTransaction()) return {};
    for (const std::string& statement : limitStatements("LOCAL ")) {
      if (DbResult set = exec(statement); !set.ok) return set;
    }
    return {};
  }

  DbResult begin() override {
    DbResult begun = exec("BEGIN");
    if (!begun.ok || !pooled_) return begun;
    for (const std::string& statement : limitStatements("LOCAL ")) {
      if (DbResult set = exec(statement); !set.ok) return set;
    }
    return begun;
  }

  // The extended protocol takes exactly one statement per call.
  DbResult exec(const std::string& sql) override { return query(sql, {}); }

  // The statements run as PQexec runs them, but their results are read one by one: the
  // number of them before an error names the failing statement where the error has no position.
  DbResult execScript(const SqlScript& sql) override {
    // libpq takes a terminated string; the script's text may be a view into a larger one.
    const std::string text(sql.text());
    startCall(sql.statements(SqlSyntax::Postgres).size());
    if (gaveUp_ || PQsendQuery(conn_, text.c_str()) == 0) return collect(nullptr);
    DbResult outcome;
    std::size_t succeeded = 0;
    while (PGresult* result = nextResult()) {
      const ExecStatusType status = PQresultStatus(result);
      if (!outcome.ok) {
        PQclear(result);
        continue;
      }
      // COPY data cannot come with a script: stop as PQexec does, the result being the error.
      const bool copying =
          status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
      outcome = collect(result, &sql, succeeded++);
      if (copying) break;
    }
    if (outcome.ok && gaveUp_) return collect(nullptr);
    return outcome;
  }

  DbResult query(const std::string& sql, const std::vector<std::string>& params) override {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param.c_str());
    startCall();
    if (gaveUp_ || PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0) == 0) {
      return collect(nullptr);
    }
    return collect(lastResult());
  }

  // On a server that takes pipelines (14 and later) every statement is sent before the first
  // answer is read: one round trip for the batch. The server skips what follows a failure up to
  // the closing sync, so the answers end at the failing statement as one at a time would.
  BatchResult execBatch(const std::vector<BatchStatement>& statements,
                        const std::function<void(std::size_t)>& reached) override {
    // Behind a pooler BEGIN is followed by the transaction's limits (begin()).
    if (!pipelines_ || pooled_ || !eachSendsOneStatement(statements)) {
      return execBatchOneByOne(*this, statements, reached);
    }
    if (PQenterPipelineMode(conn_) == 0) return execBatchOneByOne(*this, statements, reached);
    startCall(statements.size());
    std::size_t sent = 0;
    std::vector<std::string> texts;
    texts.reserve(statements.size());
    for (const BatchStatement& statement : statements) {
      texts.push_back(textOf(statement));
      std::vector<const char*> values;
      for (const std::string& param : statement.params) values.push_back(param.c_str());
      if (PQsendQueryParams(conn_, texts.back().c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0) == 0) {
        break;
      }
      ++sent;
    }
    const bool synced = PQpipelineSync(conn_) != 0;

    BatchResult outcome;
    outcome.failed = statements.size();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (reached) reached(i);
      if (i >= sent || !synced) {
        outcome.result = collect(nullptr);
        outcome.failed = i;
        break;
      }
      const BatchStatement& statement = statements[i];
      outcome.result = collect(nextResult(), statement.script, 0);
      if (!outcome.result.ok) {
        outcome.failed = i;
        outcome.sentAhead = i + 1 < sent;
        break;
      }
      // The end of this statement's answer.
      while (PGresult* more = nextResult()) PQclear(more);
    }
    drainToSync(statements.size());
    PQexitPipelineMode(conn_);
    // The server answers a pipeline at its end: whichever statement the cancel reached, the
    // last one (the COMMIT) reported done may not have been applied everywhere.
    if (outcome.result.ok && cancelled_) {
      outcome.result = cancelledButDone();
      outcome.failed = statements.size() - 1;
    }
    return outcome;
  }

  // Each text is prepared under a name of its own the first time, in the same round trip as its
  // first run: the catalogue queries verify repeats cost more to plan than to run.
  std::vector<DbResult> queryRepeated(const std::vector<RepeatedQuery>& queries) override {
    // A statement prepared on one server connection is unknown to the next the pooler lends.
    if (pooled_) return Connection::queryRepeated(queries);
    std::vector<DbResult> results = sendRepeated(queries);
    // SQL the session ran (DISCARD ALL, DEALLOCATE ALL) may have dropped what was prepared:
    // prepare again, once, unless the failure ended a transaction too.
    if (!results.empty() && !results.back().ok && lastErrorState_ == "26000" &&
        PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      prepared_.clear();
      results = sendRepeated(queries);
    }
    return results;
  }

  bool inTransaction() override {
    if (gaveUp_) return false;  // nothing more is sent on it
    PGTransactionStatusType status = PQtransactionStatus(conn_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }

  // A session-level advisory lock: a rollback does not release it, a closed connection does.
  Result<bool> lockRun(const std::string& name, int waitSeconds) override {
    const std::vector<std::string> key{lockKey(name)};
    if (waitSeconds == 0) {
      DbResult tried = query("SELECT pg_try_advisory_lock($1::bigint)", key);
      if (!tried.ok) return Error::logged(tried.error);
      return !tried.rows.empty() && !tried.rows[0].empty() && tried.rows[0][0] == "t";
    }
    // The wait is -lockTimeout's alone; then the session's own limits apply again.
    DbResult limit = exec("SET lock_timeout = " + std::to_string(waitSeconds * 1000));
    if (!limit.ok) return Error::logged(limit.error);
    if (statementTimeout_ > 0) exec("SET statement_timeout = 0");
    lockWait_ = waitSeconds;
    DbResult waited = query("SELECT pg_advisory_lock($1::bigint)", key);
    lockWait_ = 0;
    exec(tableLockTimeout_ > 0 ? limitStatement("", "lock_timeout", tableLockTimeout_)
                               : std::string("SET lock_timeout = 0"));
    if (statementTimeout_ > 0) exec(limitStatement("", "statement_timeout", statementTimeout_));
    if (waited.ok) return true;
    if (waited.cause == FailureCause::LockTimeout) return false;
    return Error::logged(waited.error);
  }

  void unlockRun(const std::string& name) override {
    query("SELECT pg_advisory_unlock($1::bigint)", {lockKey(name)});
  }

 private:
  // The queries in one pipeline, each text prepared the first time it is seen.
  std::vector<DbResult> sendRepeated(const std::vector<RepeatedQuery>& queries) {
    if (!pipelines_ || PQenterPipelineMode(conn_) == 0) return preparedOneByOne(queries);
    startCall(2 * queries.size());
    std::vector<bool> preparing(queries.size(), false);
    std::size_t sent = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const RepeatedQuery& q = queries[i];
      auto [name, known] = statementName(q.sql);
      if (!known) {
        if (PQsendPrepare(conn_, name.c_str(), q.sql.c_str(), static_cast<int>(q.params.size()),
                          nullptr) == 0) {
          break;
        }
        preparing[i] = true;
      }
      std::vector<const char*> values = valuesOf(q.params);
      if (PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                              nullptr, nullptr, 0) == 0) {
        break;
      }
      ++sent;
    }
    const bool synced = PQpipelineSync(conn_) != 0;

    std::vector<DbResult> results;
    results.reserve(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
      if (i >= sent || !synced) {
        results.push_back(collect(nullptr));
        break;
      }
      if (preparing[i]) {
        DbResult prepared = collect(nextResult());
        while (PGresult* more = nextResult()) PQclear(more);
        if (!prepared.ok) {
          results.push_back(std::move(prepared));
          break;
        }
        prepared_.insert(queries[i].sql);
      }
      results.push_back(collect(nextResult()));
      while (PGresult* more = nextResult()) PQclear(more);
      if (!results.back().ok) break;
    }
    drainToSync(2 * queries.size());
    PQexitPipelineMode(conn_);
    return results;
  }

  // Without pipelines: still each text planned once.
  std::vector<DbResult> preparedOneByOne(const std::vector<RepeatedQuery>& queries) {
    std::vector<DbResult> results;
    for (const RepeatedQuery& q : queries) {
      auto [name, known] = statementName(q.sql);
      if (!known) {
        startCall();
        DbResult prepared = collect(PQsendPrepare(conn_, name.c_str(), q.sql.c_str(),
                                                  static_cast<int>(q.params.size()), nullptr) != 0
                                        ? lastResult()
                                        : nullptr);
        if (!prepared.ok) {
          results.push_back(std::move(prepared));
          break;
        }
        prepared_.insert(q.sql);
      }
      std::vector<const char*> values = valuesOf(q.params);
      startCall();
      results.push_back(
          collect(PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()),
                                      values.data(), nullptr, nullptr, 0) != 0
                      ? lastResult()
                      : nullptr));
      if (!results.back().ok) break;
    }
    return results;
  }

  // The name a text is prepared under, and whether it is prepared already.
  std::pair<std::string, bool> statementName(const std::string& sql) {
    auto [entry, added] = names_.try_emplace(sql, "kelvoran_" + std::to_string(names_.size() + 1));
    return {entry->second, prepared_.contains(sql)};
  }

  static std::vector<const char*> valuesOf(const std::vector<std::string>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& param : params) values.push_back(param.c_str());
    return values;
  }

  static bool eachSendsOneStatement(const std::vector<BatchStatement>& statements) {
    for (const BatchStatement& statement : statements) {
      if (statement.kind == BatchStatement::Kind::Script &&
          statement.script->statements(SqlSyntax::Postgres).size() > 1) {
        return false;
      }
    }
    return true;
  }

  // A script of one statement goes whole, so an error's position counts in its own text.
  static std::string textOf(const BatchStatement& statement) {
    switch (statement.kind) {
      case BatchStatement::Kind::Begin:
        return "BEGIN";
      case BatchStatement::Kind::Commit:
        return "COMMIT";
      case BatchStatement::Kind::Script:
        return std::string(statement.script->text());
      case BatchStatement::Kind::Exec:
      case BatchStatement::Kind::Query:
        break;
    }
    return statement.sql;
  }

  // Reads what is left of a pipeline up to its sync. Each statement ends with a null result;
  // more nulls than statements, a COPY, or a broken connection mean no sync will come.
  void drainToSync(std::size_t statements) {
    std::size_t nulls = 0;
    while (PQstatus(conn_) != CONNECTION_BAD && !gaveUp_) {
      PGresult* result = nextResult();
      if (result == nullptr) {
        if (++nulls > statements + 1) return;
        continue;
      }
      const ExecStatusType status = PQresultStatus(result);
      PQclear(result);
      // A COPY took the connection over: its state answers every further call.
      if (status == PGRES_PIPELINE_SYNC || status == PGRES_COPY_IN || status == PGRES_COPY_OUT ||
          status == PGRES_COPY_BOTH) {
        return;
      }
    }
  }

  // Asked to cancel, it finished anyway (a COMMIT waiting for a synchronous standby ends that
  // way, committed here, perhaps not there): no outcome to rely on.
  DbResult cancelledButDone() const {
    return DbResult::failure("the server sent no answer within " + std::to_string(allowance_) +
                                 " s; kelvoran cancelled the statement, and the server then "
                                 "reported it done",
                             FailureCause::StatementTimeout);
  }

  // A call of `statements` statements: the server may answer them all only at its end, each
  // having run up to -statementTimeout (a wait for the run lock, up to its own limit).
  void startCall(std::size_t statements = 1) {
    cancelled_ = false;
    lastAnswer_ = std::chrono::steady_clock::now();
    allowance_ = statementTimeout_ > 0
                     ? static_cast<int>(std::max<std::size_t>(statements, 1)) * statementTimeout_ +
                           lockWait_ + kAnswerMargin
                     : 0;
  }

  // The next result, as PQgetResult gives it, but waiting no longer than the limit: then the
  // statement is cancelled, and when even that brings no answer the connection is given up
  // (nullptr, with gaveUp_ set). A server that is stopped, or a network that drops every
  // packet without a reset, would otherwise hold the run until the kernel gives up.
  PGresult* nextResult() {
    if (gaveUp_) return nullptr;
    if (allowance_ > 0) {
      using Clock = std::chrono::steady_clock;
      Clock::time_point deadline = lastAnswer_ + std::chrono::seconds(allowance_);
      if (cancelled_) deadline += std::chrono::seconds(kAnswerMargin);
      while (PQisBusy(conn_) != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          if (cancelled_) {
            gaveUp_ = true;
            return nullptr;
          }
          cancelInBackground();
          cancelled_ = true;
          deadline += std::chrono::seconds(kAnswerMargin);
          continue;
        }
        pollfd ready{PQsocket(conn_), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (PQconsumeInput(conn_) == 0) break;  // broken: PQgetResult says so
      }
    }
    PGresult* result = PQgetResult(conn_);
    if (result != nullptr) lastAnswer_ = std::chrono::steady_clock::now();
    return result;
  }

  // What PQexec would return: the last result of the call (an error before it wins), read
  // through nextResult.
  PGresult* lastResult() {
    PGresult* last = nullptr;
    while (PGresult* next = nextResult()) {
      if (last != nullptr && PQresultStatus(last) == PGRES_FATAL_ERROR) {
        PQclear(next);
        continue;
      }
      PQclear(last);
      last = next;
      const ExecStatusType status = PQresultStatus(last);
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) break;
    }
    return last;
  }

  // The cancel request goes on a connection of its own, which a stopped server would hold
  // open: a thread of its own sends it, and is not waited for.
  void cancelInBackground() {
    PGcancel* cancel = PQgetCancel(conn_);
    if (cancel == nullptr) return;
    std::thread([cancel] {
      char error[256];
      PQcancel(cancel, error, sizeof error);
      PQfreeCancel(cancel);
    }).detach();
  }

  std::vector<std::string> limitStatements(const char* scope) const {
    std::vector<std::string> statements;
    if (statementTimeout_ > 0)
      statements.push_back(limitStatement(scope, "statement_timeout", statementTimeout_));
    if (tableLockTimeout_ > 0)
      statements.push_back(limitStatement(scope, "lock_timeout", tableLockTimeout_));
    return statements;
  }

  // Advisory locks are per database already; the name picks the history table.
  static std::string lockKey(const std::string& name) {
    return std::to_string(static_cast<std::int64_t>(stableHash("kelvoran:" + name)));
  }

  // `script`: the text sent, to find the failing statement by the error's position in it, or
  // else as its statement number `index`.
  DbResult collect(PGresult* result, const SqlScript* script = nullptr, std::size_t index = 0) {
    if (result == nullptr && gaveUp_) {
      return DbResult::failure(
          "the server sent no answer within " + std::to_string(allowance_) +
              " s, nor after it was asked to cancel the statement: the connection was given up "
              "(the server or the network between stopped answering)",
          FailureCause::ConnectionLost);
    }
    ExecStatusType status = PQresultStatus(result);
    if (cancelled_ && !PQpipelineStatus(conn_) &&
        (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) {
      PQclear(result);
      return cancelledButDone();
    }
    // A text of only comments runs nothing, as on the other databases; it is no error.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
      std::string error = result != nullptr ? trimmed(PQresultErrorMessage(result)) : "";
      if (error.empty()) error = trimmed(PQerrorMessage(conn_));
      if (error.empty()) error = std::string("unexpected result: ") + PQresStatus(status);
      lastErrorState_ = field(result, PG_DIAG_SQLSTATE);
      DbResult failure = DbResult::failure(error, PQstatus(conn_) == CONNECTION_BAD
                                                      ? FailureCause::ConnectionLost
                                                      : causeOf(lastErrorState_, error));
      if (script != nullptr) {
        failure.failedStatement =
            failedStatement(*script, field(result, PG_DIAG_STATEMENT_POSITION), index);
      }
      PQclear(result);
      return failure;
    }
    DbResult out;
    int rows = PQntuples(result), columns = PQnfields(result);
    out.rows.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      Row row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) row.emplace_back(PQgetvalue(result, r, c));
      out.rows.push_back(std::move(row));
    }
    // How many rows a write changed: the compare-and-set of a lease reads it.
    const char* changed = PQcmdTuples(result);
    if (changed != nullptr && *changed != '\0')
      out.affectedRows = std::strtoull(changed, nullptr, 10);
    PQclear(result);
    return out;
  }

  static std::string field(const PGresult* result, int code) {
    const char* value = result != nullptr ? PQresultErrorField(result, code) : nullptr;
    return value != nullptr ? value : "";
  }

  // The position counts characters from 1; the script is UTF-8.
  static std::string failedStatement(const SqlScript& script, const std::string& position,
                                     std::size_t index) {
    long characters = std::strtol(position.c_str(), nullptr, 10);
    if (characters <= 0) {
      const std::vector<SqlStatement>& parts = script.statements(SqlSyntax::Postgres);
      if (index >= parts.size()) return {};
      return std::string(script.statementText(parts[index]));
    }
    const std::string_view text = script.text();
    std::size_t offset = 0;
    for (long seen = 0; offset < text.size(); ++offset) {
      if ((static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80 && ++seen == characters) break;
    }
    return std::string(script.statementFrom(SqlSyntax::Postgres, offset));
  }

  PGconn* conn_;
  DriverHost host_;
  // How long an answer may be awaited, in seconds (0: as long as it takes), and the state of
  // the call waiting for one.
  int allowance_ = 0;
  int lockWait_ = 0;  // seconds the call may wait for the run lock
  std::chrono::steady_clock::time_point lastAnswer_;
  bool cancelled_ = false;
  bool gaveUp_ = false;
  const int statementTimeout_;  // seconds, 0 for none
  const int tableLockTimeout_;
  const bool pooled_;
  const bool pipelines_;
  std::map<std::string, std::string> names_;  // text -> the name it is prepared under
  std::set<std::string> prepared_;            // the texts the server holds prepared
  std::string lastErrorState_;                // the SQLSTATE of the last failure collected
  // Made once as the connection opens: another thread cancels through it (cancelStatement).
  const std::shared_ptr<PGcancel> canceller_;
};

}  // namespace
}  // namespace kelvoran

KELVORAN_DRIVER_EXPORT void kelvoranOpenConnection(const kelvoran::ConnectionSettings& s,
                                                   const kelvoran::DriverHost& host,
                                                   kelvoran::OpenAttempt& attempt) {
  using namespace kelvoran;
  // Empty values fall back to libpq's defaults and its PG* environment (PGSSLMODE,
  // PGSSLROOTCERT, ...); expand_dbname 0 keeps a database name that looks like a connection
  // string a plain name.
  // A cut connection (packets dropped, a host gone) is noticed by the kernel's probes
  // within keepalive idle + count x interval, and sent data left unacknowledged within the
  // user timeout, instead of the system's two hours. A server that is alive answers the
  // probes however long its statement runs.
  const TcpProbes probes = tcpProbes(s);
  const std::string idle = std::to_string(probes.idleSeconds);
  const std::string interval = std::to_string(probes.intervalSeconds);
  const std::string count = std::to_string(probes.count);
  const std::string userTimeout = std::to_string(probes.userTimeoutSeconds * 1000);
  // Of a list of hosts ("replica,primary"), a run that writes takes the one that takes writes.
  const char* sessionKind = s.writable ? "read-write" : "any";
  const std::string timeout = std::to_string(s.connectTimeoutSeconds);
  const char* keys[] = {"host",
                        "port",
                        "user",
                        "password",
                        "dbname",
                        "sslmode",
                        "sslrootcert",
                        "connect_timeout",
                        "target_session_attrs",
                        "keepalives",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        "tcp_user_timeout",
                        nullptr};
  const char* values[] = {s.host.c_str(),
                          s.port.c_str(),
                          s.user.c_str(),
                          s.password.c_str(),
                          s.database.c_str(),
                          s.sslMode.c_str(),
                          s.sslRootCert.c_str(),
                          timeout.c_str(),
                          sessionKind,
                          "1",
                          idle.c_str(),
                          interval.c_str(),
                          count.c_str(),
                          userTimeout.c_str(),
                          nullptr};
  const auto started = std::chrono::steady_clock::now();
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (conn == nullptr) {
    attempt.opened = Error::logged("out of memory for the PostgreSQL connection");
    return;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string error = oneLine(PQerrorMessage(conn));
    if (PQconnectionNeedsPassword(conn) != 0) {
      attempt.failure = OpenFailure::NeedsPassword;
    } else if (mentionsTls(error)) {
      attempt.failure = OpenFailure::Tls;
    } else if (std::chrono::steady_clock::now() - started >=
               std::chrono::seconds(s.connectTimeoutSeconds)) {
      attempt.failure = OpenFailure::Unreachable;  // it used all its time: nothing answered
    } else {
      // A server that answers at all, even with an error, is up (pg_isready's rule).
      attempt.failure = PQpingParams(keys, values, 0) == PQPING_OK ? OpenFailure::Refused
                                                                   : OpenFailure::Unreachable;
    }
    PQfinish(conn);
    attempt.opened = Error::logged(error.empty() ? "could not connect to PostgreSQL" : error);
    return;
  }
  // pgbouncer answers the startup with a process ID of its own making; the server's own is
  // another. (One that stays the same from statement to statement proves nothing: an idle pool
  // lends the same server connection again.)
  bool pooled = false;
  if (PGresult* pid = PQexec(conn, "SELECT pg_backend_pid()");
      PQresultStatus(pid) == PGRES_TUPLES_OK && PQntuples(pid) == 1) {
    pooled = std::strtol(PQgetvalue(pid, 0, 0), nullptr, 10) != PQbackendPID(conn);
    PQclear(pid);
  } else {
    std::string error = oneLine(PQerrorMessage(conn));
    PQclear(pid);
    PQfinish(conn);
    attempt.opened = Error::logged(error.empty() ? "could not query PostgreSQL" : error);
    return;
  }
  auto connection = std::make_unique<PostgresConnection>(conn, host, s.statementTimeout,
                                                         s.tableLockTimeout, pooled);
  if (DbResult limits = connection->applySessionLimits(); !limits.ok) {
    attempt.opened = Error::logged(limits.error);
    return;
  }
  attempt.opened = std::unique_ptr<Connection>(std::move(connection));
}
