// The MySQL and MariaDB driver module: the connection through libmariadb, over TCP to the
// settings' host and port.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "dialects/driver.h"
#include "dialects/sql_script.h"

namespace kelvoran {
namespace {

// What an error number means for the layers above; the numbers themselves stay here.
FailureCause causeOf(unsigned number, std::string_view sqlState) {
  switch (number) {
    // The session is gone: the client lost the server, or the server ended the session (KILL).
    case CR_SERVER_LOST:
    case CR_SERVER_GONE_ERROR:
    case ER_CONNECTION_KILLED:
      return FailureCause::ConnectionLost;
    case ER_STATEMENT_TIMEOUT:  // max_statement_time
    case ER_QUERY_INTERRUPTED:
      return FailureCause::StatementTimeout;
    // lock_wait_timeout (a table's metadata lock) and innodb_lock_wait_timeout (a row's) alike.
    case ER_LOCK_WAIT_TIMEOUT:
      return FailureCause::LockTimeout;
    // Galera reports a write that lost certification to another node's as a deadlock.
    case ER_LOCK_DEADLOCK:
      return FailureCause::LockBusy;
    case ER_NO_SUCH_TABLE:
    case ER_BAD_TABLE_ERROR:
      return FailureCause::MissingTable;
    case ER_TABLE_EXISTS_ERROR:
    case ER_DUP_KEYNAME:
      return FailureCause::AlreadyExists;
    // Galera: "WSREP has not yet prepared node for application use", and a commit refused
    // with "Not connected to Primary Component".
    case ER_UNKNOWN_COM_ERROR:
    case ER_ERROR_DURING_COMMIT:
      return FailureCause::ClusterUnavailable;
    case ER_OPTION_PREVENTS_STATEMENT:  // read_only, super_read_only
    case ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION:
      return FailureCause::ReadOnly;
    default:
      break;
  }
  // The classes of the numbers above that other numbers share.
  if (sqlState == "70100") return FailureCause::StatementTimeout;  // interrupted
  if (sqlState == "40001") return FailureCause::LockBusy;          // rolled back: a conflict
  if (sqlState == "42S02") return FailureCause::MissingTable;      // no such table
  if (sqlState == "42S01") return FailureCause::AlreadyExists;     // the table exists
  return FailureCause::Other;
}

std::string errorText(unsigned number, const char* sqlState, const char* message) {
  return "Error " + std::to_string(number) + " (" + sqlState + "): " + message;
}

class MySQLConnection final : public Connection {
 public:
  MySQLConnection(MYSQL* mysql, int statementTimeout)
      : mysql_(mysql),
        statementTimeout_(statementTimeout),
        threadId_(mysql_thread_id(mysql)),
        clientPort_(localPort(mysql_get_socket(mysql))) {}
  ~MySQLConnection() override {
    for (auto& [sql, statement] : prepared_) mysql_stmt_close(statement);
    mysql_close(mysql_);
  }

  // KILL QUERY ends the statement and leaves the session. Another node of a cluster, which a
  // host list may have given the heartbeat, has a session of the same number: over TCP the
  // session is known by its client port as well.
  void cancelStatement(Connection& from) override {
    const std::string id = std::to_string(threadId_);
    if (clientPort_ != 0) {
      DbResult same =
          from.query("SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = ? AND HOST LIKE ?",
                     {id, "%:" + std::to_string(clientPort_)});
      if (!same.ok || same.rows.empty()) return;
    }
    from.exec("KILL QUERY " + id);
  }

  DbResult exec(const std::string& sql) override {
    if (!setMultiStatements(false)) return lastError();
    return run(sql, nullptr);
  }

  DbResult execScript(const SqlScript& sql) override {
    if (!setMultiStatements(true)) return lastError();
    const std::string text = withoutEmptyStatements(sql);
    return run(text, &sql);
  }

  DbResult query(const std::string& sql, const std::vector<std::string>& params) override {
    if (params.empty()) {
      if (!setMultiStatements(false)) return lastError();
      return run(sql, nullptr);
    }
    return runPrepared(sql, params);
  }

