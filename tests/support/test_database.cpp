/*
 * Creates a uniquely named database for each object, talks to it through the database's own C
 * client, and drops it again when the object is destroyed. The factories pick the class from the
 * kind, and create reads the server addresses from the environment. Both server classes use a
 * short administrative connection to create the database, then keep a second one inside it for
 * query and exec. The catalogue and version lookups of the base class are built on the virtual
 * query, and runOnDatabase passes an object's options and password to a kelvoran process.
 */
#include "support/test_database.h"

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

#include "base/text.h"
#include "dialects/dialect.h"

namespace kelvoran::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Unique across the parallel test processes and within one process.
std::string uniqueName(const char* stem) {
  // The process id separates processes that run at the same time, the salt makes a clash with
  // leftovers of an earlier process with the same id unlikely, and the counter separates calls
  // within one process. With stem kv, process 812 and salt 40177, the first call gives
  // kv_812_40177_0 and the second kv_812_40177_1.
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}() % 1000000;
  return std::string(stem) + "_" + std::to_string(::getpid()) + "_" + std::to_string(salt) + "_" +
         std::to_string(counter++);
}

class SQLiteDatabase final : public TestDatabase {
 public:
  explicit SQLiteDatabase(const std::string& dir)
      : TestDatabase(DbKind::SQLite),
        file_((std::filesystem::path(dir) / (uniqueName("test") + ".sqlite3")).string()) {
    if (sqlite3_open(file_.c_str(), &db_) != SQLITE_OK) {
      // SQLite normally hands back a handle even when opening fails, and the message lives in it,
      // so it is copied before the close. The close is needed here because the destructor does not
      // run when the constructor throws.
      std::string error = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("sqlite open " + file_ + ": " + error);
    }
    // The kelvoran process under test opens the same file, so a statement here that meets its lock
    // retries for up to 5 seconds instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~SQLiteDatabase() override {
    sqlite3_close(db_);
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

  std::vector<std::string> options() const override { return {"-dbType=sqlite3", "-d=" + file_}; }
  std::string passwordInput() const override { return ""; }
  DatabaseAddress address() const override { return {.name = file_}; }

  Rows query(const std::string& sql) const override {
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in `sql` is prepared and run, while exec below runs all of them.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error("sqlite: " + std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // SQLite converts other types to text here, so an integer 42 arrives as "42". SQL NULL
        // arrives as a null pointer, from which a std::string must not be built.
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.emplace_back(text != nullptr ? text : "");
      }
      rows.push_back(std::move(row));
    }
    // Finalized before the check so that the throw does not leave the statement open, which would
    // make sqlite3_close in the destructor refuse to close. The error of the failed step is still
    // reported by sqlite3_errmsg afterwards.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error("sqlite: " + std::string(sqlite3_errmsg(db_)));
    return rows;
  }

  void exec(const std::string& sql) const override {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The text is allocated by SQLite, so it is copied and then released with sqlite3_free
      // before the throw.
      std::string message = error != nullptr ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + message + " in " + sql);
    }
  }

 private:
  std::string file_;
  sqlite3* db_ = nullptr;
};

struct ServerAddress {
  std::string host, port, user, password;
};

std::optional<ServerAddress> serverFromEnv(const std::string& prefix) {
  ServerAddress a{envOr((prefix + "HOST").c_str()), envOr((prefix + "PORT").c_str()),
                  envOr((prefix + "USER").c_str()), envOr((prefix + "PASSWORD").c_str())};
  // An empty host, port or user counts as no server, but an empty password is accepted.
  if (a.host.empty() || a.port.empty() || a.user.empty()) return std::nullopt;
  return a;
}

std::vector<std::string> serverOptions(const char* type, const ServerAddress& a,
                                       const std::string& name) {
  // -p is passed even when the password is empty; passwordInput() of the server classes then still
  // supplies the newline that answers the prompt.
  return {std::string("-dbType=") + type,
          "-h=" + a.host,
          "-port=" + a.port,
          "-u=" + a.user,
          "-d=" + name,
          "-p"};
}

