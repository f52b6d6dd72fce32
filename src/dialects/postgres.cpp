#include "dialects/postgres.h"

#include <libpq-fe.h>

#include "app/console.h"

namespace kelvoran {
namespace {

std::string trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {
    // Server notices (e.g. "table does not exist, skipping") go to the logger, not raw stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char* message) { logLine(trimmed(message)); }, nullptr);
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  // The extended protocol takes exactly one statement per call.
  DbResult exec(const std::string& sql) override { return query(sql, {}); }

  DbResult execScript(const std::string& sql) override {
    return collect(PQexec(conn_, sql.c_str()));
  }

  DbResult query(const std::string& sql, const std::vector<std::string>& params) override {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param.c_str());
    return collect(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
  }

 private:
  DbResult collect(PGresult* result) {
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string error = result != nullptr ? trimmed(PQresultErrorMessage(result)) : "";
      if (error.empty()) error = trimmed(PQerrorMessage(conn_));
      if (error.empty()) error = std::string("unexpected result: ") + PQresStatus(status);
      PQclear(result);
      return DbResult::failure(error);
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
    PQclear(result);
    return out;
  }

  PGconn* conn_;
};

}  // namespace

std::string postgresPort(const std::string& dbPort) { return dbPort == "3306" ? "5432" : dbPort; }

OpenedConnection PostgresStruct::open(const Config& c) {
  const std::string port = postgresPort(c.DbPort);
  // Empty values fall back to libpq's defaults; expand_dbname 0 keeps a database name that
  // looks like a connection string a plain name.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* values[] = {c.DbHostname.c_str(),
                          port.c_str(),
                          c.DbUsername.c_str(),
                          c.DbPassword.c_str(),
                          c.DbName.c_str(),
                          "disable",
                          nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (conn == nullptr) return {nullptr, "out of memory for the PostgreSQL connection"};
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string error = trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return {nullptr, error.empty() ? "could not connect to PostgreSQL" : error};
  }
  return {std::make_unique<PostgresConnection>(conn), {}};
}

}  // namespace kelvoran