  // One multi-statement text for the whole batch, every result read in order: one round trip.
  // MariaDB stops at the first statement that fails, so the results end there. A batch the
  // text cannot carry exactly goes one statement at a time.
  BatchResult execBatch(const std::vector<BatchStatement>& statements,
                        const std::function<void(std::size_t)>& reached) override {
    std::string text;
    std::vector<std::size_t> results;  // of each statement, as many as the server gives
    if (!multiStatementText(statements, text, results)) {
      return execBatchOneByOne(*this, statements, reached);
    }
    BatchResult outcome;
    outcome.failed = statements.size();
    if (reached) reached(0);
    const auto fail = [&](std::size_t i, std::size_t part) {
      outcome.result = scriptError(statements[i].script, part);
      outcome.failed = i;
      outcome.sentAhead = i + 1 < statements.size();
      return outcome;
    };
    if (!setMultiStatements(true)) {
      outcome.result = lastError();
      outcome.failed = 0;
      return outcome;
    }
    if (mysql_real_query(mysql_, text.data(), text.size()) != 0) return fail(0, 0);
    bool more = true;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (i > 0 && reached) reached(i);
      for (std::size_t part = 0; part < results[i] && more; ++part) {
        if (i > 0 || part > 0) {
          const int next = mysql_next_result(mysql_);
          if (next > 0) return fail(i, part);
          more = next == 0;
          if (!more) break;
        }
        MYSQL_RES* rows = mysql_store_result(mysql_);
        if (rows == nullptr && mysql_field_count(mysql_) != 0) return fail(i, part);
        if (rows != nullptr) mysql_free_result(rows);
      }
    }
    // More results than the split counted: read, so the connection takes the next call.
    while (more) {
      const int next = mysql_next_result(mysql_);
      if (next > 0) return fail(statements.size() - 1, results.back());
      more = next == 0;
      if (!more) break;
      if (MYSQL_RES* rows = mysql_store_result(mysql_)) mysql_free_result(rows);
    }
    return outcome;
  }

  bool inTransaction() override { return (mysql_->server_status & SERVER_STATUS_IN_TRANS) != 0; }

  // A user-level lock: released by RELEASE_LOCK or when the session ends, never by a commit.
  Result<bool> lockRun(const std::string& name, int waitSeconds) override {
    // The wait is -lockTimeout's alone, not cut short by max_statement_time.
    DbResult result = query(
        std::string(statementTimeout_ > 0 ? "SET STATEMENT max_statement_time = 0 FOR " : "") +
            "SELECT GET_LOCK(?, " + std::to_string(waitSeconds) + ")",
        {lockName(name)});
    if (!result.ok) return Error::logged(result.error);
    const std::string value =
        result.rows.empty() || result.rows[0].empty() ? "" : result.rows[0][0];
    if (value == "1") return true;
    if (value == "0") return false;
    return Error::logged("GET_LOCK failed");
  }

  void unlockRun(const std::string& name) override {
    query("SELECT RELEASE_LOCK(?)", {lockName(name)});
  }

 private:
  // Lock names are server-wide, so they carry the database; the server takes at most 64
  // characters.
  static std::string lockName(const std::string& name) {
    std::string full = "kelvoran:" + name;
    if (full.size() <= 64) return full;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(stableHash(full)));
    return std::string("kelvoran:") + hex;
  }

  DbResult lastError() const {
    return DbResult::failure(
        errorText(mysql_errno(mysql_), mysql_sqlstate(mysql_), mysql_error(mysql_)),
        causeOf(mysql_errno(mysql_), mysql_sqlstate(mysql_)));
  }

  // The error of statement `index` of a script, named by its text.
  DbResult scriptError(const SqlScript* script, std::size_t index) const {
    DbResult failure = lastError();
    if (script != nullptr) {
      const std::vector<SqlStatement>& parts = script->statements(SqlSyntax::MySQL);
      if (index < parts.size()) failure.failedStatement = script->statementText(parts[index]);
    }
    return failure;
  }

  // The script with the semicolons that end an empty statement (";;", or ";" after nothing but
  // comments) made spaces, so every byte stays where it was. The server refuses an empty
  // statement inside a multi-statement text, which the mariadb client and the other databases
  // skip. A script with an executable comment (/*! ... */, which runs) is left as it is.
  static std::string withoutEmptyStatements(const SqlScript& sql) {
    std::string text(sql.text());
    if (text.find("/*!") != std::string::npos || text.find("/*M!") != std::string::npos) {
      return text;
    }
    const std::vector<SqlStatement>& parts = sql.statements(SqlSyntax::MySQL);
    std::size_t from = 0;  // where the text between two statements begins
    bool ended = true;     // whether the statement before `from` has its ";" (none yet: none due)
    const auto clearExtra = [&](std::size_t to) {
      const std::string_view between = std::string_view(text).substr(from, to - from);
      for (const SqlToken& token : tokenizeSql(between, SqlSyntax::MySQL)) {
        if (token.kind != SqlToken::Kind::Semicolon) continue;
        if (!ended) {
          ended = true;
          continue;
        }
        text[from + static_cast<std::size_t>(token.text.data() - between.data())] = ' ';
      }
    };
    for (const SqlStatement& part : parts) {
      clearExtra(part.begin);
      from = part.end;
      ended = false;
    }
    clearExtra(text.size());
    return text;
  }