class PostgresDatabase final : public TestDatabase {
 public:
  PostgresDatabase(ServerAddress address)
      : TestDatabase(DbKind::Postgres), address_(std::move(address)), name_(uniqueName("kv")) {
    // A PostgreSQL session always belongs to some database, so the new one is created from the
    // existing `postgres` database and entered afterwards with a second connection.
    PGconn* admin = connect("postgres");
    PGresult* result = PQexec(admin, ("CREATE DATABASE " + name_).c_str());
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // Copied now because PQfinish frees the connection together with its message.
    std::string error = PQerrorMessage(admin);
    PQclear(result);
    PQfinish(admin);
    if (!ok) throw std::runtime_error("postgres: CREATE DATABASE failed: " + error);
    conn_ = connect(name_);
  }
  ~PostgresDatabase() override {
    PQfinish(conn_);
    try {
      PGconn* admin = connect("postgres");
      // PostgreSQL cannot drop the database a session is in, hence the separate connection. FORCE
      // ends sessions that a test or a kelvoran process still holds there, which would otherwise
      // block the drop.
      PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()));
      PQfinish(admin);
    } catch (const std::exception&) {
      // The server may already be gone at the end of a run; the data directory is throwaway.
    }
  }

  std::vector<std::string> options() const override {
    return serverOptions("postgres", address_, name_);
  }
  std::string passwordInput() const override { return address_.password + "\n"; }
  DatabaseAddress address() const override {
    return {address_.host, address_.port, address_.user, address_.password, name_};
  }

  Rows query(const std::string& sql) const override {
    PGresult* result = PQexec(conn_, sql.c_str());
    auto status = PQresultStatus(result);
    // A SELECT ends in PGRES_TUPLES_OK, a statement without rows in PGRES_COMMAND_OK. Accepting
    // both lets exec share this method; the second kind has no tuples and gives empty rows. For
    // several statements in one string, PQexec returns only the last result.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      std::string error = PQerrorMessage(conn_);
      PQclear(result);
      throw std::runtime_error("postgres: " + error + " in " + sql);
    }
    Rows rows;
    for (int r = 0; r < PQntuples(result); ++r) {
      std::vector<std::string> row;
      // PQgetvalue gives an empty string for NULL, so no null check is needed here, unlike in the
      // other two classes.
      for (int c = 0; c < PQnfields(result); ++c) row.emplace_back(PQgetvalue(result, r, c));
      rows.push_back(std::move(row));
    }
    PQclear(result);
    return rows;
  }

  void exec(const std::string& sql) const override { query(sql); }

 private:
  PGconn* connect(const std::string& dbname) const {
    // Keys and values are matched by position and both end at the null entry, so an addition to
    // one array needs its partner at the same place in the other.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {address_.host.c_str(),
                            address_.port.c_str(),
                            address_.user.c_str(),
                            address_.password.c_str(),
                            dbname.c_str(),
                            "disable",
                            nullptr};
    // The 0 makes libpq take dbname as a plain name and not expand it as a connection string.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string error = PQerrorMessage(conn);
      PQfinish(conn);
      throw std::runtime_error("postgres connect: " + error);
    }
    // Without this, libpq prints the server's notices to standard error, in the middle of the test
    // output.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return conn;
  }

  ServerAddress address_;
  std::string name_;
  PGconn* conn_ = nullptr;
};

class MariaDatabase final : public TestDatabase {
 public:
  MariaDatabase(ServerAddress address)
      : TestDatabase(DbKind::MariaDB), address_(std::move(address)), name_(uniqueName("kv")) {
    // Null selects no database, since name_ does not exist yet.
    MYSQL* admin = connect(nullptr);
    bool ok = mysql_query(admin, ("CREATE DATABASE " + name_).c_str()) == 0;
    std::string error = mysql_error(admin);
    mysql_close(admin);
    if (!ok) throw std::runtime_error("mariadb: CREATE DATABASE failed: " + error);
    conn_ = connect(name_.c_str());
  }
  ~MariaDatabase() override {
    // MariaDB lets a session drop the database it is using, so conn_ can do this itself before it
    // is closed.
    mysql_query(conn_, ("DROP DATABASE IF EXISTS " + name_).c_str());
    mysql_close(conn_);
  }

  std::vector<std::string> options() const override {
    return serverOptions("mysql", address_, name_);
  }
  std::string passwordInput() const override { return address_.password + "\n"; }
  DatabaseAddress address() const override {
    return {address_.host, address_.port, address_.user, address_.password, name_};
  }

  Rows query(const std::string& sql) const override {
    if (mysql_query(conn_, sql.c_str()) != 0) {
      throw std::runtime_error("mariadb: " + std::string(mysql_error(conn_)) + " in " + sql);
    }
    Rows rows;
    MYSQL_RES* result = mysql_store_result(conn_);
    // There is no result set after statements such as CREATE or INSERT, so they give empty rows;
    // exec relies on this.
    if (result == nullptr) return rows;
    unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      // The lengths belong to the row just fetched and must be read again for each one. Building
      // the string from pointer and length keeps bytes that follow an embedded NUL.
      unsigned long* lengths = mysql_fetch_lengths(result);
      std::vector<std::string> values;
      for (unsigned c = 0; c < columns; ++c) {
        values.emplace_back(row[c] != nullptr ? std::string(row[c], lengths[c]) : "");
      }
      rows.push_back(std::move(values));
    }
    mysql_free_result(result);
    return rows;
  }

  void exec(const std::string& sql) const override { query(sql); }

 private:
  MYSQL* connect(const char* dbname) const {
    MYSQL* conn = mysql_init(nullptr);
    // For the host "localhost" the client library would otherwise choose the Unix socket and
    // ignore the port.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
    unsigned port = static_cast<unsigned>(std::stoul(address_.port));
    if (mysql_real_connect(conn, address_.host.c_str(), address_.user.c_str(),
                           address_.password.c_str(), dbname, port, nullptr, 0) == nullptr) {
      std::string error = mysql_error(conn);
      mysql_close(conn);
      throw std::runtime_error("mariadb connect: " + error);
    }
    return conn;
  }

  ServerAddress address_;
  std::string name_;
  MYSQL* conn_ = nullptr;
};

}  // namespace