  // Statements whose one result is all the server sends for them. A stored program's body, a
  // CALL or an EXECUTE may give several results, or be split where the server does not split.
  static bool givesOneResult(const SqlStatement& statement) {
    static constexpr std::string_view kOneResult[] = {
        "ALTER", "ANALYZE", "COMMIT", "CREATE",   "DELETE",  "DO",     "DROP",
        "GRANT", "INSERT",  "LOCK",   "RENAME",   "REPLACE", "REVOKE", "ROLLBACK",
        "SET",   "START",   "SELECT", "TRUNCATE", "UNLOCK",  "UPDATE"};
    const std::vector<std::string>& words = statement.words;
    if (words.empty()) return false;
    if (words[0] == "BEGIN") return words.size() == 1 || (words.size() == 2 && words[1] == "WORK");
    if (std::find(std::begin(kOneResult), std::end(kOneResult), words[0]) == std::end(kOneResult))
      return false;
    for (std::string_view word : {"BEGIN", "END", "CALL", "EXECUTE"}) {
      if (std::find(words.begin(), words.end(), word) != words.end()) return false;
    }
    return true;
  }

  // Whether the server reads `sql` as the statements the split finds: no executable comment
  // (/*! ... */, /*M! ... */), whose text runs, and each statement one of a single result.
  static bool splitAsServerSplits(const SqlScript& sql, std::size_t& count) {
    const std::string_view text = sql.text();
    if (text.find("/*!") != std::string_view::npos || text.find("/*M!") != std::string_view::npos)
      return false;
    const std::vector<SqlStatement>& parts = sql.statements(SqlSyntax::MySQL);
    if (parts.empty()) return false;
    for (const SqlStatement& part : parts) {
      if (!givesOneResult(part)) return false;
    }
    count = parts.size();
    return true;
  }

  // A bound value written into the text as a literal. Only values of characters that need no
  // escaping in any sql_mode or character set are: anything else (a quote, a backslash, a
  // multi-byte character...) keeps the batch one statement at a time, its values bound.
  static bool spliceable(const std::string& value) {
    for (char c : value) {
      if (!isAsciiAlnum(c) && c != '_' && c != '.' && c != ':' && c != '-') return false;
    }
    return true;
  }

  // A query's text with its "?" markers (found by the tokenizer, so none inside a literal or a
  // name) replaced by its values as literals; false when that is not safe.
  static bool spliced(const BatchStatement& statement, std::string& out) {
    for (const std::string& value : statement.params) {
      if (!spliceable(value)) return false;
    }
    const std::vector<SqlToken> tokens = tokenizeSql(statement.sql, SqlSyntax::MySQL);
    std::size_t next = 0;
    std::size_t copied = 0;
    const char* base = statement.sql.data();
    for (const SqlToken& token : tokens) {
      if (token.kind != SqlToken::Kind::Symbol || token.text != "?") continue;
      if (next == statement.params.size()) return false;
      const auto at = static_cast<std::size_t>(token.text.data() - base);
      out.append(statement.sql, copied, at - copied);
      out += '\'';
      out += statement.params[next++];
      out += '\'';
      copied = at + 1;
    }
    if (next != statement.params.size()) return false;
    out.append(statement.sql, copied);
    return true;
  }

  // The batch as one text of statements joined by ";", and the results each gives; false
  // when some statement cannot go in such a text exactly as it would go alone.
  static bool multiStatementText(const std::vector<BatchStatement>& statements, std::string& text,
                                 std::vector<std::size_t>& results) {
    using Kind = BatchStatement::Kind;
    if (statements.size() < 2) return false;
    std::vector<std::size_t> begins;  // where each statement of the text is to begin
    for (const BatchStatement& statement : statements) {
      if (!text.empty()) text += ";\n";
      const std::size_t offset = text.size();
      std::size_t count = 1;
      switch (statement.kind) {
        case Kind::Begin:
          text += "BEGIN";
          begins.push_back(offset);
          break;
        case Kind::Commit:
          text += "COMMIT";
          begins.push_back(offset);
          break;
        case Kind::Script: {
          if (!splitAsServerSplits(*statement.script, count)) return false;
          const std::vector<SqlStatement>& parts = statement.script->statements(SqlSyntax::MySQL);
          for (const SqlStatement& part : parts) begins.push_back(offset + part.begin);
          // Up to its last statement: a trailing ";" or comment would add an empty one.
          text += withoutEmptyStatements(*statement.script).substr(0, parts.back().end);
          break;
        }
        case Kind::Exec:
        case Kind::Query: {
          // One statement, as exec refuses any more: a second would shift every result after it.
          const SqlScript sql(statement.sql);
          if (!splitAsServerSplits(sql, count) || count != 1) return false;
          const SqlStatement& one = sql.statements(SqlSyntax::MySQL)[0];
          begins.push_back(offset + one.begin);
          if (statement.params.empty()) {
            text += sql.text().substr(0, one.end);
          } else {
            BatchStatement trimmed = statement;
            trimmed.sql = std::string(sql.text().substr(0, one.end));
            if (!spliced(trimmed, text)) return false;
          }
          break;
        }
      }
      results.push_back(count);
    }
    // A backslash escapes in some sql_modes only, so the split may not be the server's. And
    // a piece that ends inside a literal would take the next one in: the joined text must split
    // where its pieces begin.
    if (text.find('\\') != std::string::npos) return false;
    const std::vector<SqlStatement> joined = splitStatements(text, SqlSyntax::MySQL);
    if (joined.size() != begins.size()) return false;
    for (std::size_t i = 0; i < joined.size(); ++i) {
      if (joined[i].begin != begins[i]) return false;
    }
    return true;
  }

  // Several statements in one text are allowed only while a migration's own SQL is sent.
  bool setMultiStatements(bool on) {
    if (multiStatements_ == on) return true;
    if (mysql_set_server_option(mysql_, on ? MYSQL_OPTION_MULTI_STATEMENTS_ON
                                           : MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0) {
      return false;
    }
    multiStatements_ = on;
    return true;
  }

  // Sends the text and reads every result it produces; the first failing statement is the error.
  // `script`: the text as a script, to name the failing statement; nullptr for one statement.
  DbResult run(std::string_view sql, const SqlScript* script) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return scriptError(script, 0);
    DbResult result;
    for (std::size_t index = 0;; ++index) {
      MYSQL_RES* rows = mysql_store_result(mysql_);
      if (rows == nullptr && mysql_field_count(mysql_) != 0) return scriptError(script, index);
      if (rows == nullptr) result.affectedRows = mysql_affected_rows(mysql_);
      if (rows != nullptr) {
        if (index == 0) collect(rows, result.rows);
        mysql_free_result(rows);
      }
      int next = mysql_next_result(mysql_);
      if (next > 0) return scriptError(script, index + 1);
      if (next < 0) return result;
    }
  }