const char* dbKindName(DbKind kind) {
  switch (kind) {
    case DbKind::SQLite:
      return "sqlite3";
    case DbKind::Postgres:
      return "postgres";
    case DbKind::MariaDB:
      return "mysql";
  }
  return "?";
}

std::vector<DbKind> serverDatabases() {
  std::vector<DbKind> servers;
  for (DbKind kind : kEveryDatabase) {
    // Every kind in kEveryDatabase needs a name that findDialect knows, because its row is read
    // straight away.
    if (findDialect(dbKindName(kind))->hasServer) servers.push_back(kind);
  }
  return servers;
}

std::unique_ptr<TestDatabase> TestDatabase::create(DbKind kind, const std::string& dir) {
  switch (kind) {
    case DbKind::SQLite:
      return std::make_unique<SQLiteDatabase>(dir);
    case DbKind::Postgres:
      if (auto address = serverFromEnv("KELVORAN_PG_")) {
        return std::make_unique<PostgresDatabase>(*address);
      }
      return nullptr;
    case DbKind::MariaDB:
      if (auto address = serverFromEnv("KELVORAN_MYSQL_")) {
        return std::make_unique<MariaDatabase>(*address);
      }
      return nullptr;
  }
  return nullptr;
}

std::unique_ptr<TestDatabase> TestDatabase::createOn(DbKind kind, const DatabaseAddress& server) {
  ServerAddress address{server.host, server.port, server.user, server.password};
  switch (kind) {
    case DbKind::Postgres:
      return std::make_unique<PostgresDatabase>(address);
    case DbKind::MariaDB:
      return std::make_unique<MariaDatabase>(address);
    // SQLite has no server to create a database on, so it ends in the null return.
    case DbKind::SQLite:
      break;
  }
  return nullptr;
}

// Each catalogue is asked in its own way, but every statement answers with one row of one column
// that is "0" when the table is absent, so a single comparison serves all three. The name is
// placed between single quotes as it stands, so it has to be a plain table name.
bool TestDatabase::hasTable(const std::string& table) const {
  std::string exists;
  switch (kind()) {
    case DbKind::SQLite:
      exists = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'";
      break;
    case DbKind::Postgres:
      // to_regclass gives NULL for an unknown name instead of an error. It folds case and follows
      // the search path as an unquoted name in a query does, so it agrees with the SELECT in
      // versions.
      exists = "SELECT CASE WHEN to_regclass('" + table + "') IS NULL THEN 0 ELSE 1 END";
      break;
    case DbKind::MariaDB:
      // The DATABASE() condition keeps out tables of the same name in other tests' databases on
      // the same server.
      exists =
          "SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
          "AND table_name = '" +
          table + "'";
      break;
  }
  return query(exists).at(0).at(0) != "0";
}

std::vector<std::string> TestDatabase::versions(const std::string& table) const {
  // Without this check the SELECT on an absent table would throw.
  if (!hasTable(table)) return {};
  std::vector<std::string> result;
  for (auto& row : query("SELECT version FROM " + table)) result.push_back(row.at(0));
  // The query sets no order, so the rows are sorted here, as text: "10" comes before "9".
  std::sort(result.begin(), result.end());
  return result;
}

std::string percentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 128 up positive, so both halves below stay within 0 to 15
  // as indexes into kHex. For "@", which is 64, 64 >> 4 is 4 and 64 & 15 is 0, giving %40; a
  // two-byte UTF-8 letter becomes two such groups.
  for (unsigned char c : text) {
    if (isAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

RunResult runOnDatabase(const TestDatabase& db, const std::string& cwd,
                        const std::vector<std::string>& words) {
  std::vector<std::string> args = db.options();
  args.insert(args.end(), words.begin(), words.end());
  RunResult result = runKelvoran(args, {.cwd = cwd, .input = db.passwordInput()});
  const std::string prompt = "Enter DB Password : ";
  // Output that begins with the prompt, a newline and "done" is cut to "done". The newline check
  // does not depend on the prompt, so one leading newline is also removed when no prompt was
  // printed.
  if (result.out.starts_with(prompt)) result.out.erase(0, prompt.size());
  if (result.out.starts_with('\n')) result.out.erase(0, 1);
  return result;
}

}  // namespace kelvoran::test