  static void collect(MYSQL_RES* rows, std::vector<Row>& out) {
    unsigned columns = mysql_num_fields(rows);
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
      unsigned long* lengths = mysql_fetch_lengths(rows);
      Row values;
      values.reserve(columns);
      for (unsigned c = 0; c < columns; ++c) {
        values.emplace_back(row[c] != nullptr ? std::string(row[c], lengths[c]) : std::string());
      }
      out.push_back(std::move(values));
    }
  }

  static DbResult statementError(MYSQL_STMT* statement) {
    return DbResult::failure(errorText(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                                       mysql_stmt_error(statement)),
                             causeOf(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement)));
  }

  // Prepared once per text and kept for the run: the history statements repeat per migration.
  MYSQL_STMT* prepared(const std::string& sql, DbResult& error) {
    if (auto found = prepared_.find(sql); found != prepared_.end()) return found->second;
    MYSQL_STMT* statement = mysql_stmt_init(mysql_);
    if (statement == nullptr) {
      error = lastError();
      return nullptr;
    }
    if (mysql_stmt_prepare(statement, sql.data(), sql.size()) != 0) {
      error = statementError(statement);
      mysql_stmt_close(statement);
      return nullptr;
    }
    prepared_.emplace(sql, statement);
    return statement;
  }

  DbResult runPrepared(const std::string& sql, const std::vector<std::string>& params) {
    DbResult error;
    MYSQL_STMT* statement = prepared(sql, error);
    if (statement == nullptr) return error;
    if (mysql_stmt_param_count(statement) != params.size()) {
      return DbResult::failure("statement takes " +
                               std::to_string(mysql_stmt_param_count(statement)) + " parameters, " +
                               std::to_string(params.size()) + " given");
    }
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      lengths[i] = params[i].size();
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = const_cast<char*>(params[i].data());
      binds[i].buffer_length = params[i].size();
      binds[i].length = &lengths[i];
    }
    if (mysql_stmt_bind_param(statement, binds.data()) != 0 || mysql_stmt_execute(statement) != 0) {
      return statementError(statement);
    }
    DbResult result;
    result.affectedRows = mysql_stmt_affected_rows(statement);
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(statement)) {
      bool ok = fetchAll(statement, meta, result.rows);
      mysql_free_result(meta);
      if (!ok) return statementError(statement);
    }
    mysql_stmt_free_result(statement);
    return result;
  }

  static bool fetchAll(MYSQL_STMT* statement, MYSQL_RES* meta, std::vector<Row>& out) {
    bool updateMaxLength = true;
    mysql_stmt_attr_set(statement, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    if (mysql_stmt_store_result(statement) != 0) return false;
    unsigned columns = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<std::string> buffers(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    std::vector<MYSQL_BIND> binds(columns);
    for (unsigned c = 0; c < columns; ++c) {
      buffers[c].resize(fields[c].max_length + 1);
      binds[c].buffer_type = MYSQL_TYPE_STRING;
      binds[c].buffer = buffers[c].data();
      binds[c].buffer_length = buffers[c].size();
      binds[c].length = &lengths[c];
      binds[c].is_null = &nulls[c];
    }
    if (mysql_stmt_bind_result(statement, binds.data()) != 0) return false;
    int status;
    while ((status = mysql_stmt_fetch(statement)) == 0 || status == MYSQL_DATA_TRUNCATED) {
      Row row;
      for (unsigned c = 0; c < columns; ++c) {
        row.emplace_back(nulls[c] ? std::string() : buffers[c].substr(0, lengths[c]));
      }
      out.push_back(std::move(row));
    }
    return status == MYSQL_NO_DATA;
  }

  // The port of this end of a TCP connection; 0 for a Unix socket.
  static unsigned localPort(int socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return 0;
    if (address.ss_family == AF_INET)
      return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
      return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
  }

  MYSQL* mysql_;
  int statementTimeout_;
  const unsigned long threadId_;  // the session's number on the server, for KILL QUERY
  const unsigned clientPort_;
  bool multiStatements_ = false;
  std::map<std::string, MYSQL_STMT*, std::less<>> prepared_;
};

// "" is the driver's default port; otherwise a number the driver can take.
bool parsePort(const std::string& text, unsigned& port) {
  port = 0;
  if (text.empty()) return true;
  if (text.size() > 5) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    port = port * 10 + static_cast<unsigned>(ch - '0');
  }
  return port > 0 && port <= 65535;
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Authentication methods that never send the password as it is (a hash, a signature, or RSA
// when the channel is plain). Connector/C does not refuse a plain channel before it
// authenticates unless it also verifies the host name, so where TLS is required without that,
// these are the only ones allowed, and the channel is checked right after.
constexpr const char* kHashedAuthentication =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// Connector/C's TLS settings for a mode in libpq's words; empty means "prefer".
void configureTls(MYSQL* mysql, const kelvoran::ConnectionSettings& s, std::string_view mode) {
  if (mode == "disable") return;
  const char* rootCert = orNull(s.sslRootCert);
  const bool verify = mode == "verify-ca" || mode == "verify-full";
  // Without a CA file, the system's certificates verify the chain.
  mysql_ssl_set(mysql, nullptr, nullptr, verify ? rootCert : nullptr,
                verify && rootCert == nullptr ? "/etc/ssl/certs" : nullptr, nullptr);
  if (mode == "verify-full") {
    my_bool on = 1;
    mysql_options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  } else if (mode == "require" || mode == "verify-ca") {
    mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, kHashedAuthentication);
  }
}

kelvoran::OpenFailure failureOf(MYSQL* mysql, const kelvoran::ConnectionSettings& s) {
  using kelvoran::OpenFailure;
  switch (mysql_errno(mysql)) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
      return OpenFailure::Unreachable;
    case CR_SSL_CONNECTION_ERROR:
      return OpenFailure::Tls;
    case ER_ACCESS_DENIED_ERROR:
      return s.password.empty() ? OpenFailure::NeedsPassword : OpenFailure::Refused;
    default:
      return OpenFailure::Refused;
  }
}

// The kernel's probes of a silent connection, as libpq sets them for PostgreSQL: a cut
// connection is noticed within about a minute (less with -statementTimeout), not two hours.
void probeSilentConnections(int socket, const kelvoran::TcpProbes& probes) {
  if (socket < 0) return;
  const int on = 1;
  const unsigned userTimeout = static_cast<unsigned>(probes.userTimeoutSeconds) * 1000u;
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &probes.idleSeconds, sizeof probes.idleSeconds);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &probes.intervalSeconds,
             sizeof probes.intervalSeconds);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes.count, sizeof probes.count);
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

kelvoran::OpenAttempt connect(const kelvoran::ConnectionSettings& s, unsigned port,
                              std::string_view mode) {
  using namespace kelvoran;
  OpenAttempt attempt;
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) {
    attempt.opened = Error::logged("out of memory for the MySQL connection");
    return attempt;
  }
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  // A migration never has the client send a file of its own (LOAD DATA LOCAL INFILE).
  unsigned localFiles = 0;
  mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &localFiles);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Bounds the TCP connect and the wait for the server's greeting alike.
  unsigned timeout = static_cast<unsigned>(s.connectTimeoutSeconds);
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  configureTls(mysql, s, mode);
  // With -statementTimeout no statement, and no wait for the run lock, takes longer than
  // that: an answer that takes a few seconds more will not come (a stopped server, a network
  // dropping every packet), and the call fails as a lost connection instead of waiting.
  if (s.statementTimeout > 0) {
    const unsigned answer =
        static_cast<unsigned>(std::max(s.statementTimeout, s.lockWaitSeconds) + 5);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &answer);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &answer);
  }
  // Sent as the session starts: max_statement_time ends a statement that runs longer,
  // lock_wait_timeout one that waits longer for a table's metadata lock.
  std::string limits;
  if (s.statementTimeout > 0) {
    limits += "max_statement_time = " + std::to_string(s.statementTimeout);
  }
  if (s.tableLockTimeout > 0) {
    limits += (limits.empty() ? "" : ", ") + std::string("lock_wait_timeout = ") +
              std::to_string(s.tableLockTimeout);
  }
  if (!limits.empty()) {
    limits = "SET SESSION " + limits;
    mysql_options(mysql, MYSQL_INIT_COMMAND, limits.c_str());
  }
  // User, password and database go as separate arguments, so no character in them is special.
  if (mysql_real_connect(mysql, orNull(s.host), s.user.c_str(), s.password.c_str(),
                         orNull(s.database), port, nullptr,
                         // Affected rows count the rows a write matched, changed or not.
                         CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS) == nullptr) {
    attempt.failure = failureOf(mysql, s);
    attempt.opened =
        Error::logged(errorText(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql)));
    mysql_close(mysql);
    return attempt;
  }
  if ((mode == "require" || mode == "verify-ca") && mysql_get_ssl_cipher(mysql) == nullptr) {
    mysql_close(mysql);
    attempt.failure = OpenFailure::Tls;
    attempt.opened = Error::logged(
        "the server does not offer TLS, which -sslMode=" + std::string(mode) + " requires");
    return attempt;
  }
  probeSilentConnections(mysql_get_socket(mysql), tcpProbes(s));
  attempt.opened =
      std::unique_ptr<Connection>(std::make_unique<MySQLConnection>(mysql, s.statementTimeout));
  return attempt;
}

}  // namespace
}  // namespace kelvoran

KELVORAN_DRIVER_EXPORT void kelvoranOpenConnection(const kelvoran::ConnectionSettings& s,
                                                   const kelvoran::DriverHost&,
                                                   kelvoran::OpenAttempt& attempt) {
  using namespace kelvoran;
  unsigned port = 0;
  if (!parsePort(s.port, port)) {
    attempt.opened = Error::logged("invalid database port \"" + s.port + "\"");
    return;
  }
  // "allow" is plain first, and TLS only when the server turns plain away.
  const bool allow = s.sslMode == "allow";
  attempt = connect(s, port, allow ? "disable" : s.sslMode);
  if (allow && !attempt.opened && attempt.failure == OpenFailure::Refused) {
    attempt = connect(s, port, "prefer");
  }
}
